/*
 * Checks the store against real files: how strictly definitions are read, what is refused, the
 * exact text and permissions of what is written, and how listing, pausing, resetting and removing
 * change the files. Each test gets its own temporary home through StoreWorld. Files are written by
 * hand where the content has to be wrong or oversized, and through the store where its own output
 * is the subject. Definitions live in one file and each run in a file named after its automation's
 * id, which is why several tests end with an id that must not become a path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation_fixture.h"
#include "core/json.h"

namespace {

using namespace automations_test;
using app_test::mode_of;
using app_test::read_file;
using app_test::write_file;

// Leaves out the conversation, client id, model and effort, which may be missing from a stored
// definition. The extra text goes in just before the closing brace and must begin with a comma.
// Building the JSON as text allows forms a JSON object could not hold, such as the same key twice.
std::string definition_text(std::string_view extra = "", std::string_view id = kId,
                            std::string_view created_at = "2026-01-01T00:00:00.000Z") {
    return "{\"id\":\"" + std::string(id) +
           "\",\"name\":\"n\",\"prompt\":\"p\",\"cron\":\"0 9 * * *\",\"backend\":\"claude\","
           "\"enabled\":true,\"notify\":false,\"createdAt\":\"" +
           std::string(created_at) + "\"" + std::string(extra) + "}";
}

struct ReadCase {
    std::string_view label;
    std::string text;
    std::string_view error; // empty: reads
};

TEST(AutomationStore, ReadsDefinitionsStrictly) {
    // An error in the form of the file starts with "parse automations.json: ", while a broken
    // definition rule is reported by its own text alone. In the creation time row only the first
    // of two definitions is bad, and the whole file is refused. A file of blanks reads without
    // error.
    const std::vector<ReadCase> cases = {
        {"blank", " \n\t", ""},
        {"empty list", "[]", ""},
        {"model null", "[" + definition_text(",\"model\":null") + "]", ""},
        {"extra key", "[" + definition_text(",\"extra\":1") + "]",
         "parse automations.json: unknown field `extra`, expected one of `id`, `conversationId`, "
         "`brisalClientId`, `name`, `prompt`, `cron`, `backend`, `model`, `effort`, `enabled`, `notify`, "
         "`createdAt`"},
        {"duplicate key", "[" + definition_text(",\"name\":\"m\"") + "]",
         "parse automations.json: duplicate field `name`"},
        {"enabled as text",
         "[{\"id\":\"\",\"name\":\"n\",\"prompt\":\"p\",\"cron\":\"0 9 * * *\",\"backend\":\"claude\","
         "\"enabled\":\"yes\",\"notify\":false,\"createdAt\":\"x\"}]",
         "parse automations.json: invalid type: string, expected a boolean"},
        {"enabled missing",
         "[{\"id\":\"\",\"name\":\"n\",\"prompt\":\"p\",\"cron\":\"0 9 * * *\",\"backend\":\"claude\","
         "\"notify\":false,\"createdAt\":\"x\"}]",
         "parse automations.json: missing field `enabled`"},
        {"not a list", "{}", "parse automations.json: invalid type: object, expected an array"},
        {"trailing text", "[] x", "parse automations.json: "},
        {"rule broken", "[" + definition_text(",\"effort\":\"max\"") + "]",
         "automation effort must be low, medium, or high"},
        {"creation time", "[" + definition_text("", kId2, "2026-01-01") + "," + definition_text() + "]",
         "automation creation time is invalid"},
        {"invalid UTF-8", "[\"\xff\"]", "read automations.json: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        StoreWorld world;
        world.write_definitions(c.text);
        auto defs = world.store.definitions();
        if (c.error.empty()) {
            EXPECT_TRUE(defs) << c.label << ": " << defs.error();
        } else {
            ASSERT_FALSE(defs) << c.label;
            // Compared by its beginning only, because the row with trailing text leaves the rest
            // of the parser's message open.
            EXPECT_TRUE(defs.error().starts_with(c.error)) << c.label << ": " << defs.error();
        }
    }
}

TEST(AutomationStore, AMissingFileIsEmptyAndPauseAllCreatesIt) {
    StoreWorld world;
    EXPECT_TRUE(world.store.definitions().value().empty());
    EXPECT_TRUE(world.store.list().value().empty());
    // Pausing everything succeeds with nothing to pause and still writes the file, as an empty
    // list.
    ASSERT_TRUE(world.store.pause_all());
    EXPECT_EQ(read_file(world.definitions_path()), "[]");
}

TEST(AutomationStore, RefusesLinksAndFilesBeyondTheLimit) {
    StoreWorld world;
    // The link's target is a valid empty list, so the refusal can only be about the link itself.
    write_file(world.dir.path() / "real.json", "[]");
    fs::create_directories(world.app_home());
    fs::create_symlink(world.dir.path() / "real.json", world.definitions_path());
    EXPECT_EQ(error_of(world.store.definitions()), "automations.json is not a regular file");

    // The real limit: exactly 2 MiB is read, one byte more is refused.
    StoreWorld sized;
    // The brackets take 2 bytes, so limit - 2 blanks fill the file to exactly 2097152 bytes, and
    // limit - 1 blanks go one beyond. Blanks keep the JSON valid, which leaves the size as the
    // only possible cause of an error.
    sized.write_definitions("[]" + std::string(automations::kStoreSizeLimit - 2, ' '));
    EXPECT_TRUE(sized.store.definitions());
    sized.write_definitions("[]" + std::string(automations::kStoreSizeLimit - 1, ' '));
    EXPECT_EQ(error_of(sized.store.definitions()), "automations.json exceeds its size limit");

    // Shares the home of sized but allows 64 bytes, which the 100 letters of output exceed by
    // themselves. The limit is applied before the run file appears, so a refused save leaves none
    // behind.
    automations::AutomationStore small(sized.options(64));
    AutomationRun big{.last_output = std::string(100, 'x')};
    EXPECT_EQ(error_of(small.save_run(kId, big)), "automation state exceeds its size limit");
    EXPECT_FALSE(fs::exists(sized.run_path(kId)));
}

TEST(AutomationStore, WritesRunsPrivatelyInTheirFixedForm) {
    StoreWorld world;
    // With no mask, the modes checked below are exactly those the store asks for. A strict mask in
    // the environment could otherwise hide a file created with wider permissions.
    app_test::ScopedUmask mask(0);
    AutomationRun run{
        .session_id = "s-1",
        .recent_runs = {{.turn_id = std::nullopt, .at = "t", .status = "error", .output = "o"}}};
    ASSERT_TRUE(world.store.save_run(kId, run));
    // Pins the whole text: two-space indent, a fixed key order, absent values written as null and
    // no newline at the end.
    EXPECT_EQ(read_file(world.run_path(kId)), "{\n  \"sessionId\": \"s-1\",\n  \"lastRun\": null,\n  "
                                              "\"lastStatus\": null,\n  \"lastOutput\": null,\n"
                                              "  \"recentRuns\": [\n    {\n      \"turnId\": null,\n      "
                                              "\"at\": \"t\",\n      \"status\": \"error\",\n"
                                              "      \"output\": \"o\"\n    }\n  ]\n}");
    EXPECT_EQ(mode_of(world.run_path(kId)), 0600u);
    EXPECT_EQ(mode_of(world.app_home() / "automation-runs"), 0700u);
    EXPECT_EQ(world.store.load_run(kId).value(), run);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(world.app_home() / "automation-runs"), {}), 1);

    EXPECT_EQ(error_of(world.store.save_run("not-a-uuid", run)), "automation id is invalid");
    EXPECT_EQ(error_of(world.store.reset_session("../x")), "automation id is invalid");
    // An upper-case id names its own file.
    std::string upper(kId);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The run was saved under the lower-case id, so nothing is found here. A run without a file
    // loads as an empty record, not as an error.
    EXPECT_EQ(world.store.load_run(upper).value(), AutomationRun{});
}

// At start the temporaries of the store's writes go, in the home and among the runs; nothing else does.
TEST(AutomationStore, WriteLeftoversAreRemovedByTheirOwnNameOnly) {
    StoreWorld world;
    ASSERT_TRUE(world.store.save_run(kId, AutomationRun{}));
    ASSERT_TRUE(world.store.pause_all());
    const fs::path home = world.app_home();
    const std::string uuid = "0f3c1d2e-9a8b-4c7d-8e6f-5a4b3c2d1e0f";
    // A leftover is known by its place as well as its name: "automations" in the home, or an
    // automation id among the runs, each followed by ".tmp." and a lower-case UUID.
    const std::vector<fs::path> gone = {home / ("automations.tmp." + uuid),
                                        home / "automation-runs" / (std::string(kId) + ".tmp." + uuid)};
    // Apart from the two real files, each path misses the pattern in one respect: another stem, a
    // run's name in the home or the reverse, a UUID in capitals, something after the UUID, or a
    // directory that is not searched.
    const std::vector<fs::path> kept = {
        world.definitions_path(),
        world.run_path(kId),
        home / ("notes.tmp." + uuid),
        home / (std::string(kId) + ".tmp." + uuid),
        home / ("automations.tmp.0F3C1D2E-9A8B-4C7D-8E6F-5A4B3C2D1E0F"),
        home / ("automations.tmp." + uuid + ".x"),
        home / "automation-runs" / ("automations.tmp." + uuid),
        home / "automation-runs" / ("not-an-id.tmp." + uuid),
        home / "state" / ("automations.tmp." + uuid),
    };
    fs::create_directories(home / "state");
    for (const auto& path : gone)
        write_file(path, "cut short");
    // The definitions and the run file already exist and are skipped. Overwriting them with "kept"
    // would make the load at the end fail.
    for (const auto& path : kept)
        if (!fs::exists(path))
            write_file(path, "kept");
    EXPECT_EQ(automations::remove_write_leftovers(home), gone.size());
    for (const auto& path : gone)
        EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : kept)
        EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(world.store.load_run(kId));
}

TEST(AutomationStore, ListsByCreationTextWithTheRunAndNextRun) {
    StoreWorld world;
    auto first = definition(kId);
    // Created later than the second but saved before it, so the order of the list shows that it
    // follows the creation time and not the file.
    first.created_at = "2026-02-01T00:00:00Z";
    auto second = definition(kId2);
    second.created_at = "2026-01-01T00:00:00Z";
    second.enabled = false;
    ASSERT_TRUE(world.store.save_definitions({first, second}));
    // The first automation counts from this run: 10:00 on 1 May is past 09:00, so its next run is
    // 2 May. The second has never run and counts from its creation at midnight, which gives 09:00
    // on the same day.
    ASSERT_TRUE(world.store.save_run(kId, AutomationRun{.last_run = "2026-05-01T10:00:00Z"}));

    auto list = world.store.list().value();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], kId2);
    EXPECT_EQ(list[0]["nextRun"], "2026-01-01T09:00:00+00:00"); // paused ones too
    EXPECT_EQ(list[1]["nextRun"], "2026-05-02T09:00:00+00:00");
    // Compared as text, because the order of the keys is part of what is checked.
    EXPECT_EQ(
        core::json::dump(list[1]),
        "{\"id\":\"" + std::string(kId) +
            "\",\"conversationId\":null,\"brisalClientId\":\"client-1\",\"name\":\"Daily check\","
            "\"prompt\":\"Check the balance\",\"cron\":\"0 9 * * *\",\"backend\":\"claude\",\"model\":null,"
            "\"effort\":null,\"enabled\":true,\"notify\":true,\"createdAt\":\"2026-02-01T00:00:00Z\","
            "\"sessionId\":null,\"lastRun\":\"2026-05-01T10:00:00Z\",\"lastStatus\":null,\"lastOutput\":null,"
            "\"recentRuns\":[],\"nextRun\":\"2026-05-02T09:00:00+00:00\"}");

    // A stored empty id passes the rules but cannot name a run file.
    auto blank = definition("");
    // Saving accepts the empty id, but listing needs the run of each definition, so this one entry
    // makes the whole list fail.
    ASSERT_TRUE(world.store.save_definitions({first, blank}));
    EXPECT_EQ(error_of(world.store.list()), "automation id is invalid");
}

TEST(AutomationStore, PausesResetsAndRemoves) {
    StoreWorld world;
    ASSERT_TRUE(world.store.save_definitions({definition(kId), definition(kId2)}));
    const std::string before = read_file(world.definitions_path());
    // Pausing an id that no definition has is not an error, and the file's text stays the same.
    ASSERT_TRUE(world.store.pause("00000000-0000-4000-8000-000000000000"));
    EXPECT_EQ(read_file(world.definitions_path()), before);
    ASSERT_TRUE(world.store.pause(kId2));
    auto defs = world.store.definitions().value();
    EXPECT_TRUE(defs[0].enabled);
    EXPECT_FALSE(defs[1].enabled);

    // No run has been saved for this id, so the reset creates the file, with nothing recorded in
    // it.
    ASSERT_TRUE(world.store.reset_session(kId));
    EXPECT_EQ(
        read_file(world.run_path(kId)),
        "{\n  \"sessionId\": null,\n  \"lastRun\": null,\n  \"lastStatus\": null,\n  \"lastOutput\": null,\n"
        "  \"recentRuns\": []\n}");

    // Removing takes away both the definition and the run file; the second removal shows that a
    // missing run file does not make it fail.
    ASSERT_TRUE(world.store.remove(kId));
    EXPECT_FALSE(fs::exists(world.run_path(kId)));
    ASSERT_TRUE(world.store.remove(kId2)); // no run file
    EXPECT_TRUE(world.store.definitions().value().empty());
    EXPECT_EQ(error_of(world.store.remove("../../x")), "automation id is invalid");
}

} // namespace
