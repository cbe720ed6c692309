/*
 * Checks saving and deleting automations by running the two commands to their end and looking at
 * the returned JSON, the error text and the files they leave. Each test builds a Commands world,
 * sets its clock or account where that matters, and saves an input made by new_input. Edits start
 * from the JSON of an earlier answer, which edit_of turns back into an input, so a test changes
 * only the fields it is about. Tests that loop over cases build a new world for each, because an
 * automation left by one case would hold the conversation the next one asks for.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "automations/automation_commands.h"
#include "core/ids.h"
#include "run_world.h"

namespace {

using namespace automations_test;
using automations::SaveAutomationInput;

// The empty id asks for a new automation. The blanks around the name and the prompt are there to
// be trimmed: "  Daily check " comes back as "Daily check". As the input names kConversation, a
// second new automation in the same world is refused unless one of the two leaves the conversation
// out.
SaveAutomationInput new_input() {
    return {.id = "",
            .conversation_id = std::string(kConversation),
            .name = "  Daily check ",
            .prompt = " Check the balance\n",
            .backend = "claude",
            .model = std::nullopt,
            .effort = "low",
            .cron = "0 9 * * *",
            .enabled = true,
            .notify = true,
            .created_at = ""};
}

// The page's save of an automation as it was returned.
SaveAutomationInput edit_of(const core::json::OrderedJson& saved) {
    core::json::Json input = core::json::Json::object();
    // Only these keys go back; the answer holds others too, such as nextRun and sessionId, which
    // are not part of a save input. Dumping and parsing each value turns the ordered JSON type
    // into the plain one that read_save_input takes.
    for (const char* key : {"id", "conversationId", "name", "prompt", "backend", "model", "effort", "cron",
                            "enabled", "notify", "createdAt"})
        input[key] = core::json::Json::parse(saved.at(key).dump());
    return automations::read_save_input(input).value();
}

class Commands : public RunWorld {
  public:
    // Returns once the task has finished, so a test can read the result and the files straight
    // away.
    core::Result<core::json::OrderedJson> save(SaveAutomationInput input) {
        return app_test::run_task(runtime, automations::save_automation(*automations, std::move(input)));
    }
    core::Result<void> remove(std::string id) {
        return app_test::run_task(runtime, automations::delete_automation(*automations, std::move(id)));
    }
};

TEST(SaveAutomation, CreatesAndEditsUnderItsRules) {
    Commands world;
    // Noon is past the 09:00 of the schedule, so the next run below falls on the following day, 2
    // June.
    world.clock.set("2026-06-01T12:00:00Z");
    auto saved = world.save(new_input()).value();
    EXPECT_EQ(saved["name"], "Daily check");
    EXPECT_EQ(saved["prompt"], "Check the balance");
    EXPECT_EQ(saved["brisalClientId"], "client-1");
    EXPECT_EQ(saved["createdAt"], "2026-06-01T12:00:00+00:00");
    EXPECT_EQ(saved["nextRun"], "2026-06-02T09:00:00+00:00");
    const std::string id = saved["id"];
    EXPECT_TRUE(core::ids::is_uuid(id));
    EXPECT_FALSE(fs::exists(world.run_path(id))); // a new automation writes no run file

    // An edit that leaves out the conversation keeps it; its own conversation is no conflict.
    auto edit = edit_of(saved);
    edit.conversation_id.reset();
    edit.name = "Renamed";
    auto edited = world.save(edit).value();
    EXPECT_EQ(edited["conversationId"], kConversation);
    EXPECT_EQ(edited["createdAt"], "2026-06-01T12:00:00+00:00");

    // A second automation may not take the same conversation.
    EXPECT_EQ(error_of(world.save(new_input())), automations::kConversationTaken);
    // An id that is not stored.
    auto gone = new_input();
    // This input also asks for the conversation already taken, yet the answer is about the id: the
    // missing automation is reported ahead of the conflict.
    gone.id = std::string(kId2);
    EXPECT_EQ(error_of(world.save(gone)), automations::kNoLongerExists);
    // A rule broken.
    auto bad = new_input();
    // Without a conversation there is no conflict left to report, so the refusal can only come
    // from the effort.
    bad.conversation_id.reset();
    bad.effort = "max";
    EXPECT_EQ(error_of(world.save(bad)), "automation effort must be low, medium, or high");
}

TEST(SaveAutomation, CreationTimeIsWrittenWithItsOffsetAndAStoredOneIsKept) {
    struct Case {
        std::string now;
        std::string created;
    };
    // The time is turned into UTC and its fraction is written with three or six digits as needed:
    // .25 becomes .250, .000001 stays as it is, and 14:00 at +02:00 becomes 12:00.
    const Case cases[] = {
        {"2026-06-01T12:00:00Z", "2026-06-01T12:00:00+00:00"},
        {"2026-06-01T12:00:00.25Z", "2026-06-01T12:00:00.250+00:00"},
        {"2026-06-01T14:00:00.000001+02:00", "2026-06-01T12:00:00.000001+00:00"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.now);
        Commands world;
        world.clock.set(row.now);
        EXPECT_EQ(world.save(new_input()).value()["createdAt"], row.created);
    }
    // A definition stored with "Z" keeps its text when edited.
    Commands world;
    world.store_due();
    auto edit = edit_of(world.automations->store().list().value().at(0));
    edit.name = "Renamed";
    EXPECT_EQ(world.save(edit).value()["createdAt"], "2026-01-01T00:00:00.000Z");
}

TEST(SaveAutomation, BindsTheAccountOnlyWhenEnabled) {
    Commands world;
    auto paused = new_input();
    paused.enabled = false;
    // Saving a paused automation needs no account, so it succeeds here and stores a null client
    // id. Enabling the same automation does need one and fails with the read error.
    world.client.reset(); // the configuration file cannot be read
    auto saved = world.save(paused).value();
    EXPECT_TRUE(saved["brisalClientId"].is_null());

    auto enable = edit_of(saved);
    enable.enabled = true;
    // Kept to show that a refused save leaves the definitions file as it was, byte for byte.
    const std::string before = app_test::read_file(world.definitions_path());
    EXPECT_EQ(error_of(world.save(enable)), "read Brisal config: No such file or directory (os error 2)");
    EXPECT_EQ(app_test::read_file(world.definitions_path()), before);

    // Re-enabling under another account clears the session of an automation without a conversation.
    auto own = new_input();
    // The paused automation above already holds kConversation, and an edit treats the session
    // differently when there is a conversation, so this one goes without.
    own.conversation_id.reset();
    world.client = "client-1";
    auto first = world.save(own).value();
    const std::string id = first["id"];
    // The session is put into the store by hand, since saving a definition does not start a run.
    // The edit below sends back the same values; only the account read at that save differs,
    // client-1 then client-2, and that alone clears "s-1".
    ASSERT_TRUE(world.store.save_run(id, AutomationRun{.session_id = "s-1"}));
    world.client = "client-2";
    auto again = world.save(edit_of(first)).value();
    EXPECT_EQ(again["brisalClientId"], "client-2");
    EXPECT_TRUE(again["sessionId"].is_null());
}

struct OnceCase {
    std::string_view label;
    std::string cron;
    bool accepted;
};

TEST(SaveAutomation, ANewOneTimeDateLiesWithinTheComingYear) {
    // Counted from 2026-06-01T12:00:00Z, where the test clock starts. The lower end is open, so
    // the present moment is refused; the upper end is closed, so exactly 366 days,
    // 2027-06-02T12:00:00Z, is still accepted.
    const std::vector<OnceCase> cases = {
        {"now", "@once:2026-06-01T12:00:00Z", false},
        {"a second ahead", "@once:2026-06-01T12:00:01Z", true},
        {"366 days ahead", "@once:2027-06-02T12:00:00Z", true},
        {"a second later", "@once:2027-06-02T12:00:01Z", false},
    };
    for (const auto& c : cases) {
        Commands world;
        auto input = new_input();
        input.cron = c.cron;
        auto saved = world.save(input);
        EXPECT_EQ(saved.has_value(), c.accepted) << c.label << ": " << error_of(saved);
        if (c.accepted)
            EXPECT_EQ((*saved)["nextRun"], automations::format_utc(automations_test::at(c.cron.substr(6))));
        else
            EXPECT_EQ(error_of(saved), automations::kFutureWithinYear) << c.label;
    }
    // The same one-time text saved again after its date passed is kept; a change to it restarts the run.
    Commands world;
    // The steps from here on build on one another: the stored run and the moved clock make the
    // date both used and past, and each later edit starts from the answer held in saved.
    auto once = new_input();
    once.cron = "@once:2026-06-02T12:00:00Z";
    auto saved = world.save(once).value();
    const std::string id = saved["id"];
    ASSERT_TRUE(world.store.save_run(
        id, AutomationRun{.last_run = "2026-06-02T12:00:01Z", .last_status = "success"}));
    world.clock.set("2026-07-01T00:00:00Z");
    // The date is now a month behind the clock and would be refused as a new one. It passes
    // because the schedule text equals the stored one, even though another field, notify, has
    // changed.
    auto same = edit_of(saved);
    same.notify = false;
    EXPECT_TRUE(world.save(same));
    auto recurring = edit_of(saved);
    recurring.cron = "0 9 * * *";
    saved = world.save(recurring).value();
    EXPECT_EQ(saved["lastStatus"], "success");
    // Going from one-time to recurring kept the last status; going on to a new one-time date
    // clears it together with the last run. A one-time automation with a last run has no next run,
    // so the new date could not come due otherwise.
    auto new_date = edit_of(saved);
    new_date.cron = "@once:2026-07-02T00:00:00Z";
    saved = world.save(new_date).value();
    EXPECT_TRUE(saved["lastRun"].is_null());
    EXPECT_TRUE(saved["lastStatus"].is_null());
    EXPECT_EQ(saved["nextRun"], "2026-07-02T00:00:00+00:00");
}

TEST(SaveAutomation, KeepsAtMostOneHundredAutomations) {
    Commands world;
    std::vector<AutomationDef> defs;
    // The counter fills the last twelve digits, so i = 5 gives
    // 00000000-0000-4000-8000-000000000005: valid, distinct ids of 36 characters, which fit the
    // buffer with their ending null.
    for (int i = 0; i < 100; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        defs.push_back(definition(id));
    }
    ASSERT_TRUE(world.store.save_definitions(defs));
    auto input = new_input();
    EXPECT_EQ(error_of(world.save(input)), automations::kTooManyAutomations);
    auto edit = new_input();
    // The limit holds back additions only; an automation already in the full list can still be
    // edited.
    edit.id = defs[5].id;
    EXPECT_TRUE(world.save(edit));
    EXPECT_EQ(world.store.definitions().value()[5].name, "Daily check");
}

TEST(SaveAutomation, AnEmptyIdAlwaysAddsEvenWhenTheFileHoldsOne) {
    Commands world;
    // The stored definition has the same empty id as the input. Were the two matched by id, the
    // save would become an edit and overwrite it; instead the list grows to two and the first
    // entry keeps its conversation.
    auto blank = definition("");
    blank.conversation_id = std::string(kConversation);
    ASSERT_TRUE(world.store.save_definitions({blank}));
    auto input = new_input();
    input.conversation_id.reset();
    auto saved = world.save(input);
    ASSERT_TRUE(saved) << saved.error();
    auto defs = world.store.definitions().value();
    ASSERT_EQ(defs.size(), 2u);
    EXPECT_EQ(defs[0].id, "");
    EXPECT_EQ(defs[0].conversation_id, kConversation);
}

TEST(SaveAndDelete, AnAutomationInFlightMayOnlyBePausedAndIsStoppedBeforeDeletion) {
    Commands world;
    auto def = definition();
    ASSERT_TRUE(world.store.save_definitions({def}));
    // Holding the slot is what makes the automation count as in flight; no real run is started.
    auto slot = world.automations->in_flight().claim(std::string(kId)).value();

    // Each field repeats the stored definition except enabled. Changing the name as well is enough
    // to have the save refused until the run ends.
    SaveAutomationInput pause{.id = def.id,
                              .conversation_id = def.conversation_id,
                              .name = def.name,
                              .prompt = def.prompt,
                              .backend = def.backend,
                              .model = def.model,
                              .effort = def.effort,
                              .cron = def.cron,
                              .enabled = false,
                              .notify = def.notify,
                              .created_at = def.created_at};
    auto renamed = pause;
    renamed.name = "Other";
    EXPECT_EQ(error_of(world.save(renamed)), automations::kWaitForRun);
    auto paused = world.save(pause);
    ASSERT_TRUE(paused) << paused.error();
    EXPECT_FALSE((*paused)["enabled"].get<bool>());
    EXPECT_TRUE(world.automations->in_flight().contains(kId)); // the pause does not stop the run

    // Plays the part of the run: it waits for the stop signal and then gives up the slot. The
    // signal has to come from remove on the main thread, and if it never came, join would not
    // return.
    std::thread run([&] {
        while (!slot->stop_signal().is_set())
            std::this_thread::sleep_for(1ms);
        slot.reset();
    });
    // Gives the automation a run file, so that its absence after the deletion means something.
    ASSERT_TRUE(world.store.save_run(kId, AutomationRun{}));
    EXPECT_TRUE(world.remove(std::string(kId)));
    run.join();
    EXPECT_TRUE(world.store.definitions().value().empty());
    EXPECT_FALSE(fs::exists(world.run_path(kId)));

    // A UUID no automation has: the definitions are rewritten unchanged.
    EXPECT_TRUE(world.remove(std::string(kId2)));
    EXPECT_EQ(app_test::read_file(world.definitions_path()), "[]");
    EXPECT_EQ(error_of(world.remove("../x")), "automation id is invalid");
}

} // namespace
