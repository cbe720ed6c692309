/*
 * Exercises the coroutine runtime from plain test threads. Most tests build their own Runtime,
 * hand it a coroutine and block until the result comes back, so the checks on that result run in
 * the test body. The join handle test needs no Runtime and uses a bare io_context instead.
 */
#include "core/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

#include "core/channels.h"
#include "run_task.h"

namespace core {
namespace {

using namespace std::chrono_literals;
using testing::run_on;

TEST(RunBlocking, ReturnsTheValueAndResumesOnTheCallersExecutor) {
    Runtime runtime({.task_threads = 2, .blocking_threads = 2});
    auto result = run_on(runtime, [](Runtime& runtime) -> Task<std::pair<Result<std::thread::id>, bool>> {
        auto worker = co_await run_blocking(runtime, [] { return std::this_thread::get_id(); });
        // Read straight after the co_await, so it tells which context the coroutine resumed on.
        bool back_on_io = runtime.io().get_executor().running_in_this_thread();
        co_return std::pair{worker, back_on_io};
    }(runtime));
    ASSERT_TRUE(result.first.has_value());
    EXPECT_NE(*result.first, std::this_thread::get_id());
    EXPECT_TRUE(result.second);
}

TEST(RunBlocking, PassesResultsOnAndMapsALostWorkerToItsText) {
    Runtime runtime({.task_threads = 1, .blocking_threads = 1});
    auto outcomes = run_on(runtime, [](Runtime& runtime) -> Task<std::vector<Result<int>>> {
        std::vector<Result<int>> outcomes;
        outcomes.push_back(co_await run_blocking(runtime, [] { return 7; }));
        outcomes.push_back(co_await run_blocking(runtime, []() -> Result<int> { return fail("no disk"); }));
        // The exception's own text, "lost", is dropped: the caller gets kBackgroundTaskFailed
        // instead.
        outcomes.push_back(co_await run_blocking(runtime, []() -> int { throw std::runtime_error("lost"); }));
        co_return outcomes;
    }(runtime));
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0], 7);
    EXPECT_EQ(outcomes[1], fail("no disk"));
    EXPECT_EQ(outcomes[2], fail(std::string(kBackgroundTaskFailed)));

    auto void_result = run_on(runtime, [](Runtime& runtime) -> Task<Result<void>> {
        // Runs after the throw above on a runtime with one blocking thread, so blocking calls must
        // still be served after a failure.
        co_return co_await run_blocking(runtime, [] {});
    }(runtime));
    EXPECT_TRUE(void_result.has_value());
}

TEST(Runtime, ASpawnedTaskThatThrowsDoesNotStopOthers) {
    Runtime runtime({.task_threads = 2});
    runtime.spawn([]() -> Task<void> {
        // The co_return below makes this lambda a coroutine. Without it the throw would happen at
        // the call, on the test thread, before spawn is reached.
        throw std::runtime_error("escaped");
        co_return;
    }());
    SetOnceFlag done;
    // The flag is a parameter, not a capture: the closure dies at the end of this statement, while
    // the reference lives on in the coroutine frame.
    runtime.spawn([](SetOnceFlag& done) -> Task<void> {
        co_await sleep_for(1ms);
        done.set();
    }(done));
    // The 30 s are only a ceiling; the flag is normally set after about 1 ms.
    EXPECT_TRUE(run_on(runtime, done.wait_for(30s)));
}

TEST(Runtime, StopsWithPendingTasksAndTwice) {
    Runtime runtime({.task_threads = 2, .blocking_threads = 1});
    std::atomic<bool> started = false;
    runtime.spawn([](std::atomic<bool>& started) -> Task<void> {
        started = true;
        co_await sleep_for(1h);
    }(started));
    // Stopping before the task has started would not test a pending one. Once the flag is set, the
    // task is about to wait for an hour, which stop() must not sit out.
    while (!started)
        std::this_thread::yield();
    runtime.stop();
    runtime.stop();
}

#ifdef __linux__
// A process confined to some cores (a container, taskset) counts those, not the machine's.
TEST(Runtime, UsableCoresAreTheThreadsAffinity) {
    std::size_t whole = 0;
    std::size_t confined = 0;
    // Pid 0 means the calling thread, so the narrowed mask ends with this thread and later tests
    // keep theirs.
    std::thread([&] {
        whole = usable_cores();
        cpu_set_t set;
        ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        int first = 0;
        // CPU 0 may be outside the allowed set, so the first allowed one is taken: a mask of 2 and
        // 3 gives 2.
        while (!CPU_ISSET(first, &set))
            ++first;
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        confined = usable_cores();
    }).join();
    EXPECT_GE(whole, 1u);
    EXPECT_EQ(confined, 1u);
}
#endif

TEST(JoinHandle, GivesTheTaskResultOrTheLostTaskText) {
    auto outcomes = testing::run_task([]() -> Task<std::pair<Result<int>, Result<int>>> {
        auto executor = co_await asio::this_coro::executor;
        auto ok = spawn_joinable(executor, []() -> Task<int> {
            co_await sleep_for(1ms);
            co_return 5;
        }());
        auto lost = spawn_joinable(executor, []() -> Task<int> {
            throw std::runtime_error("lost");
            co_return 0;
        }());
        // The throwing task can be over before its join is called, so its outcome must be kept
        // until asked for.
        co_return std::pair{co_await ok.join(), co_await lost.join()};
    }());
    EXPECT_EQ(outcomes.first, 5);
    EXPECT_EQ(outcomes.second, fail(std::string(kBackgroundTaskFailed)));
}

} // namespace
} // namespace core
