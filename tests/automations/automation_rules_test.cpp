/*
 * Checks the rules that need no store: which definitions are valid, when an automation runs next,
 * which save counts as a mere pause, and what an edit does to the recorded run. Most tests are
 * tables whose rows change one thing in the valid sample from the fixture and name the expected
 * outcome, so a failing row points at a single rule. The functions under test work on plain
 * records, and where time matters they take it from a test clock, so no files are touched.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "automation_fixture.h"
#include "automations/automation_rules.h"

namespace {

using namespace automations_test;
namespace store = automations::automation_store;

struct RuleCase {
    std::string_view label;
    std::function<void(AutomationDef&)> change;
    std::string_view error; // empty: valid
};

TEST(DefinitionRules, ApplyInOrderWithTheirTexts) {
    // Two bytes per letter, which tells the two ways of counting apart: 120 letters are 240 bytes
    // and still make a valid name, so names are measured in characters while prompts are measured
    // in bytes.
    auto letters = [](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i)
            out += "\xc3\xa9"; // é
        return out;
    };
    const std::vector<RuleCase> cases = {
        {"valid", [](AutomationDef&) {}, ""},
        {"empty id stands for a new automation", [](AutomationDef& d) { d.id = ""; }, ""},
        {"braced id", [](AutomationDef& d) { d.id = "{" + std::string(kId) + "}"; }, ""},
        {"bad conversation first",
         [](AutomationDef& d) {
             // Two fields are broken at once, and the error names the conversation. That fixes the
             // order of the checks, which decides the text shown when several rules are broken.
             d.conversation_id = "x";
             d.backend = "gpt";
         },
         "Invalid scheduled conversation"},
        {"bad id", [](AutomationDef& d) { d.id = "abc"; }, "automation id is invalid"},
        {"backend case", [](AutomationDef& d) { d.backend = "Claude"; },
         "automation backend is not supported"},
        {"name of 120 two-byte letters", [&](AutomationDef& d) { d.name = letters(120); }, ""},
        {"name of 121", [&](AutomationDef& d) { d.name = letters(121); },
         "automation name must be 1-120 characters"},
        {"blank name", [](AutomationDef& d) { d.name = " \t "; }, "automation name must be 1-120 characters"},
        {"prompt of 100000 bytes with blanks",
         [](AutomationDef& d) { d.prompt = "  " + std::string(100000, 'p') + "\n"; }, ""},
        {"prompt of 100001 bytes", [](AutomationDef& d) { d.prompt = std::string(100001, 'p'); },
         "automation instructions must be 1-100000 bytes"},
        {"blank prompt", [](AutomationDef& d) { d.prompt = "\n"; },
         "automation instructions must be 1-100000 bytes"},
        {"schedule of 101 bytes", [](AutomationDef& d) { d.cron = "0 9 * * *" + std::string(91, ' ') + "*"; },
         "automation schedule is too long"},
        {"schedule of 100 bytes with blanks around",
         [](AutomationDef& d) { d.cron = "  0 9 * * *" + std::string(90, ' ') + "*  "; }, ""},
        {"once", [](AutomationDef& d) { d.cron = "@once:2030-01-01T09:00:00Z"; }, ""},
        {"once with a blank", [](AutomationDef& d) { d.cron = "@once: 2030-01-01T09:00:00Z"; },
         "one-time automation date is invalid"},
        {"once with a date alone", [](AutomationDef& d) { d.cron = "@once:2030-01-01"; },
         "one-time automation date is invalid"},
        {"once in capitals", [](AutomationDef& d) { d.cron = "@ONCE:2030-01-01T09:00:00Z"; },
         "invalid schedule: expected 6 or 7 fields (second minute hour day-of-month month day-of-week "
         "[year]), "
         "found 2"},
        {"monitor", [](AutomationDef& d) { d.cron = "@monitor:*/15 * * * *"; }, ""},
        {"monitor with a blank", [](AutomationDef& d) { d.cron = "@monitor: */15 * * * *"; }, ""},
        {"monitor alone", [](AutomationDef& d) { d.cron = "@monitor:"; },
         "invalid schedule: expected 6 or 7 fields (second minute hour day-of-month month day-of-week "
         "[year]), "
         "found 1"},
        {"blank before monitor", [](AutomationDef& d) { d.cron = " @monitor:*/15 * * * *"; },
         "invalid schedule: invalid value in the minute field"},
        {"four fields", [](AutomationDef& d) { d.cron = "* * * *"; },
         "invalid schedule: expected 6 or 7 fields (second minute hour day-of-month month day-of-week "
         "[year]), "
         "found 5"},
        {"model with every allowed byte", [](AutomationDef& d) { d.model = " gpt-5.1/x:y_z "; }, ""},
        {"model with a leading hyphen", [](AutomationDef& d) { d.model = "-m"; },
         "automation model id contains unsupported characters"},
        {"model with a blank inside", [](AutomationDef& d) { d.model = "a b"; },
         "automation model id contains unsupported characters"},
        {"empty model", [](AutomationDef& d) { d.model = ""; },
         "automation model id contains unsupported characters"},
        {"model of 101 bytes", [](AutomationDef& d) { d.model = std::string(101, 'm'); },
         "automation model id contains unsupported characters"},
        {"effort", [](AutomationDef& d) { d.effort = "high"; }, ""},
        {"effort in capitals", [](AutomationDef& d) { d.effort = "High"; },
         "automation effort must be low, medium, or high"},
    };
    for (const auto& c : cases) {
        // A new copy for each row, so that a change made by one row cannot reach the next.
        AutomationDef def = definition();
        c.change(def);
        auto valid = store::validate_definition(def);
        if (c.error.empty())
            EXPECT_TRUE(valid) << c.label << ": " << valid.error();
        else
            EXPECT_EQ(error_of(valid), c.error) << c.label;
    }
}

