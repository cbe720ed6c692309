#include "core/async_mutex.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/channels.h"
#include "run_task.h"

namespace core {
namespace {

using namespace std::chrono_literals;
using testing::run_on;

// Waits (yielding to other tasks) until `mutex` has `count` waiters.
Task<void> until_waiters(AsyncMutex& mutex, std::size_t count) {
    while (mutex.waiter_count() != count)
        co_await sleep_for(100us);
}

TEST(AsyncMutex, TryLockFailsWhileHeld) {
    AsyncMutex mutex;
    auto first = mutex.try_lock();
    ASSERT_TRUE(first && first->owns_lock());
    EXPECT_FALSE(mutex.try_lock());
    first->release();
    EXPECT_FALSE(first->owns_lock());
    auto again = mutex.try_lock();
    EXPECT_TRUE(again.has_value());
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
    Runtime runtime({.task_threads = 4});
    AsyncMutex mutex;
    std::vector<int> order; // written only under the mutex
    run_on(runtime, [](Runtime& runtime, AsyncMutex& mutex, std::vector<int>& order) -> Task<void> {
        auto held = co_await mutex.lock();
        std::vector<JoinHandle<void>> waiters;
        for (int i = 0; i < 8; ++i) {
            waiters.push_back(spawn_joinable(
                runtime.executor(), [](AsyncMutex& mutex, std::vector<int>& order, int i) -> Task<void> {
                    auto lock = co_await mutex.lock();
                    order.push_back(i);
                    co_await sleep_for(100us); // still held: the next waiter must not barge in
                }(mutex, order, i)));
            co_await until_waiters(mutex, static_cast<std::size_t>(i) + 1);
        }
        held.release();
        for (auto& waiter : waiters)
            EXPECT_TRUE((co_await waiter.join()).has_value());
    }(runtime, mutex, order));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, LockRacedAgainstATimerTimesOutAndLeavesNoWaiter) {
    Runtime runtime({.task_threads = 2});
    AsyncMutex mutex;
    run_on(runtime, [](AsyncMutex& mutex) -> Task<void> {
        auto held = co_await mutex.lock();
        auto timed = co_await with_timeout(mutex.lock(), 20ms);
        EXPECT_FALSE(timed.has_value());
        EXPECT_EQ(mutex.waiter_count(), 0u);
        EXPECT_TRUE(mutex.is_locked());
        held.release();
        // Nobody took it on the cancelled waiter's behalf.
        EXPECT_FALSE(mutex.is_locked());
        auto next = co_await with_timeout(mutex.lock(), 10s);
        EXPECT_TRUE(next && next->owns_lock());
    }(mutex));
    EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, ExcludesUnderContentionWithCancellations) {
    Runtime runtime({.task_threads = 4});
    AsyncMutex mutex;
    long counter = 0; // guarded by `mutex`
    int granted = run_on(runtime, [](Runtime& runtime, AsyncMutex& mutex, long& counter) -> Task<int> {
        std::vector<JoinHandle<int>> workers;
        for (int w = 0; w < 8; ++w) {
            workers.push_back(
                spawn_joinable(runtime.executor(), [](AsyncMutex& mutex, long& counter, int w) -> Task<int> {
                    int granted = 0;
                    for (int i = 0; i < 200; ++i) {
                        // Every other worker uses a short limit, so that waiters are cancelled while others
                        // queue.
                        auto limit = (w % 2 == 0) ? std::chrono::steady_clock::duration(10s) : 50us;
                        auto lock = co_await with_timeout(mutex.lock(), limit);
                        if (!lock)
                            continue;
                        ++granted;
                        long seen = counter;
                        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                        counter = seen + 1;
                    }
                    co_return granted;
                }(mutex, counter, w)));
        }
        int total = 0;
        for (auto& worker : workers)
            total += (co_await worker.join()).value_or(-100000);
        co_return total;
    }(runtime, mutex, counter));
    EXPECT_EQ(counter, granted);
    EXPECT_GE(granted, 4 * 200);
    EXPECT_FALSE(mutex.is_locked());
    EXPECT_EQ(mutex.waiter_count(), 0u);
}

} // namespace
} // namespace core
