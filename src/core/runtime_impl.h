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

namespace detail {
template <typename Fn>
auto run_in_pool(asio::thread_pool& pool, Fn* fn) -> Task<core::AsResult<std::invoke_result_t<Fn&>>> {
    using Out = core::AsResult<std::invoke_result_t<Fn&>>;
    std::optional<Out> out;
    try {
        out.emplace(co_await asio::co_spawn(pool, invoke_on_pool<Out>(fn), asio::use_awaitable));
    } catch (...) {
        // A lost worker, reported below as a value.
    }
    if (!out)
        co_return fail(std::string(kBackgroundTaskFailed));
    co_return std::move(*out);
}
} // namespace detail

template <typename Fn>
auto run_blocking(Runtime& runtime, Fn fn) -> Task<AsResult<std::invoke_result_t<Fn&>>> {
    co_return co_await detail::run_in_pool(runtime.blocking_pool(), &fn);
}

template <typename Fn>
auto run_large_work(Runtime& runtime, Fn fn) -> Task<AsResult<std::invoke_result_t<Fn&>>> {
    co_return co_await detail::run_in_pool(runtime.large_work_pool(), &fn);
}

} // namespace core
