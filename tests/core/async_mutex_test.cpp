/*
 * Puts an exclusive and a shared coroutine mutex into known states and checks who gets in next,
 * who is refused and what is left behind. The plain tests call the try functions straight from the
 * test thread. The others start a Runtime, hand their locals by reference to a coroutine through
 * run_on, and spawn contenders on the runtime's executor. Where arrival order matters, the
 * coroutine holds the lock and polls the waiter count after each spawn, so the queue is known
 * before the release. The coroutine tests end by checking that nothing is still held.
 */
#include "core/async_mutex.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/channels.h"
#include "run_task.h"

namespace core {
namespace {

using namespace std::chrono_literals;
using testing::run_on;

// Waits (yielding to other tasks) until `mutex` has `count` waiters.
Task<void> until_waiters(AsyncMutex& mutex, std::size_t count) {
    // The count is compared for equality, so callers must name a number that will stay put. If the
    // queue moves past it between two polls, the loop goes on until the count comes back.
    while (mutex.waiter_count() != count)
        co_await sleep_for(100us);
}

TEST(AsyncMutex, TryLockFailsWhileHeld) {
    AsyncMutex mutex;
    auto first = mutex.try_lock();
    ASSERT_TRUE(first && first->owns_lock());
    EXPECT_FALSE(mutex.try_lock());
    // Release empties the lock object but not the optional around it, so `first` still has a value
    // afterwards and only owns_lock() tells the difference.
    first->release();
    EXPECT_FALSE(first->owns_lock());
    auto again = mutex.try_lock();
    EXPECT_TRUE(again.has_value());
}

// A bounded try gives up once its time has passed, and takes the lock when it is released meanwhile.
TEST(AsyncMutex, TryLockForWaitsBoundedly) {
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    const auto started = std::chrono::steady_clock::now();
    // There is no runtime in this test: try_lock_for blocks the calling thread itself, which is
    // why a second thread has to do the release below.
    EXPECT_FALSE(mutex.try_lock_for(30ms));
    // Only a lower bound is checked. `started` was read before the call, so a slow machine can
    // lengthen the measured time but never make this fail.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);

    std::thread releaser([&held] {
        std::this_thread::sleep_for(20ms);
        held->release();
    });
    // The ten seconds are a ceiling, not an expected wait; the release comes after about 20 ms.
    auto taken = mutex.try_lock_for(10s);
    // The thread uses `held` by reference, so it must be joined before that local goes away.
    releaser.join();
    EXPECT_TRUE(taken && taken->owns_lock());
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
    Runtime runtime({.task_threads = 4});
    AsyncMutex mutex;
    std::vector<int> order; // written only under the mutex
    run_on(runtime, [](Runtime& runtime, AsyncMutex& mutex, std::vector<int>& order) -> Task<void> {
        auto held = co_await mutex.lock();
        std::vector<JoinHandle<void>> waiters;
        for (int i = 0; i < 8; ++i) {
            // State goes in as parameters rather than captures. The closure is a temporary that
            // dies with this statement, while the coroutine frame keeps its own `i` and references
            // for as long as it runs.
            waiters.push_back(spawn_joinable(
                runtime.executor(), [](AsyncMutex& mutex, std::vector<int>& order, int i) -> Task<void> {
                    auto lock = co_await mutex.lock();
                    order.push_back(i);
                    co_await sleep_for(100us); // still held: the next waiter must not barge in
                }(mutex, order, i)));
            // Waiter i must be queued before waiter i + 1 is spawned: after i = 0 this waits for a
            // count of 1, after i = 1 for 2. Without it the four threads could queue them in any
            // order and the expected sequence would mean nothing.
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
        // `held` is kept across this call, so the lock cannot be granted and the timer has to win.
        auto timed = co_await with_timeout(mutex.lock(), 20ms);
        EXPECT_FALSE(timed.has_value());
        // The waiter must be gone by the time with_timeout returns. One left in the queue could be
        // given the lock on release, with nobody there to free it.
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
    // Not atomic, so two holders at once would show up as lost updates.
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
                        // The read and the write sit on either side of a suspension while the lock
                        // is held. If a second holder got in there, both would read, say, 5 and
                        // both write 6, leaving `counter` one behind the number of grants.
                        long seen = counter;
                        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                        counter = seen + 1;
                    }
                    co_return granted;
                }(mutex, counter, w)));
        }
        // A failed worker counts as -100000. The other seven can add at most 7 * 200 = 1400, so a
        // single failure keeps the total negative and the checks below fail.
        int total = 0;
        for (auto& worker : workers)
            total += (co_await worker.join()).value_or(-100000);
        co_return total;
    }(runtime, mutex, counter));
    EXPECT_EQ(counter, granted);
    // The four even workers wait up to 10 s a round and should get all 200 rounds each, 800 in
    // total. The 50us workers may add anything from 0 to 800, so only the lower bound is fixed.
    EXPECT_GE(granted, 4 * 200);
    EXPECT_FALSE(mutex.is_locked());
    EXPECT_EQ(mutex.waiter_count(), 0u);
}

