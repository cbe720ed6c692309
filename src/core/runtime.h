#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio.hpp>

#include "core/result.h"

namespace core {

namespace asio = boost::asio;
template <typename T = void>
using Task = asio::awaitable<T>;

// The asynchronous runtime: an io_context run by worker threads for tasks, plus a separate pool for blocking
// work. Owned by main(); everything else receives a reference.
class Runtime {
public:
    struct Options {
        std::size_t task_threads = 0;      // 0: hardware concurrency (at least 2)
        std::size_t blocking_threads = 16;
    };
    explicit Runtime(Options options);
    Runtime() : Runtime(Options{}) {}
    ~Runtime(); // stops and joins

    asio::io_context& io() { return m_io; }
    asio::any_io_executor executor() { return m_io.get_executor(); }
    asio::thread_pool& blocking_pool() { return m_blocking; }

    // Starts a detached task; an escaping exception is caught and logged to stderr.
    void spawn(Task<void> task);
    void stop();

private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    asio::thread_pool m_blocking;
    std::vector<std::jthread> m_threads;
};

// Runs `fn` on the blocking pool and resumes on the caller's executor. An exception escaping `fn` (a lost
// worker) gives kBackgroundTaskFailed.
template <typename Fn>
auto run_blocking(Runtime& runtime, Fn fn) -> Task<Result<std::invoke_result_t<Fn>>>;

} // namespace core

#include "core/runtime_impl.h"