// An expected value of "none" means that there is no next run.
struct NextRunCase {
    std::string_view label;
    std::string_view zone;
    std::string_view cron;
    std::optional<std::string> last_run;
    std::string_view created_at;
    std::string_view expected;
};

TEST(NextRun, CountsFromTheLastRunInTheLocalZone) {
    // Etc/GMT-2 lies two hours ahead of UTC, its sign being reversed by convention. A last run at
    // 08:00 UTC is 10:00 there, past the 09:00 of the schedule, so the next is 09:00 on the
    // following day, or 07:00 UTC. For a one-time date it only matters whether a last run is
    // present: "not a time" still counts as having run, and without one even a date long past is
    // returned as due. A recurring schedule counts from the last run, then from the creation time,
    // then from now, taking the first that can be read.
    const std::vector<NextRunCase> cases = {
        {"once in the past, never run", "UTC", "@once:2020-01-01T09:00:00+02:00", std::nullopt,
         "2026-01-01T00:00:00Z", "2020-01-01T07:00:00+00:00"},
        {"once that ran", "UTC", "@once:2030-01-01T09:00:00Z", "not a time", "2026-01-01T00:00:00Z", "none"},
        {"two hours ahead", "Etc/GMT-2", "0 9 * * *", "2026-05-01T08:00:00Z", "2026-01-01T00:00:00Z",
         "2026-05-02T07:00:00+00:00"},
        {"last run not a time counts from creation", "Etc/GMT-2", "0 9 * * *", "yesterday",
         "2026-05-01T08:00:00Z", "2026-05-02T07:00:00+00:00"},
        {"neither counts from now", "UTC", "0 * * * *", std::nullopt, "bad", "2026-06-01T13:00:00+00:00"},
        {"monitor", "UTC", "@monitor:*/15 * * * *", "2026-06-01T10:01:00Z", "bad",
         "2026-06-01T10:15:00+00:00"},
        {"far back is due once", "UTC", "0 9 * * *", "2020-01-01T10:00:00Z", "bad",
         "2020-01-02T09:00:00+00:00"},
        {"invalid expression", "UTC", "0 9 * *", std::nullopt, "2026-01-01T00:00:00Z", "none"},
    };
    for (const auto& c : cases) {
        // Starts at 2026-06-01T12:00:00Z, which shows only in the row where neither stored time
        // can be read: the hourly schedule then gives 13:00, the first match after now.
        TestClock clock;
        clock.zone = date::locate_zone(c.zone);
        AutomationDef def = definition();
        def.cron = c.cron;
        def.created_at = c.created_at;
        AutomationRun run;
        run.last_run = c.last_run;
        auto next = store::next_run(def, run, clock.source());
        EXPECT_EQ(next ? automations::format_utc(*next) : "none", c.expected) << c.label;
    }
}

