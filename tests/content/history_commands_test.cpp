// Listing, searching and reopening stored conversations; the commands through the real dispatcher.

#include "content/history_commands.h"

#include <gtest/gtest.h>

#include "app/command_dispatch.h"
#include "content/history_fixture.h"
#include "content/history_search.h"
#include "core/text.h"

namespace {

using namespace content::native_sessions;
using core::json::Json;

// Words numbered from the first value up to but not including the last: words(0, 3) is "w0 w1 w2",
// and equal values give an empty string. The numbers make it easy to see where a snippet was cut.
std::string words(std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i)
        out += (i > from ? " w" : "w") + std::to_string(i);
    return out;
}

TEST(HistorySearch, Snippets) {
    struct Case {
        std::string name;
        std::string text;
        std::string query;
        std::string snippet;
    };
    const std::string fifty = words(0, 10) + " Needle" + words(11, 50).insert(0, " ");
    // A snippet holds up to 28 words and starts seven words before the hit, or at the first word
    // if there are fewer. With the hit at index 10 it covers indexes 3 to 30. For the phrase at
    // index 40 it covers 33 to 60: seven words, the three of the phrase, and 18 more. An ellipsis
    // marks only a side where words were left out.
    const std::vector<Case> cases = {
        {"a hit at index 10 of 50 words", fifty, "needle",
         "\u2026" + words(3, 10) + " Needle " + words(11, 31) + "\u2026"},
        {"a hit at index 7 starts at the first word", words(0, 7) + " hit" + words(8, 40).insert(0, " "),
         "hit", words(0, 7) + " hit " + words(8, 28) + "\u2026"},
        {"a query of two words: no single word holds it", "one two three", "two three", "one two three"},
        {"a phrase after 40 words: the snippet is around it",
         words(0, 40) + " weekly rebalance plan " + words(40, 60), "weekly rebalance",
         "\u2026" + words(33, 40) + " weekly rebalance plan " + words(40, 58) + "\u2026"},
        {"a phrase that begins inside a word", words(0, 20) + " xweekly rebalance", "weekly rebalance",
         "\u2026" + words(13, 20) + " xweekly rebalance"},
        {"white space runs collapse", "  a\t\tb\u3000c\n", "b", "a b c"},
        {"multi-byte words are never cut",
         "\u00c9t\u00e9 " + words(0, 8) + " \u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8 \U0001F600end",
         "\u8a9e", "\u2026" + words(1, 8) + " \u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8 \U0001F600end"},
        {"upper-case text matches a lower-case query beyond ASCII", "x \u00c9COLE y", "\u00e9cole",
         "x \u00c9COLE y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(search_snippet(c.text, c.query), c.snippet) << c.name;
        EXPECT_TRUE(core::text::is_valid_utf8(search_snippet(c.text, c.query))) << c.name;
    }
}

// A query is trimmed and put in lower case, and it is dropped if fewer than two characters remain
// or if it is too long. The result is what the search functions and FileFilter below take.
TEST(HistorySearch, Queries) {
    EXPECT_EQ(search_query("  X  "), std::nullopt);
    EXPECT_EQ(search_query(std::string(201, 'a')), std::nullopt);
    EXPECT_EQ(search_query(std::string(200, 'A')), std::string(200, 'a'));
    EXPECT_EQ(search_query(" \u00c9T\u00c9 "), "\u00e9t\u00e9");
    EXPECT_EQ(search_query("\u00e9\u00e9"), "\u00e9\u00e9"); // two characters, four bytes
}

TEST(HistorySearch, WhereTheHitIs) {
    const auto record = [](std::string id, std::string title, std::vector<NativeMessage> messages) {
        return record_with_messages(1, std::move(id), std::move(title), "claude", std::move(messages));
    };
    const NativePart tool{.id = "t", .kind = "tool", .text = "grep -r Needle src"};
    // Also contains the query, so the records below that use it have two possible hits, and the
    // reported role tells which one was found first.
    const NativePart thinking{.id = "r", .kind = "thinking", .text = "think about needles"};
    // The title is tried first and reported with the role "session". Then the messages follow in
    // order, each with its own text before its parts. The third record therefore reports the
    // assistant's text and the fourth the thinking part, ahead of the next user message.
    const std::vector<NativeSessionRecord> records = {
        record("title-only", "The NEEDLE title", {{.role = "user", .text = "nothing", .parts = {}}}),
        record("tool", "t",
               {{.role = "user", .text = "x", .parts = {}},
                {.role = "assistant", .text = "y", .parts = {tool}}}),
        record("text-before-parts", "t",
               {{.role = "assistant", .text = "a needle here", .parts = {thinking}}}),
        record("parts-before-next-message", "t",
               {{.role = "assistant", .text = "y", .parts = {thinking}},
                {.role = "user", .text = "needle", .parts = {}}}),
        record("none", "t", {{.role = "user", .text = "hay", .parts = {}}}),
    };
    const auto results = search_records(records, "needle");
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(core::json::dump(search_result_json(results[0])),
              R"({"id":"title-only","title":"The NEEDLE title","backend":"claude","updatedAt":1,)"
              R"("messageCount":1,"snippet":"The NEEDLE title","role":"session"})");
    EXPECT_EQ(results[1].role, "tool");
    EXPECT_EQ(results[1].snippet, tool.text);
    EXPECT_EQ(results[2].role, "assistant");
    EXPECT_EQ(results[3].role, "thinking");

    std::vector<NativeSessionRecord> many;
    for (int i = 0; i < 20; ++i)
        many.push_back(record(std::to_string(i), "needle", {}));
    const auto twelve = search_records(many, "needle");
    // All twenty records match by title, but the results stop at twelve and keep the input order,
    // so the last one has id 11.
    ASSERT_EQ(twelve.size(), 12u);
    EXPECT_EQ(twelve.back().record->id, "11");
}

// A file is ruled out of a search only when its bytes cannot give a hit; a hit may span read blocks.
TEST(HistorySearch, FileFilter) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string query;
        bool may_hold;
    };
    // A true answer only means that the file has to be read; a false one must be certain. An
    // escape that could be a letter or a Kelvin sign, whose lower case is the ASCII k, is enough
    // for true. Quotes and slashes may be escaped in JSON, so the query is split there and its
    // pieces are sought separately. A capital sigma has two lower-case forms, which is why sigmas
    // split pieces too.
    const std::vector<Case> cases = {
        {"absent", R"({"text":"hay"})", "needle", false},
        {"letters compared by their lower case", R"({"text":"NeEdLe"})", "needle", true},
        {"an escape that may stand for a letter", R"({"text":"n\u0065edle"})", "needle", true},
        {"an escape for a control character", R"({"text":"\u001b[0m hay"})", "needle", false},
        {"a Kelvin sign for an ASCII query", "{\"text\":\"\u212Aey\"}", "key", true},
        {"pieces between escaped characters", R"({"text":"say \"hi\" to a\/b"})", "\"HI\" A/B", true},
        {"a piece missing", R"({"text":"say hi"})", "hi there", false},
        {"the ASCII run of a piece", "{\"text\":\"\u00c9COLE\"}", "\u00e9cole", true},
        {"the same run missing", "{\"text\":\"\u00c9CO\"}", "\u00e9cole", false},
        {"no ASCII: the lower case of the bytes", "{\"text\":\"\u00c8\u00c9\"}", "\u00e8\u00e9", true},
        {"no ASCII, absent", "{\"text\":\"\u00e8\"}", "\u00e9\u00e9", false},
        {"sigmas split pieces", "{\"text\":\"\u039f\u0394\u039f\u03a3\"}", "\u03bf\u03b4\u03bf\u03c2", true},
        {"a text the reader writes", "{}", "ool", true},
        {"a fallback title", "{}", "conversation", true},
        {"nothing but separators", "{}", "//", true},
    };
    for (const auto& c : cases) {
        // The optional is read without a check, so each query in the table must survive
        // search_query.
        const FileFilter filter(*search_query(c.query));
        EXPECT_EQ(filter.may_hold(c.bytes), c.may_hold) << c.name;
    }

    content_test::HistoryHome home;
    const std::size_t block = kReadBlockBytes;
    struct FileCase {
        std::string name;
        std::size_t at; // where the bytes start
        std::string bytes;
        std::string query;
        bool may_hold;
    };
    // Offsets are chosen so that the bytes straddle a read block. At block - 4, "ZEBR" ends one
    // block and "AFISH" begins the next; at block - 1, a character of two or three bytes is split
    // after its first. The last two files hold no "zebrafish" at all: the escape or the Kelvin
    // sign alone must keep them in the search.
    const std::vector<FileCase> file_cases = {
        {"ASCII across a block boundary", block - 4, "ZEBRAFISH", "zebrafish", true},
        {"ASCII at the end of a block", block - 9, "zebrafish", "zebrafish", true},
        {"ASCII in a later block", 2 * block + 100, "zebrafish", "zebrafish", true},
        {"ASCII absent", 0, "zebra fish", "zebrafish", false},
        {"two pieces in different blocks", 10, "zebra " + std::string(block, ' ') + "fish", "fish zebra",
         true},
        {"a character across a block boundary", block - 1, "\u00c9\u00c8", "\u00e9\u00e8", true},
        {"an escape across a block boundary", block - 3, "\\u0041", "zebrafish", true},
        {"a Kelvin sign across a block boundary", block - 1, "\u212A", "zebrafish", true},
    };
    // Shared by all the calls below, so bytes left from an earlier file must not count. The absent
    // case comes right after three files that do hold the word and would show it.
    std::string buffer;
    std::string lowered;
    for (const auto& c : file_cases) {
        // The filler goes on for 1000 bytes after the tested ones, so a hit is not helped by lying
        // at the end of the file.
        std::string text(c.at + c.bytes.size() + 1000, 'h');
        text.replace(c.at, c.bytes.size(), c.bytes);
        const fs::path path = home.write(home.home() / "f.jsonl", text, 1);
        const FileFilter filter(*search_query(c.query));
        EXPECT_EQ(filter.may_hold(path, ScanLimits{}.file_bytes, buffer, lowered), c.may_hold) << c.name;
        // Reading in blocks must give the same answer as looking at the whole text at once.
        EXPECT_EQ(filter.may_hold(text), c.may_hold) << c.name;
    }
    // A file that cannot be opened is not ruled out, since nothing is known about its bytes.
    EXPECT_TRUE(FileFilter("zebrafish").may_hold(home.home() / "missing.jsonl", 100, buffer, lowered));
}

