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
template <typename T = void> using Task = asio::awaitable<T>;

// The cores this process may run on: its CPU affinity where the system tells it, else the machine's cores;
// at least 1.
std::size_t usable_cores();

// The asynchronous runtime: an io_context run by worker threads for tasks, plus a separate pool for blocking
// work and one thread for blocking work that builds large data in passing. Owned by main(); everything else
// receives a reference.
//
// With several worker threads a task must run on a strand: awaitable operators, parallel groups and
// cancellation signals are not thread-safe, and a race between a cancellation and a completion on two
// threads would corrupt the task. executor() and spawn() therefore give each task a strand of its own;
// tasks it starts on its own executor (co_await this_coro::executor) share that strand.
class Runtime {
  public:
    struct Options {
        std::size_t task_threads = 0; // 0: usable cores (at least 2)
        std::size_t blocking_threads = 16;
    };
    explicit Runtime(Options options);
    Runtime() : Runtime(Options{}) {}
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime(); // stop()

    asio::io_context& io() { return m_io; }
    // A new strand of the io_context for each call.
    asio::any_io_executor executor() { return asio::make_strand(m_io); }
    asio::thread_pool& blocking_pool() { return m_blocking; }
    // One thread: the memory that work frees stays with that thread's allocator arena, to be used again by
    // the next such work, instead of with whichever of the blocking threads ran it.
    asio::thread_pool& large_work_pool() { return m_large_work; }

    // Starts a detached task on a new strand; an escaping exception is caught and logged to stderr.
    void spawn(Task<void> task);
    // Stops both pools and joins their threads; pending tasks are dropped. Idempotent; must not be called
    // from one of the runtime's own threads.
    void stop();

  private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    asio::thread_pool m_blocking;
    asio::thread_pool m_large_work{1};
    std::vector<std::jthread> m_threads;
};

namespace detail {
template <typename T> struct AsResult { using type = Result<T>; };
template <typename T> struct AsResult<std::expected<T, Error>> { using type = std::expected<T, Error>; };
} // namespace detail

// Result<T> for a plain T; a Result stays as it is.
template <typename T> using AsResult = typename detail::AsResult<T>::type;

// g++ 12 destroys twice a temporary closure or aggregate with members (e.g. a capturing lambda) created
// inside a co_await expression: name it first (`auto load = [key] {...}; co_await run_blocking(rt,
// std::move(load));`).
//
// Runs `fn` on the blocking pool and resumes on the caller's executor. The result is `fn`'s value as a Result
// (a Result returned by `fn` is passed on unchanged). An exception escaping `fn` (a lost worker) gives
// kBackgroundTaskFailed.
template <typename Fn>
auto run_blocking(Runtime& runtime, Fn fn) -> Task<AsResult<std::invoke_result_t<Fn&>>>;
// As run_blocking, on the large work thread (Runtime::large_work_pool), one call at a time.
template <typename Fn>
auto run_large_work(Runtime& runtime, Fn fn) -> Task<AsResult<std::invoke_result_t<Fn&>>>;

// Suspends the calling task for `duration` (cancellable).
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

// Starts a detached task on `executor`; an escaping exception is caught and logged to stderr.
void spawn_detached(asio::any_io_executor executor, Task<void> task);

} // namespace core

#include "core/runtime_impl.h"
