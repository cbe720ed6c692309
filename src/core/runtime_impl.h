#pragma once

// Template definitions for runtime.h.

#include <exception>
#include <optional>
#include <utility>

namespace core {

namespace detail {
// A plain coroutine over a pointer: a capturing coroutine lambda here has its captures destroyed twice by
// GCC 12.
template <typename Out, typename Fn> Task<Out> invoke_on_pool(Fn* fn) {
    if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
        (*fn)();
        co_return Out{};
    } else {
        co_return Out((*fn)());
    }
}
} // namespace detail

template <typename Fn>
auto run_blocking(Runtime& runtime, Fn fn) -> Task<AsResult<std::invoke_result_t<Fn&>>> {
    using Value = std::invoke_result_t<Fn&>;
    using Out = AsResult<Value>;
    std::optional<Out> out;
    try {
        out.emplace(co_await asio::co_spawn(runtime.blocking_pool(), detail::invoke_on_pool<Out>(&fn),
                                            asio::use_awaitable));
    } catch (...) {
        // A lost worker, reported below as a value.
    }
    if (!out)
        co_return fail(std::string(kBackgroundTaskFailed));
    co_return std::move(*out);
}

} // namespace core