// Offers two ways in: through the dispatcher, as a caller would, and directly through context(),
// which allows smaller limits. HOME is set before the runtime and dispatcher are built, and both
// ways find the sessions below it.
class HistoryCommands : public ::testing::Test {
  protected:
    content_test::HistoryHome home;
    app_test::ScopedEnv env{"HOME", home.home().string()};
    core::Runtime runtime{core::Runtime::Options{.task_threads = 2, .blocking_threads = 2}};
    app_test::CommandDispatch commands{runtime};
    NativeSessionCache cache;

    void SetUp() override {
        ASSERT_TRUE(register_history_commands(commands.registry));
        commands.start();
    }

    // The home is looked up through the environment on use, so a test can change HOME after SetUp
    // and see the effect.
    Context context() {
        return Context{.runtime = runtime, .user_home = user_home_from_environment, .cache = cache};
    }

    // Folds success and failure into one string, so a table needs a single column for both: either
    // the JSON of the messages or the error after "error: ".
    std::string load(std::string backend, std::string id, LoadLimits limits = {}) {
        auto loaded = app_test::run_task(runtime, load_native_session(context(), backend, id, limits));
        return loaded ? core::json::dump(to_json(*loaded)) : "error: " + loaded.error();
    }
};

TEST_F(HistoryCommands, ListSearchAndLoadThroughTheDispatcher) {
    home.claude("c1", "Deploy the Widget", 200);
    // The file is called x.jsonl but the session is listed and loaded as x1, so a Codex session
    // goes by the id in its meta line and not by its file name.
    home.write(home.user_codex_dir() / "x.jsonl",
               content_test::codex_meta_line("x1", home.workspace()) +
                   content_test::codex_message_line("user", "check the logs") +
                   content_test::codex_tool_line("call-1", "tail -n 50 server.log"),
               100);

    // The newest session comes first. File times are given in seconds and reported in
    // milliseconds, so 200 becomes 200000. The Codex title is taken from its first user message.
    auto list = commands.call("list_native_sessions");
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(
        core::json::dump(*list),
        R"([{"id":"c1","title":"Deploy the Widget","backend":"claude","updatedAt":200000,"messageCount":2},)"
        R"({"id":"x1","title":"check the logs","backend":"codex","updatedAt":100000,"messageCount":2}])");

    auto search = commands.call("search_native_sessions", {{"query", " SERVER.LOG "}});
    ASSERT_TRUE(search) << search.error();
    EXPECT_EQ(core::json::dump(*search),
              R"([{"id":"x1","title":"check the logs","backend":"codex","updatedAt":100000,"messageCount":2,)"
              R"("snippet":"tail -n 50 server.log","role":"tool"}])");
    // After trimming, one character is left, which is too short for a query. The command then
    // answers with an empty list and not with an error.
    EXPECT_EQ(commands.call("search_native_sessions", {{"query", " w "}}).value(), Json::array());

    // The tool call has no message of its own in the file, so it appears as a part of an assistant
    // message with empty text. That message is why the list counts two.
    auto loaded = commands.call("load_native_session", {{"backend", "codex"}, {"id", "x1"}});
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(core::json::dump(*loaded),
              R"([{"role":"user","text":"check the logs"},{"role":"assistant","text":"",)"
              R"("parts":[{"id":"call-1","kind":"tool","text":"tail -n 50 server.log"}]}])");

    EXPECT_EQ(commands.call("load_native_session", {{"backend", "claude"}}).error(),
              "command load_native_session missing required key id");
    EXPECT_EQ(
        commands.call("search_native_sessions", {{"query", 5}}).error(),
        "invalid argument `query` for command `search_native_sessions`: invalid type: integer, expected a "
        "string");
}

