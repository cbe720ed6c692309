/*
 * Tests the saving and loading of JSON documents, one file for each known key in the home's state
 * folder. The first part calls the free functions and covers file modes, size limits, consent
 * rules, unreadable files, leftover temporaries and failing or competing writes. The second part
 * uses a SavedDocuments object, which remembers the last saved list and its revision so that later
 * saves can send just the changes. Its tests save a whole list first, then apply changes that name
 * the revision they build on, and compare the file with a whole save of the same list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/persistence.h"
#include "app_test_support.h"

namespace {

using app_test::TempDir;
using core::json::Json;
namespace fs = std::filesystem;

// Gives each test its own temporary home. Neither the home nor its state folder is created here,
// so a test's first save has to make them.
class Persistence : public ::testing::Test {
  protected:
    TempDir dir;
    // Members are initialized in the order they are declared, so dir must stay before home, and
    // home before state.
    fs::path home = dir.path() / ".brisal-desktop";
    fs::path state = home / "state";
    // This mask leaves files readable by others, so the private modes the tests see must come from
    // the saving code and not from the environment.
    app_test::ScopedUmask mask{022};

    core::Result<core::json::OrderedJson> load(std::string_view key) {
        return persistence::load_state(home, key);
    }
    core::Result<void> save(std::string_view key, const Json& value) {
        return persistence::save_state(home, key, value);
    }

    // Names of the temporary files now in the state folder. A folder that doesn't exist yet counts
    // as holding none, since directory_iterator would throw on it.
    std::vector<std::string> temp_files() {
        std::vector<std::string> names;
        if (!fs::exists(state))
            return names;
        for (const auto& entry : fs::directory_iterator(state)) {
            if (entry.path().extension() == ".tmp")
                names.push_back(entry.path().filename().string());
        }
        return names;
    }
};

// A consent document the rules accept. Its "extra" member shows that unknown top-level members are
// allowed and kept, unlike an extra acknowledgement.
Json consent() {
    return Json::parse(R"({"version":"2026-09-14","acceptedAt":"2026-09-15T10:00:00.000Z",
        "acknowledgements":{"interface":true,"ai-tools":true,"risks":true,"terms":true},"extra":{"kept":1}})");
}

TEST_F(Persistence, SavedDocumentLoadsBackAsStoredWithPrivateModes) {
    Json value = Json::parse(R"({"b":[1,2,{"c":null}],"a":"\u00e9"})");
    ASSERT_TRUE(save("conversations", value));
    // The stored form is compact, with sorted keys, and the escaped letter is written as plain
    // UTF-8.
    EXPECT_EQ(app_test::read_file(state / "conversations.json"), R"({"a":"é","b":[1,2,{"c":null}]})");
    // Loading gives ordered JSON; converting it to Json makes the comparison independent of key
    // order.
    EXPECT_EQ(Json(load("conversations").value()), value);
    EXPECT_EQ(app_test::mode_of(state), 0700u);
    EXPECT_EQ(app_test::mode_of(state / "conversations.json"), 0600u);
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(Persistence, KeysAndMissingDocuments) {
    // A document that was never saved loads as null and not as an error.
    EXPECT_EQ(load("activity").value(), nullptr);
    EXPECT_EQ(load("settings").error(), "unknown persisted state key");
    EXPECT_EQ(save("settings", 1).error(), "unknown persisted state key");
    // The key is checked before the home.
    EXPECT_EQ(persistence::load_state(core::fail("HOME is not set"), "settings").error(),
              "unknown persisted state key");
    // With a known key the home's own error comes through unchanged.
    EXPECT_EQ(persistence::load_state(core::fail("HOME is not set"), "activity").error(), "HOME is not set");
    // null is stored for an ordinary key and loads as null.
    ASSERT_TRUE(save("hidden-sessions", nullptr));
    // A stored null has a file of its own, although it loads just like a missing document.
    EXPECT_EQ(app_test::read_file(state / "hidden-sessions.json"), "null");
    EXPECT_EQ(load("hidden-sessions").value(), nullptr);
}

struct LimitCase {
    const char* key;
    // The largest accepted size in bytes of the compact text; a document of exactly this size
    // passes.
    std::size_t limit;
};

class PersistenceLimits : public Persistence, public ::testing::WithParamInterface<LimitCase> {};

Json consent();

// A value of this key whose compact form is exactly `size` bytes (a valid consent document for
// legal-consent).
Json sized(std::string_view key, std::size_t size) {
    // A JSON string of x's is its length plus two quotes: for 300 bytes that is 298 x's. The size
    // must be at least 2, or the subtraction wraps around.
    if (key != "legal-consent")
        return Json(std::string(size - 2, 'x'));
    Json value = consent();
    value["pad"] = "";
    // The document is measured with an empty pad, and each x then adds one byte, which lands
    // exactly on the size. The size must not be below that first measurement, or the unsigned
    // subtraction wraps around.
    value["pad"] = std::string(size - core::json::dump(value).size(), 'x');
    return value;
}

TEST_P(PersistenceLimits, ExactlyTheLimitPassesOneByteMoreFails) {
    const auto& c = GetParam();
    const std::string too_large = "persisted " + std::string(c.key) + " state exceeds its size limit";
    const fs::path file = state / (std::string(c.key) + ".json");

    // A small document goes in first, so that the refused save after it can be seen to leave the
    // 300 bytes in place.
    ASSERT_TRUE(save(c.key, sized(c.key, 300)));
    EXPECT_EQ(save(c.key, sized(c.key, c.limit + 1)).error(), too_large);
    EXPECT_EQ(fs::file_size(file), 300u);

    auto saved = save(c.key, sized(c.key, c.limit));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(fs::file_size(file), c.limit);
    EXPECT_TRUE(load(c.key).has_value());

    // A stored file over the limit is refused on loading.
    app_test::write_file(file, sized(c.key, c.limit + 1).dump());
    // The full message goes on with the path of the file set aside, so only its beginning is
    // compared.
    EXPECT_TRUE(load(c.key).error().starts_with(too_large + std::string(persistence::kKeptAside)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PersistenceLimits,
    ::testing::Values(LimitCase{"chat-notifications", 65'536}, LimitCase{"activity", 2'097'152},
                      LimitCase{"chat-drafts", 2'097'152}, LimitCase{"hidden-sessions", 2'097'152},
                      LimitCase{"conversations", 25'165'824}, LimitCase{"legal-consent", 4'096}),
    [](const auto& info) {
        std::string name = info.param.key;
        // GoogleTest names can't hold a hyphen: "chat-drafts" becomes "chat_drafts".
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

struct ConsentCase {
    const char* name;
    // In a merge patch null removes a member and objects are merged. So {"version":null} drops the
    // version, and {"acknowledgements":{"extra":true}} adds a fifth entry beside the four.
    const char* patch; // JSON merge patch applied to the valid document
    bool accepted;
};

class ConsentRule : public Persistence, public ::testing::WithParamInterface<ConsentCase> {};

// Holds the rule function and the save to the same answer. The home is new for each row, so a
// refused document must leave no file at all.
TEST_P(ConsentRule, AcceptsOnlyTheCurrentAcknowledgements) {
    Json value = consent();
    value.merge_patch(Json::parse(GetParam().patch));
    EXPECT_EQ(persistence::valid_legal_consent(value), GetParam().accepted);
    auto saved = save("legal-consent", value);
    if (GetParam().accepted) {
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(Json(load("legal-consent").value()), value);
    } else {
        EXPECT_EQ(saved.error(), "All current Brisal acknowledgements are required.");
        EXPECT_FALSE(fs::exists(state / "legal-consent.json"));
    }
}

// An acknowledgement counts only as the JSON value true, so the text "true", the number 1 and
// false are refused. The time may carry an offset, but a date alone isn't enough.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsentRule,
    ::testing::Values(ConsentCase{"valid", "{}", true},
                      ConsentCase{"offset_time", R"({"acceptedAt":"2026-09-15T12:00:00+02:00"})", true},
                      ConsentCase{"fifth_acknowledgement", R"({"acknowledgements":{"extra":true}})", false},
                      ConsentCase{"true_as_text", R"({"acknowledgements":{"interface":"true"}})", false},
                      ConsentCase{"one_as_true", R"({"acknowledgements":{"risks":1}})", false},
                      ConsentCase{"false_value", R"({"acknowledgements":{"terms":false}})", false},
                      ConsentCase{"missing_version", R"({"version":null})", false},
                      ConsentCase{"old_version", R"({"version":"2026-01-01"})", false},
                      ConsentCase{"date_only", R"({"acceptedAt":"2026-09-15"})", false},
                      ConsentCase{"missing_accepted_at", R"({"acceptedAt":null})", false},
                      ConsentCase{"no_acknowledgements", R"({"acknowledgements":null})", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Ordinary keys accept null, as hidden-sessions does above; consent must refuse it, or a save
// could wipe the record.
TEST_F(Persistence, ConsentCannotBeClearedOrGivenAsAnotherType) {
    for (const Json& value : {Json(nullptr), Json("consent"), Json::array()}) {
        EXPECT_EQ(save("legal-consent", value).error(), "All current Brisal acknowledgements are required.");
    }
}

TEST_F(Persistence, NoticeHasItsFixedParts) {
    const auto& notice = persistence::notice();
    std::vector<std::string> keys;
    for (const auto& [key, _] : notice.items())
        keys.push_back(key);
    // This order isn't alphabetical, so the notice has to be held in a JSON type that keeps
    // insertion order.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"version", "heading", "acknowledgements", "links", "disclosures"}));
    // The accepted document in consent() carries the same version, and its acknowledgements use
    // the four ids below; change them together.
    EXPECT_EQ(notice["version"], "2026-09-14");
    EXPECT_EQ(notice["heading"], "I acknowledge and agree that:");
    std::vector<std::string> ids;
    for (const auto& item : notice["acknowledgements"])
        ids.push_back(item["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"interface", "ai-tools", "risks", "terms"}));
    EXPECT_EQ(notice["acknowledgements"][1]["title"],
              "I am responsible for the AI tools I connect and the instructions they initiate.");
    EXPECT_EQ(notice["acknowledgements"][3]["body"], "");
    EXPECT_EQ(notice["links"][0]["label"], "Brisal Terms of Use");
    EXPECT_EQ(notice["links"][1]["label"], "Privacy Notice");
    EXPECT_TRUE(notice["disclosures"]["plugins"].get<std::string>().starts_with(
        "This directory includes third-party plug-ins that are not owned, operated, or controlled by Brisal "
        "or "
        "Dravane. "));
}

// The files of `state` whose names start with `prefix`.
std::vector<fs::path> files_starting(const fs::path& state, std::string_view prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(state)) {
        if (entry.path().filename().string().starts_with(prefix))
            found.push_back(entry.path());
    }
    // Directory iteration has no fixed order, so the paths are sorted to give a stable result.
    std::ranges::sort(found);
    return found;
}

// For each kind of unreadable entry, the load must fail, move the entry to a new name and report
// that name, after which the key works again. Every case runs twice to make the names collide.
TEST_F(Persistence, UnreadableDocumentsAreKeptAsideAndSavesGoOn) {
    fs::create_directories(state);
    struct Case {
        const char* key;
        std::function<void(const fs::path&)> make; // the unreadable entry at the document's path
        const char* error;                         // how the load's error begins
    };
    // The four kinds are JSON cut short, a file of 65,537 bytes against a limit of 65,536, a
    // directory that isn't empty, and a link. The link's target holds valid JSON, so it is the
    // link itself that is refused.
    const std::vector<Case> cases = {
        {"conversations", [](const fs::path& p) { app_test::write_file(p, R"([{"id":"c1","messages":[)"); },
         "parse persisted conversations state: "},
        {"chat-notifications", [](const fs::path& p) { app_test::write_file(p, std::string(65'537, ' ')); },
         "persisted chat-notifications state exceeds its size limit"},
        {"activity", [](const fs::path& p) { fs::create_directories(p / "inner"); },
         "persisted state path is not a regular file"},
        {"hidden-sessions",
         [this](const fs::path& p) {
             app_test::write_file(dir.path() / "elsewhere.json", R"({"secret":1})");
             fs::create_symlink(dir.path() / "elsewhere.json", p);
         },
         "persisted state path is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const fs::path file = state / (std::string(c.key) + ".json");
        std::vector<fs::path> before;
        for (int round = 0; round < 2; ++round) {
            c.make(file);
            auto loaded = load(c.key);
            ASSERT_FALSE(loaded);
            EXPECT_TRUE(loaded.error().starts_with(c.error)) << loaded.error();
            // A second unreadable file in the same second gets a name of its own: the first is never
            // replaced.
            const auto aside = files_starting(state, std::string(c.key) + ".unreadable-");
            // One entry after the first round and two after the second; a count still at one would
            // mean the earlier entry was overwritten.
            ASSERT_EQ(aside.size(), static_cast<std::size_t>(round + 1));
            // Finds the entry that wasn't there before this round, so the path in the error can be
            // compared exactly.
            const auto added = std::ranges::find_if(
                aside, [&](const fs::path& p) { return std::ranges::find(before, p) == before.end(); });
            ASSERT_NE(added, aside.end());
            EXPECT_TRUE(loaded.error().ends_with(std::string(persistence::kKeptAside) + added->string()))
                << loaded.error();
            before = aside;
            // symlink_status would also notice a link left behind, which plain exists() would
            // judge by its target.
            EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
            // Saves go on in the document's place, and load back.
            ASSERT_TRUE(save(c.key, Json::array({1})));
            EXPECT_EQ(Json(load(c.key).value()), Json::array({1}));
            // Clears the place for the next round, where creating the directory or the link would
            // fail on an existing file.
            fs::remove(file);
        }
    }
    // What was set aside must be the original entry: the same bytes, the directory with its
    // contents, and the link as a link.
    for (const auto& kept : files_starting(state, "conversations.unreadable-"))
        EXPECT_EQ(app_test::read_file(kept), R"([{"id":"c1","messages":[)");
    for (const auto& kept : files_starting(state, "activity.unreadable-"))
        EXPECT_TRUE(fs::is_directory(kept / "inner"));
    for (const auto& kept : files_starting(state, "hidden-sessions.unreadable-"))
        EXPECT_TRUE(fs::is_symlink(kept));
    // Moving the link aside must leave the file it points to alone.
    EXPECT_EQ(app_test::read_file(dir.path() / "elsewhere.json"), R"({"secret":1})");

    // A save over a directory fails and leaves no temporary file.
    fs::create_directories(state / "chat-drafts.json");
    // The directory holds the document's name, so the save fails when the new file is to take that
    // name. By then a temporary file may exist, hence the check for leftovers.
    auto saved = save("chat-drafts", 1);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("activate persisted chat-drafts state: ")) << saved.error();
    EXPECT_TRUE(temp_files().empty());
}

// Runs `body` in a child process under another user, for whom the test's directories are not writable
// (the owner of a directory could always make it writable again); returns the child's exit status.
int run_as_another_user(const std::function<int()>& body) {
    constexpr uid_t kNobody = 65534;
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is changed first: once the user is no longer root, the process may not change
        // its group. Status 100 marks a failure here, so a body should not return it.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // -1 stands for a child that was ended by a signal and so has no exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// At start the temporaries of the documents' writes go; every other file in the folder stays.
TEST_F(Persistence, WriteLeftoversAreRemovedByTheirOwnNameOnly) {
    ASSERT_TRUE(save("conversations", Json::array()));
    const std::string uuid = "0f3c1d2e-9a8b-4c7d-8e6f-5a4b3c2d1e0f";
    // A temporary's name is a dot, a known key, a lower-case UUID and ".tmp".
    const std::vector<std::string> gone = {".conversations." + uuid + ".tmp",
                                           ".legal-consent." + uuid + ".tmp",
                                           ".chat-drafts." + uuid + ".tmp"};
    // Each temporary-like name here breaks one part of that pattern: an unknown key, a further
    // suffix, upper-case digits, no leading dot, or no UUID.
    const std::vector<std::string> kept = {
        "conversations.json",
        ".notes." + uuid + ".tmp",
        ".conversations." + uuid + ".tmp.bak",
        ".conversations.0F3C1D2E-9A8B-4C7D-8E6F-5A4B3C2D1E0F.tmp",
        "conversations." + uuid + ".tmp",
        ".conversations.tmp",
    };
    for (const auto& name : gone)
        app_test::write_file(state / name, "cut short");
    for (const auto& name : kept)
        if (!fs::exists(state / name))
            app_test::write_file(state / name, "kept");
    EXPECT_EQ(persistence::remove_write_leftovers(home), gone.size());
    for (const auto& name : gone)
        EXPECT_FALSE(fs::exists(state / name)) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(fs::exists(state / name)) << name;
    EXPECT_EQ(Json(load("conversations").value()), Json::array());
    // A home that doesn't exist counts as nothing removed and isn't an error.
    EXPECT_EQ(persistence::remove_write_leftovers(dir.path() / "no-home"), 0u);
}

TEST_F(Persistence, UnwritableStateDirectoryFailsAndKeepsTheOldDocument) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user"; // CI runs as root
    ASSERT_TRUE(save("activity", "old"));
    // The other user can reach the state directory but not write in it or change its mode.
    for (const fs::path& path : {dir.path(), home, state})
        fs::permissions(path, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // Expectations recorded in the child would be lost with it, so the result travels as an exit
    // status: 0 for an expected error, 1 for a save that succeeded, 2 for another error.
    const int outcome = run_as_another_user([this] {
        auto saved = save("activity", "new");
        if (saved)
            return 1;
        // Either step may be the first to fail for this user, so both error texts are accepted.
        const bool expected = saved.error().starts_with("secure persisted state directory: ") ||
                              saved.error().starts_with("write persisted activity state: ");
        return expected ? 0 : 2;
    });
    EXPECT_EQ(outcome, 0) << "1: the save succeeded, 2: another error text";
    EXPECT_EQ(load("activity").value(), "old");
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(Persistence, StateDirectoryBlockedByAFile) {
    fs::create_directories(home);
    // A plain file takes the folder's name, so the folder can't be created.
    app_test::write_file(state, "not a directory");
    auto saved = save("activity", 1);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("create persisted state directory: ")) << saved.error();
}

// Eight writers replace the same document 20 times each. Which one ends up last is left open, but
// the file must hold one save complete and unmixed.
TEST_F(Persistence, ConcurrentSavesLeaveOneWholeDocument) {
    std::vector<std::jthread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([this, i] {
            for (int round = 0; round < 20; ++round) {
                // The letter follows from the writer's number: writer 3 saves 10,000 times 'd'.
                // Text and number from different saves would therefore not match.
                ASSERT_TRUE(save("chat-drafts", Json{{"writer", i}, {"text", std::string(10'000, 'a' + i)}}));
            }
        });
    }
    // Destroying the jthreads joins them, so all saves are finished before the file is read.
    writers.clear();
    auto loaded = load("chat-drafts");
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)["text"].get<std::string>(),
              std::string(10'000, 'a' + (*loaded)["writer"].get<int>()));
    EXPECT_TRUE(temp_files().empty());
}

// Saves by changes: the file is what a whole save of the same list writes.
class SavedDocuments : public Persistence {
  protected:
    // One object serves the whole test, because changes are applied to the list and revision it
    // remembers from earlier saves.
    persistence::SavedDocuments saved;

    // Records the list under revision "r1" unless told otherwise, which is the base that the
    // changes in most tests name. Without a revision, later changes have nothing to build on.
    core::Result<void> save_whole(const Json& value, std::optional<std::string> revision = "r1") {
        return saved.save(home, "conversations", value, revision);
    }
    // The order lists the ids of the whole new list, while changed holds just the new or altered
    // elements. An id in the order but not in changed keeps its stored element, and a stored id
    // missing from the order is removed.
    core::Result<void> save_changes(std::string base, std::vector<std::string> order, Json changed,
                                    std::string revision = "r2") {
        return saved.save_changes(home, "conversations",
                                  {std::move(base), std::move(order), std::move(changed)}, revision);
    }
    std::string stored() { return app_test::read_file(state / "conversations.json"); }
};

Json element(std::string_view id, std::string_view text) {
    return Json{{"id", id}, {"messages", Json::array({Json{{"text", text}}})}};
}

TEST_F(SavedDocuments, ChangesWriteTheWholeListAsASaveOfItWould) {
    ASSERT_TRUE(save_whole(Json::array({element("a", "1"), element("b", "2"), element("c", "3")})));
    EXPECT_EQ(stored(),
              core::json::dump(Json::array({element("a", "1"), element("b", "2"), element("c", "3")})));

    // One changed, one removed, one added, the order changed; then a change on top of that.
    ASSERT_TRUE(save_changes("r1", {"d", "c", "a"}, Json::array({element("d", "4"), element("a", "1+")})));
    // From a, b, c with the order d, c, a: d is new, c is taken from the stored list, a is
    // replaced, and b is dropped because the order leaves it out.
    EXPECT_EQ(stored(),
              core::json::dump(Json::array({element("d", "4"), element("c", "3"), element("a", "1+")})));
    // The base is now "r2", the revision given to the previous changes. Element d isn't sent
    // again, so its text "4" must come from what those changes left.
    ASSERT_TRUE(save_changes("r2", {"d", "a"}, Json::array({element("a", "1++")}), "r3"));
    EXPECT_EQ(stored(), core::json::dump(Json::array({element("d", "4"), element("a", "1++")})));
    // An empty order empties the list; the file stays, holding "[]".
    ASSERT_TRUE(save_changes("r3", {}, Json::array(), "r4"));
    EXPECT_EQ(stored(), "[]");
    EXPECT_EQ(app_test::mode_of(state / "conversations.json"), 0600u);
    EXPECT_TRUE(temp_files().empty());
}

struct OutOfDateCase {
    const char* name;
    // A step run between the first save and the changes, or nullptr for none.
    std::function<core::Result<void>(persistence::SavedDocuments&, const fs::path&)> before;
    const char* base;
    std::vector<std::string> order;
};

class SavedDocumentsOutOfDate : public SavedDocuments, public ::testing::WithParamInterface<OutOfDateCase> {};

// Each row makes the changes impossible to apply to the remembered list. All get the same error,
// and the file must stay byte for byte as it was.
TEST_P(SavedDocumentsOutOfDate, RefusedAndNothingWritten) {
    const auto& c = GetParam();
    ASSERT_TRUE(save_whole(Json::array({element("a", "1"), element("b", "2")})));
    if (c.before) {
        ASSERT_TRUE(c.before(saved, home));
    }
    // Read after the extra step, which may itself have rewritten the file.
    const std::string before = stored();
    EXPECT_EQ(save_changes(c.base, c.order, Json::array({element("a", "1+")})).error(),
              "persisted conversations state is out of date");
    EXPECT_EQ(stored(), before);
}

// Lists that can be saved whole but can't take changes, since an element can't be found by its id
// when the id is missing or used twice.
const Json kUnkeyed = Json::array({element("a", "1"), Json{{"title", "no id"}}});
const Json kTwice = Json::array({element("a", "1"), element("a", "2")});

// The first save holds a and b under "r1". The last two rows save again under that same revision,
// so the base matches and the refusal must come from the ids. In the second row x is neither
// stored nor among the changed elements.
INSTANTIATE_TEST_SUITE_P(
    Table, SavedDocumentsOutOfDate,
    ::testing::Values(OutOfDateCase{"another_base", nullptr, "r0", {"a", "b"}},
                      OutOfDateCase{"an_element_neither_kept_nor_changed", nullptr, "r1", {"a", "x"}},
                      OutOfDateCase{"an_element_twice", nullptr, "r1", {"a", "b", "a"}},
                      OutOfDateCase{"a_save_without_revision_since",
                                    [](auto& saved, const fs::path& home) {
                                        return saved.save(home, "conversations", Json::array(), std::nullopt);
                                    },
                                    "r1",
                                    {"a"}},
                      OutOfDateCase{"a_list_with_an_element_without_id_since",
                                    [](auto& saved, const fs::path& home) {
                                        return saved.save(home, "conversations", kUnkeyed, "r1");
                                    },
                                    "r1",
                                    {"a"}},
                      OutOfDateCase{"a_list_with_an_id_twice_since",
                                    [](auto& saved, const fs::path& home) {
                                        return saved.save(home, "conversations", kTwice, "r1");
                                    },
                                    "r1",
                                    {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SavedDocuments, AFailedSaveKeepsWhatTheFileHolds) {
    ASSERT_TRUE(save_whole(Json::array({element("a", "1"), element("b", "2")})));
    const std::string before = stored();
    // This text alone is as long as the limit for conversations, so any list around it goes over.
    const std::string big(25'165'824, 'x');
    EXPECT_EQ(save_changes("r1", {"a", "b"}, Json::array({element("b", big)})).error(),
              "persisted conversations state exceeds its size limit");
    EXPECT_EQ(save_whole(Json::array({element("a", big)}), "r9").error(),
              "persisted conversations state exceeds its size limit");
    EXPECT_EQ(stored(), before);
    // The document kept is still the one stored, so changes to it apply.
    ASSERT_TRUE(save_changes("r1", {"b"}, Json::array()));
    // Base "r1" is still accepted and b still has the text "2", so neither the oversized element
    // nor the refused revision "r9" was remembered.
    EXPECT_EQ(stored(), core::json::dump(Json::array({element("b", "2")})));
}

TEST_F(SavedDocuments, ChangesNeedAListOfRecordsWithIds) {
    ASSERT_TRUE(save_whole(Json::array({element("a", "1")})));
    EXPECT_EQ(save_changes("r1", {"a"}, Json::object()).error(),
              "persisted conversations state changes are not a list");
    EXPECT_EQ(save_changes("r1", {"a"}, Json::array({1})).error(),
              "persisted conversations state changes hold an element without an id");
    // Consent can't be saved by changes, even with an empty list; it gets the same refusal as an
    // incomplete consent.
    EXPECT_EQ(saved.save_changes(home, "legal-consent", {"r1", {}, Json::array()}, "r2").error(),
              std::string(persistence::kConsentRequired));
    EXPECT_EQ(saved.save_changes(home, "settings", {"r1", {}, Json::array()}, "r2").error(),
              "unknown persisted state key");
}

// A load that comes while a save of the document is being written reads what that save writes.
TEST_F(SavedDocuments, ALoadWaitsForTheSaveInFlight) {
    ASSERT_TRUE(save_whole(Json::array({element("a", "old")})));
    // 16 MiB keeps the save busy long enough to be noticed, yet stays below the limit of
    // 25,165,824 bytes.
    const Json next = Json::array({element("a", std::string(16 * 1024 * 1024, 'n'))});
    std::atomic<bool> written = false;
    // Declared after next and written, so it is joined before they are destroyed, even when an
    // assertion leaves the test early.
    std::jthread writer([&] {
        EXPECT_TRUE(save_whole(next, "r2"));
        written = true;
    });
    bool writing = false; // the save is writing its file
    // Polls until a temporary file shows that the save is under way. The written flag ends the
    // loop if the save finishes unseen.
    while (!writing && !written)
        writing = !temp_files().empty();
    ASSERT_TRUE(writing) << "the save ended before it was seen";
    auto loaded = saved.load(home, "conversations");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->size(), 1u);
    // The full new length shows that the load waited; the text stored before was just "old".
    EXPECT_EQ((*loaded)[0]["messages"][0]["text"].get<std::string>().size(), 16u * 1024 * 1024);
    EXPECT_EQ(saved.load(home, "settings").error(), "unknown persisted state key");
}

} // namespace
