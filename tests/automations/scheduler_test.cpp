/*
 * Checks how due automations are found and announced, on real store files. plan_tick turns the
 * store and a time into the due ids and a flag for whether anything is still scheduled; the loop
 * first recovers interrupted runs, then repeats that plan and reports it through callbacks.
 * Several tests write run files as raw text, because save_run could not produce the malformed
 * ones. The store's full listing serves as the reference for the faster reading of the tick.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "automation_fixture.h"
#include "automations/run_outcome.h"
#include "automations/scheduler.h"
#include "run_world.h"

namespace {

using namespace automations_test;
using namespace std::chrono_literals;

TEST(SchedulerTick, AnnouncesEnabledDueAutomationsInCreationOrder) {
    StoreWorld world;
    // An empty store is a valid plan with nothing scheduled, not a failure.
    EXPECT_EQ(automations::plan_tick(world.store, at("2026-06-01T12:00:00Z"))->scheduled, false);

    // Saved before `earlier` but created a day after it, so the expected order can come only from
    // the creation time and not from the position in the file.
    auto later = definition(kId);
    later.created_at = "2026-01-02T00:00:00Z";
    auto earlier = definition(kId2);
    earlier.created_at = "2026-01-01T00:00:00Z";
    auto paused = definition("8b3e4d9a-0c6f-4e5a-9d3c-4f5a6b7c8d9e");
    paused.enabled = false;
    // Its single time has passed and a run is recorded one second after it, so it is finished and
    // no longer counts as scheduled.
    auto once_ran = definition("9c4f5e0b-1d7a-4f6b-8e4d-5a6b7c8d9e0f");
    once_ran.cron = "@once:2026-01-05T00:00:00Z";
    // Its time equals the time of the tick, which shows that the limit is inclusive.
    auto exact = definition("0d5a6f1c-2e8b-4a7c-9f5e-6b7c8d9e0f1a");
    exact.cron = "@once:2026-06-01T12:00:00Z";
    exact.created_at = "2026-01-03T00:00:00Z";
    ASSERT_TRUE(world.store.save_definitions({later, earlier, paused, once_ran, exact}));
    ASSERT_TRUE(world.store.save_run(once_ran.id, AutomationRun{.last_run = "2026-01-05T00:00:01Z"}));

    auto plan = automations::plan_tick(world.store, at("2026-06-01T12:00:00Z"));
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->scheduled);
    EXPECT_EQ(plan->due, (std::vector<std::string>{std::string(kId2), std::string(kId), exact.id}));
    // One nanosecond earlier the exact one-time automation is not due yet.
    plan = automations::plan_tick(world.store, at("2026-06-01T11:59:59.999999999Z"));
    EXPECT_EQ(plan->due, (std::vector<std::string>{std::string(kId2), std::string(kId)}));

    // Only disabled or finished automations: nothing scheduled.
    ASSERT_TRUE(world.store.save_definitions({paused, once_ran}));
    plan = automations::plan_tick(world.store, at("2026-06-01T12:00:00Z"));
    EXPECT_FALSE(plan->scheduled);
    EXPECT_TRUE(plan->due.empty());

    // Unreadable definitions must fail the tick. An empty plan would look like having nothing
    // scheduled.
    world.write_definitions("[");
    EXPECT_FALSE(automations::plan_tick(world.store, at("2026-06-01T12:00:00Z")));
}

// The tick reads run files through a quick reader that must agree with the full reading on every text:
// the same failure or the same last run, so the same plan as the page's records give.
TEST(SchedulerTick, QuickRunReadingAgreesWithTheFullReading) {
    const std::string record =
        R"({"turnId":"t","at":"2026-05-01T00:00:00Z","status":"success","output":"o"})";
    // The loop treats every text alike and asks only that the readers agree, so the two groups are
    // a guide for the reader. Texts with raw bytes, such as the byte order mark or broken UTF-8,
    // are ordinary literals because raw strings do not process escapes.
    const std::string texts[] = {
        // Accepted shapes.
        R"({"recentRuns":[]})",
        "null",
        " \n\t{ \"sessionId\" : null , \"lastRun\" : \"2026-05-31T12:00:00Z\" , \"recentRuns\" : [ ] } \r\n",
        R"({"sessionId":"s","lastRun":"2026-05-31T12:00:00+02:00","lastStatus":"success","lastOutput":"a \"b\" \\ \n caf\u00e9","recentRuns":[)" +
            record + "," + record + "]}",
        R"({"recentRuns":[{"turnId":null,"at":"x","status":"s","output":null}],"lastRun":null})",
        R"({"lastRun":"2026-05-31T12:00:00Z","recentRuns":[{"at":"","status":""}]})",
        R"({"lastRun":"","recentRuns":[]})",
        R"({"lastRun":"not a time","recentRuns":[]})",
        R"({"lastRun":"2026-05-31T12:00:00\/","recentRuns":[]})",
        R"({"lastRun":"\u0032026-05-31T12:00:00Z","recentRuns":[]})",
        R"({"last\u0052un":"2026-05-31T12:00:00Z","recentRuns":[]})",
        "\xEF\xBB\xBF{\"recentRuns\":[]}",
        R"({"lastOutput":"\ud83d\ude00","recentRuns":[]})",
        // Refused by the full reading.
        R"({})",
        R"({"recentRuns":null})",
        R"({"recentRuns":{}})",
        R"({"recentRuns":[],"extra":1})",
        R"({"recentRuns":[],"recentRuns":[]})",
        R"({"lastRun":"a","lastRun":"b","recentRuns":[]})",
        R"({"lastRun":1,"recentRuns":[]})",
        R"({"lastRun":true,"recentRuns":[]})",
        R"({"lastRun":"a","lastStatus":"running","recentRuns":[],"runningTurnId":"turn-1"})",
        R"({"recentRuns":[],"runningTurnId":1})",
        R"({"recentRuns":[{"at":"x"}]})",
        R"({"recentRuns":[{"at":null,"status":"s"}]})",
        R"({"recentRuns":[{"at":"x","status":"s","extra":null}]})",
        R"({"recentRuns":[{"at":"x","status":"s","at":"y"}]})",
        R"({"recentRuns":[{"at":"x","status":1}]})",
        R"({"recentRuns":[1]})",
        R"({"recentRuns":[null]})",
        R"({"recentRuns":[],})",
        R"({"recentRuns":[] )",
        R"({"recentRuns":[]} x)",
        R"([])",
        R"("text")",
        "nul",
        "{\"lastRun\":\"a\tb\",\"recentRuns\":[]}",
        R"({"lastRun":"\x","recentRuns":[]})",
        R"({"lastOutput":"\ud83d","recentRuns":[]})",
        "{\"lastOutput\":\"\xFF\",\"recentRuns\":[]}",
        "{\"lastOutput\":\"\xED\xA0\x80\",\"recentRuns\":[]}",
        "{\"lastOutput\":\"\xC0\x80\",\"recentRuns\":[]}",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        StoreWorld world;
        auto def = definition(kId);
        // With an hourly schedule the next run follows closely from the last one, so a wrongly
        // read lastRun shows up in nextRun.
        def.cron = "0 * * * *";
        ASSERT_TRUE(world.store.save_definitions({def}));
        // Written directly, past save_run, so that the file holds exactly this text.
        app_test::write_file(world.run_path(kId), text);

        const auto full = world.store.load_run(kId);
        const auto records = world.store.list();
        const auto entries = world.store.tick_entries();
        ASSERT_EQ(entries.has_value(), records.has_value());
        ASSERT_EQ(full.has_value(), records.has_value());
        // On a refused text the error messages must be equal too, so that the tick reports the
        // same problem as the page.
        if (!records) {
            EXPECT_EQ(entries.error(), records.error());
            continue;
        }
        ASSERT_EQ(entries->size(), 1u);
        EXPECT_EQ((*entries)[0].id, (*records)[0]["id"]);
        // A missing next run is an empty optional in one reading and a JSON null in the other;
        // both become "none" to be compared.
        EXPECT_EQ((*entries)[0].next_run.value_or("none"), (*records)[0]["nextRun"].is_string()
                                                               ? (*records)[0]["nextRun"].get<std::string>()
                                                               : "none");
        // The quick reader may give no answer, and then there is nothing to compare. When it does
        // answer, the value must be that of the full reading.
        if (const auto quick = automations::quick_last_run(text)) {
            EXPECT_EQ(*quick, full->last_run);
        }
    }
}

// Run files read on several threads still fail the tick with the first failure in the definitions' order.
TEST(SchedulerTick, ManyRunFilesGiveTheFirstFailureOfTheListing) {
    StoreWorld world;
    std::vector<AutomationDef> defs;
    for (int i = 0; i < 200; ++i) {
        char id[40];
        // The number fills the last group of the id: 40 gives
        // 00000000-0000-4000-8000-000000000040. That is 36 characters and the end mark, which fits
        // the buffer.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        defs.push_back(definition(id));
        ASSERT_TRUE(world.store.save_run(id, AutomationRun{.last_run = "2026-05-31T08:00:00Z"}));
    }
    ASSERT_TRUE(world.store.save_definitions(defs));
    auto plan = automations::plan_tick(world.store, at("2026-06-01T12:00:00Z"));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->due.size(), 200u);

    // The two files fail in different ways, and the later one is broken first. The error must name
    // number 40, whichever file a thread happens to finish first.
    app_test::write_file(world.run_path(defs[150].id), "{broken");
    app_test::write_file(world.run_path(defs[40].id), R"({"recentRuns":[],"extra":1})");
    const auto entries = world.store.tick_entries();
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error(), error_of(world.store.list()));
    EXPECT_NE(entries.error().find(defs[40].id), std::string::npos);
}

TEST(SchedulerRecovery, MarksRunsLeftRunningAsInterruptedUntilTheFirstFailure) {
    StoreWorld world;
    const std::string third = "8b3e4d9a-0c6f-4e5a-9d3c-4f5a6b7c8d9e";
    ASSERT_TRUE(world.store.save_definitions({definition(kId), definition(kId2), definition(third)}));
    ASSERT_TRUE(world.store.save_run(kId, AutomationRun{.last_run = "2026-01-01T00:00:00Z",
                                                        .last_status = "running",
                                                        .running_turn_id = "turn-1"}));
    // Stands between the two running automations, so the recovery has to stop here and leave the
    // third as it was.
    app_test::write_file(world.run_path(kId2), "{broken");
    ASSERT_TRUE(world.store.save_run(third, AutomationRun{.last_status = "running"}));
    // The recovery stamps the interrupted run with the store's clock, which is why the record
    // below carries this time and not the last run's.
    world.clock.set("2026-02-01T00:00:00Z");

    automations::recover_interrupted_runs(world.store);

    auto run = world.store.load_run(kId).value();
    EXPECT_EQ(run.last_status, "error");
    EXPECT_EQ(run.last_output, automations::kInterrupted);
    ASSERT_EQ(run.recent_runs.size(), 1u);
    // The turn id moves from running_turn_id into the record, and the field is then cleared.
    EXPECT_EQ(run.recent_runs[0].turn_id, "turn-1");
    EXPECT_EQ(run.recent_runs[0].at, "2026-02-01T00:00:00+00:00");
    EXPECT_EQ(run.running_turn_id, std::nullopt);
    EXPECT_EQ(world.store.load_run(third).value().last_status, "running"); // after the failure

    // A malformed definitions file leaves every run untouched.
    StoreWorld broken;
    ASSERT_TRUE(broken.store.save_run(kId, AutomationRun{.last_status = "running"}));
    broken.write_definitions("{");
    automations::recover_interrupted_runs(broken.store);
    EXPECT_EQ(broken.store.load_run(kId).value().last_status, "running");
}

TEST(SchedulerLoop, RecoversFirstThenTicksAtOnceAndEveryPeriod) {
    StoreWorld world;
    auto once = definition(kId2);
    // Nothing in this test ever runs it, so it stays due and is announced again at every tick.
    once.cron = "@once:2026-03-01T00:00:00Z";
    ASSERT_TRUE(world.store.save_definitions({definition(kId), once}));
    ASSERT_TRUE(world.store.save_run(
        kId, AutomationRun{.last_run = "2026-01-01T00:00:00Z", .last_status = "running"}));

    // The callbacks run on a runtime thread while the test waits, so `seen` is used under this
    // mutex until the runtime has stopped.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;
    auto note = [&](std::string line) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(line));
        changed.notify_all();
    };
    // Declared after the mutex, the condition and `seen`, so it is destroyed before them if an
    // assertion returns early. The callbacks hold references to all three.
    core::Runtime runtime{core::Runtime::Options{.task_threads = 1, .blocking_threads = 1}};
    runtime.spawn(automations::scheduler_loop({
        .runtime = runtime,
        .store = std::make_shared<automations::AutomationStore>(world.options()),
        .emit =
            [&](std::string_view name, const core::json::OrderedJson& payload) {
                note(std::string(name) + " " + core::json::dump(payload));
            },
        .set_residency = [&](bool scheduled) { note(scheduled ? "residency on" : "residency off"); },
        .period = 50ms,
    }));
    {
        std::unique_lock lock(mutex);
        // Four lines are two ticks of two lines each. The 10 seconds are only an upper limit; with
        // a period of 50 ms the wait normally ends much sooner.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return seen.size() >= 4; }));
    }
    // After the stop no callback can add a line, so `seen` is read below without the lock.
    runtime.stop();
    // The interrupted run was recorded before the first tick, which moved its next run on.
    EXPECT_EQ(world.store.load_run(kId).value().last_output, automations::kInterrupted);
    const std::string due = "automation-event {\"id\":\"" + std::string(kId2) + "\",\"status\":\"due\"}";
    // Only the first four lines are compared, since more ticks may have passed before the stop.
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
              (std::vector<std::string>{"residency on", due, "residency on", due}));
}

// The loop test passes its own short period, so the real one is pinned here.
TEST(SchedulerLoop, ThePeriodIsThirtySeconds) {
    EXPECT_EQ(automations::kSchedulerPeriod, std::chrono::seconds(30));
}

} // namespace

namespace {

// The claim is remembered by the Automations object, so a second start that shares it is turned
// away.
TEST(SchedulerStart, OnlyTheFirstStartOfAProcessRunsAScheduler) {
    automations_test::RunWorld world;
    EXPECT_TRUE(world.automations->claim_scheduler_start());
    EXPECT_FALSE(world.automations->claim_scheduler_start());
}

} // namespace
