#pragma once

// Template definitions for runtime.h.

#include <exception>
#include <optional>
#include <utility>

namespace core {

template <typename Fn>
auto run_blocking(Runtime& runtime, Fn fn) -> Task<AsResult<std::invoke_result_t<Fn&>>> {
    using Value = std::invoke_result_t<Fn&>;
    using Out = AsResult<Value>;
    std::optional<Out> out;
    try {
        out.emplace(co_await asio::co_spawn(
            runtime.blocking_pool(),
            [fn = std::move(fn)]() mutable -> Task<Out> {
                if constexpr (std::is_void_v<Value>) {
                    fn();
                    co_return Out{};
                } else {
                    co_return Out(fn());
                }
            },
            asio::use_awaitable));
    } catch (...) {
        // A lost worker, reported below as a value.
    }
    if (!out) co_return fail(std::string(kBackgroundTaskFailed));
    co_return std::move(*out);
}

} // namespace core
