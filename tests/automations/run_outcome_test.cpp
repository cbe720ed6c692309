#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation_fixture.h"
#include "automations/run_outcome.h"

namespace {

using namespace automations_test;
using automations::AgentOutput;
using automations::MonitorNotification;

struct StatusCase {
    std::string_view label;
    bool succeeded;
    bool ok;
    std::optional<std::string> error;
    std::string text;
    std::string_view status;
};

TEST(RunOutcome, StatusFromTheTurnAndItsCapture) {
    const std::vector<StatusCase> cases = {
        {"plain", true, true, std::nullopt, "done", "success"},
        {"attention line with blanks", true, true, std::nullopt, "a\r\n  <<attention>> \nb", "attention"},
        {"attention followed by words", true, true, std::nullopt, "<<attention>> please", "success"},
        {"failed turn with the marker", false, false, std::nullopt, "<<attention>>", "error"},
        {"captured error", true, true, "bad", "<<attention>>", "error"},
        {"not ok", true, false, std::nullopt, "x", "error"},
    };
    for (const auto& c : cases) {
        AgentOutput output{.text = c.text, .session_id = std::nullopt, .error = c.error, .ok = c.ok};
        EXPECT_EQ(automations::run_status(c.succeeded, output), c.status) << c.label;
    }
}

struct PresentCase {
    std::string_view label;
    std::string_view cron;
    std::string_view status;
    std::string raw;
    std::string text;
    std::optional<MonitorNotification> notification;
};

TEST(RunOutcome, PresentsTheOutputAndTheMarkerNotification) {
    const std::string long_text(2100, 'a');
    const std::vector<PresentCase> cases = {
        {"markers removed", "@monitor:0 9 * * *", "success",
         "Price up\n<<notify:  BTC | above 100k >>\n<<attention>>", "Price up",
         MonitorNotification{"BTC", "above 100k"}},
        {"no bar: the name is the title", "@monitor:0 9 * * *", "success", "<<notify: just this>>", "",
         MonitorNotification{"Daily check", "just this"}},
        {"empty body stops the search", "@monitor:0 9 * * *", "success",
         "<<notify: T |  >>\n<<notify: U | v>>", "", std::nullopt},
        {"empty title", "@monitor:0 9 * * *", "success", "<<notify: | body>>", "",
         MonitorNotification{"Daily check", "body"}},
        {"marker in a sentence is removed only", "@monitor:0 9 * * *", "success",
         "see <<notify: a | b>> here", "see  here", std::nullopt},
        {"unclosed marker cuts the output", "@monitor:0 9 * * *", "success", "before <<notify: a | b",
         "before", std::nullopt},
        {"not a monitor", "0 9 * * *", "success", "<<notify: a | b>>", "", std::nullopt},
        {"not a success", "@monitor:0 9 * * *", "attention", "x\n<<notify: a | b>>", "x", std::nullopt},
        {"sensitive", "@monitor:0 9 * * *", "success", "token: sk-ant-123\n<<notify: a | b>>",
         std::string(automations::kHiddenDetails), std::nullopt},
        {"collapsed and cut", "@monitor:0 9 * * *", "success",
         "<<notify: " + std::string(100, 't') + " | a \t  b>>", "",
         MonitorNotification{std::string(80, 't'), "a b"}},
        {"marker beyond the shown text", "@monitor:0 9 * * *", "success",
         long_text + "\n<<notify: late | yes>>", std::string(2000, 'a') + "\u2026",
         MonitorNotification{"late", "yes"}},
    };
    for (const auto& c : cases) {
        AutomationDef def = definition();
        def.cron = c.cron;
        auto presented = automations::present_run_output(def, c.status, c.raw);
        EXPECT_EQ(presented.text, c.text) << c.label;
        EXPECT_EQ(presented.notification, c.notification) << c.label;
    }
}

TEST(RunOutcome, NotificationTextCollapsesWhiteSpaceWithoutAnEllipsis) {
    EXPECT_EQ(automations::bounded_notification_text("  a\n\t b\u00a0 c  ", 240), "a b c");
    EXPECT_EQ(automations::bounded_notification_text("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
}

TEST(RunOutcome, NotificationsByStatus) {
    AutomationDef def = definition();
    def.name = std::string(100, 'n'); // not cut
    const MonitorNotification marker{"T", "B"};
    EXPECT_EQ(automations::notification_for_run(def, "success", std::nullopt),
              (MonitorNotification{def.name, std::string(automations::kCompletedBody)}));
    EXPECT_EQ(automations::notification_for_run(def, "attention", marker),
              (MonitorNotification{def.name, std::string(automations::kAttentionBody)}));
    EXPECT_EQ(automations::notification_for_run(def, "error", marker),
              (MonitorNotification{def.name, std::string(automations::kFailedBody)}));
    def.cron = "@monitor:0 9 * * *";
    EXPECT_EQ(automations::notification_for_run(def, "success", std::nullopt), std::nullopt);
    EXPECT_EQ(automations::notification_for_run(def, "success", marker), marker);
    def.notify = false;
    EXPECT_EQ(automations::notification_for_run(def, "error", marker), std::nullopt);
}

TEST(RunOutcome, KeepsTheNewestTenRunsAndMarksInterruptedOnes) {
    AutomationRun run;
    for (int i = 0; i < 11; ++i)
        automations::push_run(run, "success", std::to_string(i), at("2026-01-01T00:00:00Z"));
    ASSERT_EQ(run.recent_runs.size(), 10u);
    EXPECT_EQ(run.recent_runs.front().output, "1");
    EXPECT_EQ(run.recent_runs.back().output, "10");
    EXPECT_EQ(run.last_run, "2026-01-01T00:00:00+00:00");

    for (std::optional<std::string> status :
         {std::optional<std::string>("success"), std::optional<std::string>()}) {
        AutomationRun untouched{.last_status = status};
        EXPECT_FALSE(automations::mark_interrupted_run(untouched, at("2026-02-01T00:00:00Z")));
        EXPECT_EQ(untouched, AutomationRun{.last_status = status});
    }
    // A run left "running": recorded as interrupted, with the turn id it started with when it has one.
    for (std::optional<std::string> turn_id :
         {std::optional<std::string>("turn-7"), std::optional<std::string>()}) {
        AutomationRun running{
            .last_run = "2026-01-01T00:00:00Z", .last_status = "running", .running_turn_id = turn_id};
        ASSERT_TRUE(automations::mark_interrupted_run(running, at("2026-02-01T00:00:00Z")));
        EXPECT_EQ(running.last_status, "error");
        EXPECT_EQ(running.last_output, automations::kInterrupted);
        EXPECT_EQ(running.last_run, "2026-02-01T00:00:00+00:00");
        EXPECT_EQ(running.running_turn_id, std::nullopt);
        ASSERT_EQ(running.recent_runs.size(), 1u);
        EXPECT_EQ(running.recent_runs[0],
                  (automations::AutomationRunRecord{.turn_id = turn_id,
                                                    .at = "2026-02-01T00:00:00+00:00",
                                                    .status = "error",
                                                    .output = std::string(automations::kInterrupted)}));
    }
}

} // namespace