// Exclusive and shared waiters count alike here; the tests below queue both kinds and wait for
// their sum.
Task<void> until_waiters(AsyncSharedMutex& mutex, std::size_t count) {
    while (mutex.waiter_count() != count)
        co_await sleep_for(100us);
}

TEST(AsyncSharedMutex, TriesByWhatIsHeldAndAwaited) {
    enum class Holding { Nothing, Shared, TwoShared, Exclusive, SharedWithExclusiveWaiting };
    struct Case {
        const char* name;
        Holding holding;
        bool exclusive_try;
        bool shared_try;
    };
    // In the last row a shared try is refused although only a shared lock is held: a queued
    // exclusive waiter keeps newcomers out, so a stream of readers cannot hold it off.
    const Case cases[] = {
        {"nothing held", Holding::Nothing, true, true},
        {"shared", Holding::Shared, false, true},
        {"shared twice", Holding::TwoShared, false, true},
        {"exclusive", Holding::Exclusive, false, false},
        {"shared with an exclusive waiter", Holding::SharedWithExclusiveWaiting, false, false},
    };
    Runtime runtime({.task_threads = 2});
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        AsyncSharedMutex mutex;
        run_on(runtime, [](Runtime& runtime, AsyncSharedMutex& mutex, const Case& row) -> Task<void> {
            std::vector<AsyncLock> held;
            std::optional<JoinHandle<void>> waiter;
            if (row.holding == Holding::Exclusive)
                held.push_back(co_await mutex.lock());
            // Both remaining shared cases start with one shared lock. TwoShared adds its second
            // just below, and the waiting case adds an exclusive contender.
            if (row.holding != Holding::Nothing && row.holding != Holding::Exclusive)
                held.push_back(co_await mutex.lock_shared());
            if (row.holding == Holding::TwoShared)
                held.push_back(co_await mutex.lock_shared());
            if (row.holding == Holding::SharedWithExclusiveWaiting) {
                // The exclusive lock has to be requested by another task. Awaiting it here would
                // suspend the very coroutine that holds the shared lock, and neither could go on.
                waiter = spawn_joinable(runtime.executor(), [](AsyncSharedMutex& mutex) -> Task<void> {
                    auto lock = co_await mutex.lock();
                }(mutex));
                co_await until_waiters(mutex, 1);
            }
            // A lock won by a try is a temporary that is freed at the end of its statement, so a
            // successful exclusive try does not spoil the shared try on the next line.
            EXPECT_EQ(mutex.try_lock().has_value(), row.exclusive_try);
            EXPECT_EQ(mutex.try_lock_shared().has_value(), row.shared_try);
            // The locks must go before the join, because the waiter can finish only after it has
            // been granted the mutex.
            held.clear();
            if (waiter) {
                EXPECT_TRUE((co_await waiter->join()).has_value());
            }
        }(runtime, mutex, row));
        EXPECT_FALSE(mutex.is_locked());
        EXPECT_EQ(mutex.shared_count(), 0u);
        EXPECT_TRUE(mutex.try_lock().has_value());
    }
}

TEST(AsyncSharedMutex, SharedWaitersEnterTogetherBeforeTheNextExclusiveOne) {
    Runtime runtime({.task_threads = 4});
    AsyncSharedMutex mutex;
    // Shared holders run at the same time, so the mutex under test does not protect the log from
    // them.
    std::mutex log_mutex;
    std::vector<std::string> log;
    std::function<void(std::string)> note = [&](std::string line) {
        std::lock_guard guard(log_mutex);
        log.push_back(std::move(line));
    };
    run_on(
        runtime,
        [](Runtime& runtime, AsyncSharedMutex& mutex, std::function<void(std::string)> note) -> Task<void> {
            auto held = co_await mutex.lock();
            // The spawned tasks refer to `both_in` and `inside` in this frame; the joins at the
            // end keep it alive until they are done.
            SetOnceFlag both_in;
            std::atomic<int> inside{0};
            std::vector<JoinHandle<void>> waiters;
            auto shared = [](AsyncSharedMutex& mutex, std::function<void(std::string)> note,
                             std::atomic<int>& inside, SetOnceFlag& both_in, std::string name) -> Task<void> {
                auto lock = co_await mutex.lock_shared();
                note(name + " in");
                // The increment is atomic, so exactly one of the two tasks sees 2 and opens the
                // gate. Were the readers admitted one by one, the first would wait here forever
                // with its lock held.
                if (++inside == 2)
                    both_in.set();
                co_await both_in.wait(); // each stays until the other has entered too
                note(name + " out");
            };
            auto exclusive = [](AsyncSharedMutex& mutex,
                                std::function<void(std::string)> note) -> Task<void> {
                auto lock = co_await mutex.lock();
                note("exclusive in");
            };
            waiters.push_back(
                spawn_joinable(runtime.executor(), shared(mutex, note, inside, both_in, "first")));
            co_await until_waiters(mutex, 1);
            waiters.push_back(spawn_joinable(runtime.executor(), exclusive(mutex, note)));
            co_await until_waiters(mutex, 2);
            // The queue is now shared, exclusive, shared. On release the second reader has to pass
            // the exclusive waiter and enter with the first.
            waiters.push_back(
                spawn_joinable(runtime.executor(), shared(mutex, note, inside, both_in, "second")));
            co_await until_waiters(mutex, 3);
            EXPECT_FALSE(mutex.try_lock_shared());
            held.release();
            for (auto& waiter : waiters)
                EXPECT_TRUE((co_await waiter.join()).has_value());
        }(runtime, mutex, note));
    // Two "in", two "out" and one exclusive line make five. The readers' lines may interleave
    // freely, but each notes "out" while still holding its lock, so the exclusive line must come
    // last.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log.back(), "exclusive in");
    EXPECT_FALSE(mutex.is_locked());
    EXPECT_EQ(mutex.waiter_count(), 0u);
}