TEST_F(HistoryCommands, Reopening) {
    home.claude("c.1", "dotted", 10);
    home.claude("plain", "plain", 10);
    home.write(home.claude_dir() / "empty.jsonl", "\n", 10);
    home.codex(home.user_codex_dir(), "big", "big", 10);
    // A valid session, but its meta line names a different working directory, so loading it by id
    // reports that it was not found.
    home.write(home.user_codex_dir() / "elsewhere.jsonl",
               content_test::codex_meta_line("far", "/elsewhere") +
                   content_test::codex_message_line("user", "x"),
               10);
    // The target is a session that loads normally, so the refusal is due to the link alone.
    fs::create_symlink(home.claude_dir() / "plain.jsonl", home.claude_dir() / "linked.jsonl");

    struct Case {
        std::string backend;
        std::string id;
        std::string result;
    };
    // The id is checked before the backend: "other" with a slash in the id reports the id. A dot
    // is refused even though a file for c.1 exists, and backend names are matched by case. An
    // empty id passes the check and fails only when the file is opened.
    const std::vector<Case> cases = {
        {"claude", "plain", R"([{"role":"user","text":"plain"},{"role":"assistant","text":"answer"}])"},
        {"claude", "empty", "[]"},
        {"claude", "c.1", "error: invalid session id"},
        {"claude", "../x", "error: invalid session id"},
        {"Claude", "plain", "error: unknown session backend"},
        {"other", "a/b", "error: invalid session id"},
        {"claude", "gone", "error: read Claude session: No such file or directory (os error 2)"},
        {"claude", "linked", "error: read Claude session: Too many levels of symbolic links (os error 40)"},
        {"claude", "", "error: read Claude session: No such file or directory (os error 2)"},
        {"codex", "far", "error: Codex session not found"},
        {"codex", "missing", "error: Codex session not found"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(load(c.backend, c.id), c.result) << c.backend << " " << c.id;

    // The session that loads above fails here only because of the lower limit.
    EXPECT_EQ(load("claude", "plain", LoadLimits{.claude_bytes = 10}),
              "error: read Claude session: file is too large");
    const auto big = home.codex(home.user_codex_dir(), "big", "big", 10);
    // One byte more than 32 MiB. An oversized Codex file is passed over during the lookup, so the
    // error is "not found", unlike the size error for Claude just above.
    fs::resize_file(big, 33'554'433); // sparse: nothing is read
    EXPECT_EQ(load("codex", "big"), "error: Codex session not found");
}

TEST_F(HistoryCommands, ReopeningNeedsAHome) {
    // Unsets HOME on top of the fixture's own setting; being local, it is undone before the
    // fixture restores the outer value.
    app_test::ScopedEnv no_home{"HOME", std::nullopt};
    EXPECT_EQ(load("claude", "x"), "error: HOME is not set");
    EXPECT_EQ(load("codex", "x"), "error: HOME is not set");
    auto records = app_test::run_task(runtime, collect_native_session_records(context()));
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error(), "HOME is not set");
}

} // namespace
