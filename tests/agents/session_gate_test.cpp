/*
 * Checks how agent turns and changes get along at the session gate. A table test holds a fresh
 * gate in one way per row, then asks what a starting turn and a change would get from it. A
 * fixture test runs whole turns side by side through the chats to show that sharing the gate
 * refuses none of them.
 */
#include "agents/session_lifecycle.h"

#include <gtest/gtest.h>

#include "turn_fixture.h"

namespace agents_test {
namespace {

TEST(SessionGate, TurnsShareItAndOnlyChangesExcludeThem) {
    enum class Holder { Nothing, Turn, ScheduledCheck, Change };
    struct Case {
        const char* name;
        Holder holder;
        bool turn_starts;
        bool change_tries;
    };
    const Case cases[] = {
        {"free", Holder::Nothing, true, true},
        {"a starting turn", Holder::Turn, true, false},
        {"a scheduled run's checks", Holder::ScheduledCheck, true, false},
        {"an account or automation change", Holder::Change, false, false},
    };
    core::Runtime runtime{core::Runtime::Options{.task_threads = 2, .blocking_threads = 1}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row has its own gate, declared before the lock, so the lock is destroyed first when
        // the row ends.
        agents::SessionGate gate;
        std::optional<core::AsyncLock> held;
        auto take = [&](core::Task<core::AsyncLock> task) {
            return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future).get();
        };
        if (row.holder == Holder::Turn)
            held = std::move(gate.try_share().value());
        if (row.holder == Holder::ScheduledCheck)
            held = take(gate.share());
        if (row.holder == Holder::Change)
            held = take(gate.lock());
        auto turn = gate.try_share();
        EXPECT_EQ(turn.has_value(), row.turn_starts);
        if (!turn) {
            EXPECT_EQ(turn.error(), agents::kChangeInProgress);
        }
        // Overwriting the result drops the share the probe may have taken. Kept, it would make the
        // change fail even in the "free" row.
        turn = core::fail("released");
        auto change = gate.try_lock();
        EXPECT_EQ(change.has_value(), row.change_tries);
    }
}

// Four turns at once, two on each agent, in conversations of their own: none is refused.
TEST_F(TurnWorld, TurnsStartedTogetherNeverRefuseEachOther) {
    int turn = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Pending<core::Result<void>>> turns;
        for (const char* backend : {"claude", "codex", "claude", "codex"})
            turns.push_back(start(m_chats->run(input("t-" + std::to_string(++turn), "hello", backend))));
        for (auto& started : turns) {
            auto result = started.get();
            EXPECT_TRUE(result) << result.error();
        }
    }
    // 20 rounds of 4 turns make 80, so each turn started and finished exactly once.
    EXPECT_EQ(m_started.load(), 80);
    EXPECT_EQ(m_finished.load(), 80);
    EXPECT_TRUE(table_empty());
}

} // namespace
} // namespace agents_test
