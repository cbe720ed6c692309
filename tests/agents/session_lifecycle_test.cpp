/*
 * Drives an account change against running agents and fakes that note their calls. A change pauses
 * the automations, stops the automations, the ChatGPT tasks and the listed turns, then forgets the
 * automations' sessions, and hands its caller the gate still held. The tests follow that path when
 * it succeeds, when an agent ignores the first signal and when a step fails, where the gate has to
 * be free again. Both fakes write to one log, so the order across them can be compared.
 */
#include "agents/session_lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "turn_fixture.h"

namespace agents_test {
namespace {

// Records the order of the automation calls; any of them can be made to fail.
class FakeAutomations : public agents::AutomationHooks {
  public:
    // Unset means the call succeeds; a set text becomes the error of that call.
    std::optional<std::string> pause_error, stop_error;
    std::map<std::string, std::string> reset_errors;
    // The resets are expected in this order, so a failure at "a-2" leaves "a-3" without a call.
    std::vector<std::string> ids{"a-1", "a-2", "a-3"};

    core::Task<core::Result<void>> stop_all() override {
        note("stop automations");
        if (stop_error)
            co_return core::fail(*stop_error);
        co_return core::Result<void>{};
    }
    core::Result<void> pause_all() override {
        note("pause");
        if (pause_error)
            return core::fail(*pause_error);
        return {};
    }
    core::Result<std::vector<std::string>> definition_ids() override { return ids; }
    core::Result<void> reset_session(std::string_view id) override {
        note("reset " + std::string(id));
        // The call is noted before the failure is looked up, so a failed reset still shows in the
        // log.
        if (auto error = reset_errors.find(std::string(id)); error != reset_errors.end())
            return core::fail(error->second);
        return {};
    }

    // Returns a copy made under the mutex, because calls can be noted from the runtime's threads
    // while the test thread reads.
    std::vector<std::string> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    void note(std::string call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

  private:
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// Notes its stop in the automations' log rather than one of its own. It keeps only a reference, so
// that log has to outlive it.
class FakeCodex : public agents::CodexTurns {
  public:
    explicit FakeCodex(FakeAutomations& log) : m_log(log) {}
    std::optional<std::string> stop_error;
    core::Task<core::Result<void>> stop_all() override {
        m_log.note("stop chatgpt");
        if (stop_error)
            co_return core::fail(*stop_error);
        co_return core::Result<void>{};
    }

  private:
    FakeAutomations& m_log;
};

class AccountChangeTest : public TurnWorld {
  protected:
    void SetUp() override {
        TurnWorld::SetUp();
        m_chats->set_automations(m_automations);
        m_chats->set_codex(m_codex);
    }
    // The lock from a successful try lives in a temporary and is given back at the end of the
    // expression, so asking does not leave the gate held.
    bool gate_is_free() { return m_chats->gate().try_lock().has_value(); }

    std::shared_ptr<FakeAutomations> m_automations = std::make_shared<FakeAutomations>();
    // Has to stay below m_automations: members are initialized in declaration order, and this
    // initializer dereferences it.
    std::shared_ptr<FakeCodex> m_codex = std::make_shared<FakeCodex>(*m_automations);
};

TEST_F(AccountChangeTest, TerminateSufficesAndTheGateStaysHeld) {
    // The agent catches the terminate signal and exits with status 143, as the real program does.
    auto turn = start(m_chats->run(input("t-hang", "@scenario:term-exit-143")));
    // Without this wait the change could come before the agent runs, and there would be no process
    // to signal.
    ASSERT_TRUE(m_recorder.wait_for("t-hang"));
    auto changed = run(m_chats->account_change());
    ASSERT_TRUE(changed) << changed.error();
    // The agent leaves after the first signal, so no SIGKILL follows. Its status 143 is 128 + 15,
    // the number of SIGTERM, and the turn still reports "Stopped" rather than an exit failure.
    EXPECT_EQ(signals(), std::vector<int>{SIGTERM});
    EXPECT_EQ(turn.get().error(), "Stopped");

    auto calls = m_automations->calls();
    // One pause, two stops and three resets. The stops at indexes 1 and 2 may come in either
    // order, so the exact comparison starts at index 3.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls.front(), "pause");
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 3, calls.end()),
              (std::vector<std::string>{"reset a-1", "reset a-2", "reset a-3"}));