TEST(RunningPause, OnlyADisablingSaveOfTheSameDefinition) {
    const AutomationDef stored = definition();
    automations::SaveAutomationInput input{.id = stored.id,
                                           .conversation_id = stored.conversation_id,
                                           .name = stored.name,
                                           .prompt = stored.prompt,
                                           .backend = stored.backend,
                                           .model = stored.model,
                                           .effort = stored.effort,
                                           .cron = stored.cron,
                                           .enabled = false,
                                           .notify = stored.notify,
                                           .created_at = "ignored"};
    // The creation time in the input differs from the stored one and the save still counts as a
    // pause, so that field takes no part in the comparison.
    EXPECT_TRUE(store::is_running_pause(stored, input));
    // This variant and the two below start from the accepted input and change one field, so each
    // refusal has a single cause.
    auto renamed = input;
    renamed.name = "Other";
    EXPECT_FALSE(store::is_running_pause(stored, renamed));
    auto enabled = input;
    enabled.enabled = true;
    EXPECT_FALSE(store::is_running_pause(stored, enabled));
    auto with_model = input;
    with_model.model = "m";
    EXPECT_FALSE(store::is_running_pause(stored, with_model));
}

// The result is what prepare_edited_run returns, and it does not mean that something was cleared:
// a new prompt on an automation with a conversation gives true although the session and the last
// run both stay.
struct EditCase {
    std::string_view label;
    std::function<void(AutomationDef&)> change;
    bool has_conversation;
    bool result;
    bool session_kept;
    // Covers the last status as well, since the two are kept or cleared together.
    bool last_run_kept;
};

TEST(EditedRun, ResetsTheSessionOrTheLastRunAsTheEditAsks) {
    // The session and the last run are reset for different reasons. A new prompt, another account
    // or the change into monitor form drops the session, and the prompt row shows a conversation
    // preventing that. A new one-time date drops the last run and keeps the session, because
    // next_run gives nothing for a one-time automation that has a last run, and the new date would
    // never come due.
    const std::vector<EditCase> cases = {
        {"prompt without conversation", [](AutomationDef& d) { d.prompt = "new"; }, false, true, false, true},
        {"prompt with conversation", [](AutomationDef& d) { d.prompt = "new"; }, true, true, true, true},
        {"account", [](AutomationDef& d) { d.brisal_client_id = "other"; }, false, true, false, true},
        {"into monitor form", [](AutomationDef& d) { d.cron = "@monitor:0 9 * * *"; }, false, true, false,
         true},
        {"new one-time date", [](AutomationDef& d) { d.cron = "@once:2030-01-01T09:00:00Z"; }, false, true,
         true, false},
        {"recurring to recurring", [](AutomationDef& d) { d.cron = "0 10 * * *"; }, false, false, true, true},
        {"name only", [](AutomationDef& d) { d.name = "Renamed"; }, false, false, true, true},
    };
    for (const auto& c : cases) {
        AutomationDef old_def = definition();
        // Set before the copy is made, so both definitions have the conversation and it does not
        // count as part of the edit.
        if (c.has_conversation)
            old_def.conversation_id = std::string(kConversation);
        AutomationDef new_def = old_def;
        c.change(new_def);
        // The session, last run, status and output are all filled in, so that any clearing shows.
        // The output is expected to survive every row.
        AutomationRun run{.session_id = "s",
                          .last_run = "2026-01-01T00:00:00Z",
                          .last_status = "success",
                          .last_output = "out",
                          .recent_runs = {}};
        EXPECT_EQ(store::prepare_edited_run(old_def, new_def, run), c.result) << c.label;
        EXPECT_EQ(run.session_id.has_value(), c.session_kept) << c.label;
        EXPECT_EQ(run.last_run.has_value(), c.last_run_kept) << c.label;
        EXPECT_EQ(run.last_status.has_value(), c.last_run_kept) << c.label;
        EXPECT_EQ(run.last_output, "out") << c.label;
    }
    // The same one-time text saved again keeps its last run.
    AutomationDef once = definition();
    once.cron = "@once:2030-01-01T09:00:00Z";
    AutomationRun run{.session_id = "s", .last_run = "2026-01-01T00:00:00Z", .last_status = "success"};
    // Passing the same definition twice stands for a save that leaves the schedule alone. Clearing
    // the last run here would make the date due again and repeat a run that has already happened.
    EXPECT_FALSE(store::prepare_edited_run(once, once, run));
    EXPECT_TRUE(run.last_run);
}

} // namespace
