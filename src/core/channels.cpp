/*
 * Holds the non-template parts of the channel primitives: the timeout race for operations without
 * a value, and the set-once flag whose timed wait is built on that race.
 */
#include "core/channels.h"

namespace core {

Task<bool> with_timeout(Task<void> op, std::chrono::steady_clock::duration limit) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, limit);
    auto [order, error, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, std::move(op), asio::deferred), timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_error;
    // No error means `op` finished, which counts as success even if the timer fired as well.
    if (!error)
        co_return true;
    // Index 1 is the timer, so the error came from cancelling `op`; otherwise it is `op`'s own.
    if (order[0] == 1)
        co_return false;
    std::rethrow_exception(error);
}

void SetOnceFlag::set() {
    std::unique_lock lock(m_mutex);
    if (m_set)
        return;
    m_set = true;
    auto waiters = m_waiters.pop_all();
    // Waiters run without the mutex, so they may call back into the flag.
    lock.unlock();
    for (auto& waiter : waiters)
        waiter({}, true);
}

bool SetOnceFlag::is_set() const {
    std::lock_guard lock(m_mutex);
    return m_set;
}

Task<void> SetOnceFlag::wait() {
    co_await detail::suspend_in(m_mutex, m_waiters, [this]() -> std::optional<bool> {
        if (m_set)
            return true;
        return std::nullopt;
    });
}

Task<bool> SetOnceFlag::wait_for(std::chrono::steady_clock::duration limit) {
    co_return co_await with_timeout(wait(), limit);
}

} // namespace core