TEST(AsyncSharedMutex, ACancelledExclusiveWaiterLeavesNoSharedWaiterBehind) {
    Runtime runtime({.task_threads = 2});
    AsyncSharedMutex mutex;
    run_on(runtime, [](Runtime& runtime, AsyncSharedMutex& mutex) -> Task<void> {
        auto shared = co_await mutex.lock_shared();
        auto timed = spawn_joinable(runtime.executor(), [](AsyncSharedMutex& mutex) -> Task<bool> {
            co_return (co_await with_timeout(mutex.lock(), 30ms)).has_value();
        }(mutex));
        co_await until_waiters(mutex, 1);
        // This reader queues although only a shared lock is held, because the exclusive waiter is
        // ahead of it.
        auto second = spawn_joinable(runtime.executor(), [](AsyncSharedMutex& mutex) -> Task<void> {
            auto lock = co_await mutex.lock_shared();
        }(mutex));
        co_await until_waiters(mutex, 2);
        // A task that failed counts as true, so it fails the check just as an unexpected grant
        // would.
        EXPECT_EQ((co_await timed.join()).value_or(true), false);
        // The second reader may have entered when the exclusive waiter was cancelled or may enter
        // on this release. Either is accepted, and the limit below turns a stranded reader into a
        // failure instead of a hang.
        shared.release();
        EXPECT_TRUE((co_await with_timeout(second.join(), 10s)).has_value());
    }(runtime, mutex));
    EXPECT_EQ(mutex.waiter_count(), 0u);
    EXPECT_EQ(mutex.shared_count(), 0u);
    EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncSharedMutex, ExclusiveHoldersExcludeEveryoneUnderContentionWithCancellations) {
    Runtime runtime({.task_threads = 4});
    AsyncSharedMutex mutex;
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> shared_together{0};
    run_on(
        runtime,
        [](Runtime& runtime, AsyncSharedMutex& mutex, std::atomic<int>& readers, std::atomic<int>& writers,
           std::atomic<int>& overlaps, std::atomic<int>& shared_together) -> Task<void> {
            std::vector<JoinHandle<void>> workers;
            for (int w = 0; w < 8; ++w) {
                workers.push_back(spawn_joinable(
                    runtime.executor(),
                    [](AsyncSharedMutex& mutex, std::atomic<int>& readers, std::atomic<int>& writers,
                       std::atomic<int>& overlaps, std::atomic<int>& shared_together, int w) -> Task<void> {
                        for (int i = 0; i < 200; ++i) {
                            // Workers 0 and 4 are exclusive, the other six shared. The odd ones,
                            // all shared, wait up to 10 s; 0, 2, 4 and 6 give up after 50us, so
                            // both kinds of waiter get cancelled.
                            const bool exclusive = w % 4 == 0;
                            auto limit = (w % 2 == 1) ? std::chrono::steady_clock::duration(10s) : 50us;
                            // Named: GCC 12 mishandles temporaries inside a co_await expression.
                            auto taking = exclusive ? mutex.lock() : mutex.lock_shared();
                            auto lock = co_await with_timeout(std::move(taking), limit);
                            if (!lock)
                                continue;
                            auto& mine = exclusive ? writers : readers;
                            ++mine;
                            // Each task counts itself in after taking the lock and out before
                            // freeing it, so the counters never exceed the real holders and a bad
                            // combination seen here is a true overlap.
                            if (writers.load() > 1 || (writers.load() == 1 && readers.load() > 0))
                                ++overlaps;
                            if (readers.load() > 1)
                                ++shared_together;
                            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                            --mine;
                        }
                    }(mutex, readers, writers, overlaps, shared_together, w)));
            }
            for (auto& worker : workers)
                EXPECT_TRUE((co_await worker.join()).has_value());
        }(runtime, mutex, readers, writers, overlaps, shared_together));
    EXPECT_EQ(overlaps.load(), 0);
    // Without this, a mutex that let readers in one at a time would pass as well.
    EXPECT_GT(shared_together.load(), 0);
    EXPECT_FALSE(mutex.is_locked());
    EXPECT_EQ(mutex.shared_count(), 0u);
    EXPECT_EQ(mutex.waiter_count(), 0u);
}

} // namespace
} // namespace core
