/*
 * Drives whole scheduled runs against the scripted turn of RunWorld and checks what they leave
 * behind. A test sets up the stored definition, the clock and the script, then calls world.run,
 * which claims the chat and hands the turn to Automations. The results are read in three places:
 * the returned error, the ordered log of events, stops and notifications, and the saved run file.
 * The script must be complete before the run starts, because the turn reads it from a runtime
 * thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "agents/codex_hooks.h"
#include "agents/session_lifecycle.h"
#include "app/app_state.h"
#include "automations/run_outcome.h"
#include "run_world.h"

namespace {

using namespace automations_test;

// Builds the exact line that RunWorld's emit callback records: the event name, a space and the
// dumped payload. The comparison is textual, so the key order, id before status, matters.
std::string event(std::string_view status) {
    return "automation-event {\"id\":\"" + std::string(kId) + "\",\"status\":\"" + std::string(status) +
           "\"}";
}

TEST(ScheduledRun, RunsTheAutomationsPromptAndRecordsItsOutcome) {
    RunWorld world;
    auto def = definition();
    // The run must send monitoring_prompt(def) and not the "page prompt" that input() carries, so
    // the stored definition decides what the agent is asked.
    def.cron = "@monitor:0 9 * * *";
    world.store_due(def);
    // input() sets no session, so "stored" can reach the turn only from this run file. The session
    // event below then replaces it with "sess-2" for the next run.
    ASSERT_TRUE(world.store.save_run(kId, AutomationRun{.session_id = "stored"}));
    // Only text events make up the output. The notify marker is cut out and split at the bar into
    // title and body, and the newline before it is trimmed, which leaves "BTC is up". The thinking
    // text "x" appears nowhere.
    world.script.events = {{"session", std::nullopt, "sess-2"},
                           {"text", "BTC is up\n", std::nullopt},
                           {"thinking", "x", std::nullopt},
                           {"text", "<<notify: BTC | above 100k>>", std::nullopt},
                           {"end", std::nullopt, std::nullopt}};
    world.clock.set("2026-06-01T12:00:00Z");

    ASSERT_TRUE(world.run(world.input()));

    ASSERT_EQ(world.inputs.size(), 1u);
    EXPECT_EQ(world.inputs[0].prompt, automations::monitoring_prompt(def));
    EXPECT_TRUE(world.inputs[0].prompt.starts_with("Check the balance\n\n[Brisal Desktop scheduled task]\n"));
    EXPECT_EQ(world.inputs[0].session_id, "stored");
    // The notification comes before "done", so a listener that reacts to "done" finds the run
    // fully handled.
    EXPECT_EQ(world.lines(),
              (std::vector<std::string>{event("running"), "notify BTC | above 100k", event("done")}));
    auto run = world.store.load_run(kId).value();
    EXPECT_EQ(run.session_id, "sess-2");
    EXPECT_EQ(run.last_status, "success");
    EXPECT_EQ(run.last_output, "BTC is up");
    ASSERT_EQ(run.recent_runs.size(), 1u);
    EXPECT_EQ(run.recent_runs[0].turn_id, "turn-1");
    EXPECT_FALSE(world.automations->in_flight().has_active_runs());
    // The run's start moved its next run on: it is not due again.
    EXPECT_EQ(error_of(world.run(world.input("turn-2"))), automations::kNoLongerDue);
}

// One reason to refuse a run. `arrange` is called after a due automation is stored and may change
// the world or the input. `paused` marks the refusals that also disable the automation on disk;
// the others must leave the definitions file byte for byte as it was.
struct RefusalCase {
    std::string_view label;
    std::function<void(RunWorld&, agents::StartAgentTurnInput&)> arrange;
    std::string_view error;
    bool paused = false;
};

TEST(ScheduledRun, RefusesRunsThatMayNotHappenAndWritesNothing) {
    const std::vector<RefusalCase> cases = {
        {"no automation", [](RunWorld&, auto& in) { in.automation_id.reset(); },
         automations::kMissingSchedule},
        {"id not a uuid", [](RunWorld&, auto& in) { in.automation_id = "x"; }, "automation id is invalid"},
        {"unknown", [](RunWorld&, auto& in) { in.automation_id = std::string(kId2); },
         "automation not found"},
        {"other conversation", [](RunWorld&, auto& in) { in.conversation_id = std::string(kConversation); },
         automations::kOtherConversation},
        {"other agent", [](RunWorld&, auto& in) { in.backend = "codex"; }, automations::kOtherConversation},
        {"disabled",
         [](RunWorld& w, auto&) {
             // Saving replaces the whole list, so the enabled definition stored before `arrange`
             // is gone.
             auto def = definition();
             def.enabled = false;
             w.store_due(def);
         },
         automations::kNoLongerDue},
        {"not yet due", [](RunWorld& w, auto&) { w.clock.set("2026-01-01T08:59:59Z"); },
         automations::kNoLongerDue},
        {"no account", [](RunWorld& w, auto&) { w.client.reset(); }, automations::kAccountChanged, true},
        {"other account", [](RunWorld& w, auto&) { w.client = "client-2"; }, automations::kAccountChanged,
         true},
        {"saved without an account",
         [](RunWorld& w, auto&) {
             auto def = definition();
             def.brisal_client_id.reset();
             w.store_due(def);
         },
         automations::kAccountChanged, true},
        {"two in flight",
         [](RunWorld& w, auto&) {
             // The guards are kept in the world because a slot is held only as long as its guard
             // lives. Two of them fill kMaxRunsInFlight.
             w.held = {w.automations->in_flight().claim("a").value(),
                       w.automations->in_flight().claim("b").value()};
         },
         automations::kTwoRunning},
    };
    for (const auto& c : cases) {
        RunWorld world;
        world.store_due();
        auto in = world.input();
        c.arrange(world, in);
        // Read after `arrange`, so that the definitions a case saves itself do not count as a
        // change made by the refused run.
        const std::string before = app_test::read_file(world.definitions_path());
        EXPECT_EQ(error_of(world.run(in)), c.error) << c.label;
        EXPECT_TRUE(world.lines().empty()) << c.label;
        // No run file means the refusal came before the start was recorded. A start written first
        // would have moved the next run on and lost this one.
        EXPECT_FALSE(fs::exists(world.run_path(kId))) << c.label;
        if (c.paused)
            EXPECT_FALSE(world.store.definition(kId).value().enabled) << c.label;
        else
            EXPECT_EQ(app_test::read_file(world.definitions_path()), before) << c.label;
    }
}

// How a turn that does not end by itself is brought to an end. `stops` lists the stop lines
// expected in the log, in order.
struct EndingCase {
    std::string_view label;
    TurnScript::EndsOn ends_on;
    bool stop_request; // else the time limit
    std::vector<std::string> stops;
};

TEST(ScheduledRun, StopsAnUnfinishedTurnGracefullyThenForcibly) {
    const std::vector<EndingCase> cases = {
        {"limit, graceful stop suffices", TurnScript::EndsOn::GracefulStop, false, {"stop graceful turn-1"}},
        {"limit, forced stop needed",
         TurnScript::EndsOn::ForcedStop,
         false,
         {"stop graceful turn-1", "stop forced turn-1"}},
        {"limit, turn never ends",
         TurnScript::EndsOn::Never,
         false,
         {"stop graceful turn-1", "stop forced turn-1"}},
        {"stop request", TurnScript::EndsOn::GracefulStop, true, {"stop graceful turn-1"}},
    };
    for (const auto& c : cases) {
        RunWorld world;
        world.store_due();
        // Without a duration the scripted turn waits on turn_end alone, so only a stop allowed by
        // `ends_on` can finish it.
        world.script.duration.reset();
        world.script.ends_on = c.ends_on;
        world.script.events = {{"text", "partial", std::nullopt}};
        auto services = world.services();
        // The stop request case keeps a limit of 10 seconds, far longer than the test needs, so
        // the time limit cannot be what ended the turn.
        services.limits.turn = c.stop_request ? 10s : 100ms;
        // The world's own Automations was built with the default test limits, so a new one is
        // needed. It must replace the member, because run_turn captures events through
        // world.automations.
        world.automations = std::make_shared<automations::Automations>(services);
        if (c.stop_request) {
            world.script.during = [&world] {
                // `during` runs inside the turn, which reaches its wait only after this returns,
                // so the stop needs a thread of its own. The future is kept in the world because
                // the destructor of a std::async future blocks until its thread ends.
                world.stopper = std::async(std::launch::async, [&world] {
                    return app_test::run_task(world.runtime,
                                              world.automations->in_flight().stop(std::string(kId)));
                });
            };
        }
        const std::string_view expected =
            c.stop_request ? automations::kRunStopped : automations::kRunTimedOut;
        EXPECT_EQ(error_of(world.run(world.input())), expected) << c.label;
        if (c.stop_request) {
            EXPECT_TRUE(world.stopper.get()) << c.label;
        }
        // The expected log is the start, the stops of the case, the failure notification and
        // "done", also when the turn itself never ended.
        std::vector<std::string> want = {event("running")};
        want.insert(want.end(), c.stops.begin(), c.stops.end());
        want.push_back("notify Daily check | " + std::string(automations::kFailedBody));
        want.push_back(event("done"));
        EXPECT_EQ(world.lines(), want) << c.label;
        auto run = world.store.load_run(kId).value();
        EXPECT_EQ(run.last_status, "error") << c.label;
        // The reason for the stop is stored as the output, not the "partial" text captured before
        // it.
        EXPECT_EQ(run.last_output, expected) << c.label;
        // A turn that never ended still holds its slot.
        EXPECT_EQ(world.automations->in_flight().has_active_runs(), c.ends_on == TurnScript::EndsOn::Never)
            << c.label;
        // In the Never case the turn is still waiting here. Setting the flag lets it finish before
        // the world is torn down.
        world.turn_end.set();
    }
}

// The graceful stop has no effect and the forced one returns an error, which becomes the error of
// the run. Neither "done" nor a notification follows, since the turn may still be working.
TEST(ScheduledRun, AFailedForcedStopLeavesTheRunRunning) {
    RunWorld world;
    world.store_due();
    world.script.duration.reset();
    world.script.ends_on = TurnScript::EndsOn::Never;
    world.script.forced_stop_fails = true;
    auto services = world.services();
    services.limits.turn = 50ms;
    world.automations = std::make_shared<automations::Automations>(services);
    EXPECT_EQ(error_of(world.run(world.input())), "signal failed");
    EXPECT_EQ(world.lines(),
              (std::vector<std::string>{event("running"), "stop graceful turn-1", "stop forced turn-1"}));
    EXPECT_EQ(world.store.load_run(kId).value().last_status, "running");
    // Its turn id stays with it, for the record of its interruption at the next start.
    EXPECT_EQ(world.store.load_run(kId).value().running_turn_id, "turn-1");
    world.turn_end.set();
}

TEST(ScheduledRun, TurnErrorsAndUnwritableOutcomes) {
    {
        RunWorld world;
        world.store_due();
        // The turn returns this result when it ends, and the same text is both the error of the
        // run and its stored output.
        world.script.result = core::fail("Claude failed");
        EXPECT_EQ(error_of(world.run(world.input())), "Claude failed");
        EXPECT_EQ(world.store.load_run(kId).value().last_output, "Claude failed");
    }
    {
        // A captured error on a successful turn is recorded, and the command still succeeds.
        RunWorld world;
        world.store_due();
        world.script.events = {{"error", "rate limited", std::nullopt}};
        EXPECT_TRUE(world.run(world.input()));
        auto run = world.store.load_run(kId).value();
        EXPECT_EQ(run.last_status, "error");
        EXPECT_EQ(run.last_output, "rate limited");
    }
    {
        // The start is recorded, the outcome cannot be: "done" is still sent, no notification.
        RunWorld world;
        world.store_due();
        // `during` falls between the two writes of a run, after its start is saved and before its
        // outcome. A directory with something in it now stands where the run file was, so the
        // second write cannot replace it.
        world.script.during = [&world] {
            fs::remove(world.run_path(kId));
            fs::create_directories(world.run_path(kId) / "blocker");
        };
        auto result = world.run(world.input());
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("activate automation state: ")) << result.error();
        EXPECT_EQ(world.lines(), (std::vector<std::string>{event("running"), event("done")}));
    }
}

TEST(ScheduledRun, AnAccountChangePausesStopsAndForgetsSessions) {
    RunWorld world;
    world.store_due();
    ASSERT_TRUE(world.store.save_run(kId, AutomationRun{.session_id = "kept-until-change"}));
    world.script.duration.reset();
    world.script.ends_on = TurnScript::EndsOn::GracefulStop;
    auto processes = std::make_shared<app::ProcessState>();
    agents::CodexTurns codex;
    std::promise<void> started;
    // Signals that the turn is in progress. Without the wait below, the account change could come
    // before the run had claimed its slot and find nothing to stop. A promise can be set only
    // once, which is enough for the single turn here.
    world.script.during = [&started] { started.set_value(); };
    auto turn = std::async(std::launch::async, [&world] { return world.run(world.input()); });
    started.get_future().wait();

    agents::AccountChange change{.runtime = world.runtime,
                                 .gate = world.gate,
                                 .processes = *processes,
                                 .automations = *world.automations,
                                 .codex = codex};
    auto changed = app_test::run_task(world.runtime, agents::account_change(change));
    ASSERT_TRUE(changed) << changed.error();
    // The run ends with the same error as after an ordinary stop request, although it was the
    // account change that stopped it.
    EXPECT_EQ(error_of(turn.get()), automations::kRunStopped);

    EXPECT_FALSE(world.store.definition(kId).value().enabled);
    auto run = world.store.load_run(kId).value();
    EXPECT_EQ(run.last_output, automations::kRunStopped);
    // The session belonged to the previous account, so it must be gone even though the stopped run
    // saved its outcome to the same file.
    EXPECT_EQ(run.session_id, std::nullopt);
    EXPECT_FALSE(app_test::run_task(world.runtime, world.automations->has_active_runs()));
}

// Two automations due together, twenty times: the checks of one never refuse the other's turn.
TEST(ScheduledRun, TwoRunsStartedTogetherNeverRefuseEachOthersTurn) {
    RunWorld world;
    ASSERT_TRUE(world.store.save_definitions({definition(), definition(kId2)}));
    // Atomic because the two turns may run `during` at the same time on the two task threads.
    std::atomic<int> refused{0};
    world.script.during = [&world, &refused] {
        // What the turn runner does first.
        if (!world.gate.try_share())
            ++refused;
    };
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        char now[32];
        // Each round is set one day later, from 2026-06-01 to 2026-06-20, because a start moves
        // the next run on and the same time would be refused as no longer due.
        std::snprintf(now, sizeof now, "2026-06-%02dT12:00:00Z", round);
        world.clock.set(now);
        auto first = world.input("a-" + std::to_string(round));
        auto second = world.input("b-" + std::to_string(round));
        // input() gives kId for both ids, so the second run needs its own, or the two would
        // compete for one chat and one automation.
        second.conversation_id = std::string(kId2);
        second.automation_id = std::string(kId2);
        auto a = std::async(std::launch::async, [&world, first] { return world.run(first); });
        auto b = std::async(std::launch::async, [&world, second] { return world.run(second); });
        EXPECT_EQ(error_of(a.get()), "");
        EXPECT_EQ(error_of(b.get()), "");
    }
    EXPECT_EQ(refused.load(), 0);
    // Two turns in each of 20 rounds: no run was refused before it reached its turn.
    EXPECT_EQ(world.inputs.size(), 40u);
}

// The other tests run with shortened limits, so the defaults are pinned here. A graceful and a
// forced stop take at most 3 + 5 = 8 seconds together, which fits within the 10 seconds of
// kStopWait.
TEST(ScheduledRun, RealLimitsAndConstants) {
    const automations::RunLimits limits;
    EXPECT_EQ(limits.turn, std::chrono::seconds(600));
    EXPECT_EQ(limits.graceful_stop, std::chrono::seconds(3));
    EXPECT_EQ(limits.forced_stop, std::chrono::seconds(5));
    EXPECT_EQ(automations::kStopWait, std::chrono::seconds(10));
    EXPECT_EQ(automations::kMaxRunsInFlight, 2u);
    EXPECT_EQ(automations::kCaptureAllowance, 128'000u);
}

} // namespace