    // While the caller holds the gate, turns are refused at once.
    EXPECT_EQ(run(m_chats->run(input("t-during", "hello"))).error(), agents::kChangeInProgress);
    // The result stays in scope to the end of the test, so the gate has to be released by hand
    // before the next turn can start.
    changed->release();
    EXPECT_TRUE(run(m_chats->run(input("t-after", "hello"))));
}

TEST_F(AccountChangeTest, AnIgnoredTerminateIsFollowedByKill) {
    // The agent also left a shell in a session of its own, as its command tool does: it ends with the turn.
    auto turn = start(m_chats->run(input("t-stubborn", "@scenario:session-tree-ignore-term")));
    ASSERT_TRUE(m_recorder.wait_for("t-stubborn"));
    auto changed = run(m_chats->account_change());
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(signals(), (std::vector<int>{SIGTERM, SIGKILL}));
    EXPECT_EQ(turn.get().error(), "Stopped");
    EXPECT_TRUE(table_empty());
    expect_session_tree_ended();
}

TEST_F(AccountChangeTest, FailuresReleaseTheGate) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string error;
        std::vector<std::string> calls; // in order, the three stops sorted
    };
    std::vector<Case> cases{
        {"pausing fails: nothing is stopped",
         [&] { m_automations->pause_error = "write automations: disk full"; },
         "write automations: disk full",
         {"pause"}},
        {"the automation stop is reported before the ChatGPT stop",
         [&] {
             m_automations->stop_error = "The automation could not be stopped. Try again.";
             m_codex->stop_error = "ChatGPT tasks could not be stopped. Try again.";
         },
         "The automation could not be stopped. Try again.",
         {"pause", "stop automations", "stop chatgpt"}},
        {"the ChatGPT stop fails",
         [&] { m_codex->stop_error = "ChatGPT tasks could not be stopped. Try again."; },
         "ChatGPT tasks could not be stopped. Try again.",
         {"pause", "stop automations", "stop chatgpt"}},
        {"forgetting a session fails: later automations keep theirs",
         [&] { m_automations->reset_errors["a-2"] = "automation state exceeds its size limit"; },
         "automation state exceeds its size limit",
         {"pause", "stop automations", "stop chatgpt", "reset a-1", "reset a-2"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // New fakes for each row keep errors and calls from carrying over. They are replaced
        // before arrange() runs, since the rows reach them through the fixture's members and would
        // otherwise set up the previous pair.
        m_automations = std::make_shared<FakeAutomations>();
        m_codex = std::make_shared<FakeCodex>(*m_automations);
        m_chats->set_automations(m_automations);
        m_chats->set_codex(m_codex);
        row.arrange();
        auto changed = run(m_chats->account_change());
        ASSERT_FALSE(changed);
        EXPECT_EQ(changed.error(), row.error);
        auto calls = m_automations->calls();
        // Puts the two stops, indexes 1 and 2, in alphabetical order, as they may be noted either
        // way round. The row where pausing fails has one call and nothing to sort.
        if (calls.size() >= 3)
            std::sort(calls.begin() + 1, calls.begin() + 3);
        EXPECT_EQ(calls, row.calls);
        // The failed result is still in scope here, so this also shows that an error carries no
        // lock with it.
        EXPECT_TRUE(gate_is_free());
    }
}

TEST_F(AccountChangeTest, AnEntryThatNeverLeavesFailsTheChange) {
    // A listed turn whose signals are swallowed: nothing ever removes it.
    auto sent = std::make_shared<std::vector<int>>();
    auto services = this->services();
    services.signal = [sent](const core::ChildHandle&, int number) -> core::Result<void> {
        sent->push_back(number);
        return {};
    };
    auto& chats = own_chats(std::move(services));
    // The entry is added under the table's own lock, which is given back when this coroutine ends,
    // before the change starts.
    run([](app::ProcessState& processes) -> core::Task<void> {
        auto held = co_await processes.lock.lock();
        processes.turns.emplace("stuck", core::ChildHandle());
    }(*m_processes));

    auto changed = run(chats.account_change());
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), agents::kTaskNotStopped);
    // Both signals are tried before giving up: the entry is still listed after SIGKILL, and that
    // is what ends the change with kTaskNotStopped.
    EXPECT_EQ(*sent, (std::vector<int>{SIGTERM, SIGKILL}));
    EXPECT_TRUE(chats.gate().try_lock().has_value());

    // A signal that fails ends the stop with its text.
    auto failing = this->services();
    // The real signal function this time. The "stuck" entry is still listed, and its default
    // handle has process id 0, which kill() would take as the caller's own process group, so the
    // function refuses it.
    failing.signal = [](const core::ChildHandle& child, int number) {
        return agents::signal_process_group(child, number);
    };
    auto& strict = own_chats(std::move(failing));
    auto refused = run(strict.account_change());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "signal agent process group: refusing to signal process id 0");
    EXPECT_TRUE(strict.gate().try_lock().has_value());
}

TEST(SignalProcessGroup, AReapedChildCountsAsStopped) {
    auto child = core::Child::spawn({.program = "/bin/true", .group = core::ProcessGroup::New});
    ASSERT_TRUE(child);
    auto handle = child->handle();
    // Waiting reaps the child, so its handle now names a process that is gone. Signalling it has
    // to succeed, or a stop that meets an agent just as it exits would fail.
    ASSERT_TRUE(child->wait());
    EXPECT_TRUE(agents::signal_process_group(handle, SIGTERM));
}

} // namespace
} // namespace agents_test
