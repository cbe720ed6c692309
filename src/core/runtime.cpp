/*
 * Runs coroutine tasks on a group of threads sharing one io_context, with two separate pools for
 * work that blocks. The constructor starts the threads, which the work guard keeps waiting for
 * work until stop() releases it and joins them, then the pools. Detached tasks started here end in
 * a handler that turns an escaped exception into a line on stderr.
 */
#include "core/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#ifdef __linux__
#include <sched.h>
#endif

namespace core {

std::size_t usable_cores() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
#endif
    // hardware_concurrency() may return 0 when the count is unknown, so the floor is 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

void log_escaped_exception(std::exception_ptr error) {
    // A null pointer means the task ended normally.
    if (!error)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "background task failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "background task failed\n");
    }
}

std::size_t task_thread_count(std::size_t requested) {
    if (requested > 0)
        return requested;
    return std::max<std::size_t>(2, usable_cores());
}

} // namespace

Runtime::Runtime(Options options)
    : m_work(asio::make_work_guard(m_io)), m_blocking(std::max<std::size_t>(1, options.blocking_threads)) {
    std::size_t count = task_thread_count(options.task_threads);
    m_threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        m_threads.emplace_back([this] { m_io.run(); });
}

Runtime::~Runtime() {
    stop();
}

void Runtime::spawn(Task<void> task) {
    spawn_detached(executor(), std::move(task));
}

void Runtime::stop() {
    m_work.reset();
    m_io.stop();
    // The task threads go first, so no task on them can still hand work to the pools below;
    // joinable() lets a second call pass.
    for (auto& thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
    m_blocking.stop();
    m_blocking.join();
    m_large_work.stop();
    m_large_work.join();
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

void spawn_detached(asio::any_io_executor executor, Task<void> task) {
    asio::co_spawn(std::move(executor), std::move(task), log_escaped_exception);
}

} // namespace core
