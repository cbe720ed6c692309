/*
 * Checks how a queue, a one-shot channel, a set-once flag and a time limit end a wait: with a
 * value, because the other side closed or was dropped, or because time ran out. run_task drives
 * each test's coroutine to its end; the channel and flag tests return what they received, for
 * comparison afterwards. Where a wait should already be under way, the waiter is spawned on the
 * executor and the coroutine polls or sleeps before it acts.
 */
#include "core/channels.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "run_task.h"

namespace core {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

TEST(AsyncQueue, DeliversInOrderThenEndsWhenClosedAndDrained) {
    AsyncQueue<std::string> queue;
    EXPECT_TRUE(queue.push("a"));
    EXPECT_TRUE(queue.push("b"));
    queue.close();
    EXPECT_FALSE(queue.push("c"));
    auto items =
        run_task([](AsyncQueue<std::string>& queue) -> Task<std::vector<std::optional<std::string>>> {
            std::vector<std::optional<std::string>> items;
            // Three pops meet two items: the first two return "a" and "b", and the third finds the
            // queue closed and empty, so it returns nullopt instead of waiting. Closing refuses
            // new items but keeps those already in.
            for (int i = 0; i < 3; ++i)
                items.push_back(co_await queue.pop());
            co_return items;
        }(queue));
    EXPECT_EQ(items, (std::vector<std::optional<std::string>>{"a", "b", std::nullopt}));
}

TEST(AsyncQueue, AWaitingPopWakesOnPushAndOnClose) {
    auto items = run_task(
        []() -> Task<std::vector<std::optional<int>>> {
            auto executor = co_await asio::this_coro::executor;
            AsyncQueue<int> queue;
            auto first = spawn_joinable(executor, queue.pop());
            auto second = spawn_joinable(executor, queue.pop());
            // Both pops must be suspended first; otherwise the push would merely store its item
            // and the wake-up would go untested.
            while (queue.waiter_count() != 2)
                co_await sleep_for(100us);
            EXPECT_TRUE(queue.push(1));
            // One item serves two waiting pops: the push completes one with 1, and closing ends
            // the other with nullopt.
            queue.close();
            std::vector<std::optional<int>> items;
            // The join wraps the pop's optional in a result of its own. value() removes only that
            // outer layer, so an ended queue still shows as nullopt.
            items.push_back((co_await first.join()).value());
            items.push_back((co_await second.join()).value());
            co_return items;
        }(),
        2);
    EXPECT_EQ(items, (std::vector<std::optional<int>>{1, std::nullopt}));
}

TEST(AsyncQueue, ATimedOutPopLeavesNoWaiterAndLosesNoItem) {
    auto item = run_task([]() -> Task<std::optional<int>> {
        AsyncQueue<int> queue;
        auto nothing = co_await with_timeout(queue.pop(), 5ms);
        EXPECT_FALSE(nothing.has_value());
        EXPECT_EQ(queue.waiter_count(), 0u);
        // If the timed-out pop were still registered, it could swallow the 9 and try_pop would
        // find nothing.
        EXPECT_TRUE(queue.push(9));
        co_return queue.try_pop();
    }());
    EXPECT_EQ(item, 9);
}

TEST(OneShot, DeliversTheValueOrReportsTheDroppedSender) {
    auto outcomes = run_task([]() -> Task<std::vector<Result<int>>> {
        auto executor = co_await asio::this_coro::executor;
        std::vector<Result<int>> outcomes;
        {
            auto [sender, receiver] = make_oneshot<int>();
            EXPECT_TRUE(sender.send(4));
            // A second send is refused and leaves the first value in place, so the receiver gets
            // 4.
            EXPECT_FALSE(sender.send(5));
            outcomes.push_back(co_await receiver.receive());
        }
        {
            // Moving the sender into an inner scope destroys it there, before the receive starts.
            // The receiver must then report a closed channel rather than wait.
            auto [sender, receiver] = make_oneshot<int>();
            { auto dropped = std::move(sender); }
            outcomes.push_back(co_await receiver.receive());
        }
        {
            // Dropped while the receiver already waits.
            auto [sender, receiver] = make_oneshot<int>();
            auto waiting = spawn_joinable(executor, receiver.receive());
            // Gives the spawned receive time to suspend, so that the drop has to wake it.
            co_await sleep_for(1ms);
            { auto dropped = std::move(sender); }
            outcomes.push_back(co_await waiting.join()); // a Result is passed on as it is
        }
        co_return outcomes;
    }());
    // Stops the test here if an outcome is missing, since the lines below index the vector.
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0], 4);
    EXPECT_EQ(outcomes[1], fail(std::string(kChannelClosed)));
    EXPECT_EQ(outcomes[2], fail(std::string(kChannelClosed)));
}

TEST(SetOnceFlag, WaitersWakeOnSetAndTimedWaitsExpire) {
    auto outcomes = run_task(
        []() -> Task<std::vector<bool>> {
            auto executor = co_await asio::this_coro::executor;
            SetOnceFlag flag;
            std::vector<bool> outcomes;
            outcomes.push_back(co_await flag.wait_for(2ms)); // not set: times out
            auto first = spawn_joinable(executor, flag.wait_for(30s));
            auto second = spawn_joinable(executor, flag.wait());
            co_await sleep_for(1ms);
            flag.set();
            // Setting the flag again must be harmless.
            flag.set();
            outcomes.push_back((co_await first.join()).value());
            outcomes.push_back((co_await second.join()).has_value());
            // A zero limit on a set flag still gives true: the flag counts before the time-out.
            outcomes.push_back(co_await flag.wait_for(0ms)); // already set
            outcomes.push_back(flag.is_set());
            co_return outcomes;
        }(),
        2);
    EXPECT_EQ(outcomes, (std::vector<bool>{false, true, true, true, true}));
}

TEST(WithTimeout, ReturnsInTimeResultsCancelsLateOnesAndPassesExceptionsOnAtOnce) {
    run_task([]() -> Task<void> {
        auto value = co_await with_timeout([]() -> Task<int> { co_return 3; }(), 30s);
        EXPECT_EQ(value, 3);
        EXPECT_TRUE(co_await with_timeout(sleep_for(0ms), 30s));

        // An hour-long side that were waited for would hit the test's time-out.
        EXPECT_FALSE(co_await with_timeout(sleep_for(1h), 1ms));
        auto late = co_await with_timeout(
            []() -> Task<int> {
                co_await sleep_for(1h);
                co_return 1;
            }(),
            1ms);
        EXPECT_FALSE(late.has_value());

        bool thrown = false;
        try {
            co_await with_timeout(
                []() -> Task<int> {
                    // The co_return after the throw is never reached, but it makes this lambda a
                    // coroutine. Without it the exception would leave the call itself, before
                    // with_timeout was entered.
                    throw std::runtime_error("failed");
                    co_return 0;
                }(),
                1h);
        } catch (const std::runtime_error&) {
            // The exception must come through as it is, not as an empty result, and without
            // waiting out the hour.
            thrown = true;
        }
        EXPECT_TRUE(thrown);
    }());
}

} // namespace
} // namespace core
