#include "account/brisal_cli.h"

#include <future>

#include "account/brisal_gate.h"
#include "account_fixture.h"

namespace {

using namespace account_test;
using account::brisal_cli::RunnerLimits;

class RunnerTest : public AccountFixture {
  protected:
    // The default argument `x` is arbitrary, since the tests that call this set their answer under
    // `*`. The label `plugin discovery` reappears in the error texts they expect.
    core::Result<core::CapturedOutput> run_tool(RunnerLimits limits = {},
                                                std::vector<std::string> args = {"x"}) {
        return run(account::brisal_cli::cli_output(runner(limits), std::move(args), "plugin discovery"));
    }
};

// The caps are 2 MiB and 64 KiB. The next test repeats them as plain numbers, so a change to a cap
// has to be made there too.
TEST_F(RunnerTest, StandardLimits) {
    const RunnerLimits limits;
    EXPECT_EQ(limits.time_limit, 12s);
    EXPECT_EQ(limits.max_stdout, 2'097'152u);
    EXPECT_EQ(limits.max_stderr, 65'536u);
}

TEST_F(RunnerTest, OutputCapsAcceptTheCapAndFailOneByteMore) {
    struct Case {
        const char* name;
        Json answer;
        bool accepted;
    };
    const Case cases[] = {
        {"stdout at its cap", {{"stdout_bytes", 2'097'152}}, true},
        {"stdout one byte over", {{"stdout_bytes", 2'097'153}, {"pid_file", "over.pid"}}, false},
        {"stderr at its cap", {{"stderr_bytes", 65'536}}, true},
        // Standard error over its cap while standard output stays open must not wait for the time limit.
        {"stderr one byte over",
         {{"stderr_bytes", 65'537}, {"sleep_ms", 60'000}, {"pid_file", "over.pid"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answers({{"*", c.answer}});
        const auto started = std::chrono::steady_clock::now();
        auto result = run_tool();
        if (c.accepted) {
            ASSERT_TRUE(result) << result.error();
            // Each accepted row fills one stream and the other counts as 0, so the sum shows that
            // nothing was cut off, as in 0 + 65'536 for standard error.
            EXPECT_EQ(result->standard_output.size() + result->standard_error.size(),
                      c.answer.value("stdout_bytes", 0u) + c.answer.value("stderr_bytes", 0u));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(),
                      "Brisal plugin discovery could not start: Brisal response is too large");
            // The bound lies below the standard limit of 12 s, so a run that ended through the
            // time limit instead of the cap would fail here.
            EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
            EXPECT_TRUE(process_gone("over.pid")) << "the tool over its cap was not killed and reaped";
        }
    }
}

TEST_F(RunnerTest, TimeLimitKillsAndReapsTheTool) {
    answers({{"*", {{"sleep_ms", 60'000}, {"pid_file", "hang.pid"}}}});
    auto result = run_tool({.time_limit = kKillLimit});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Brisal plugin discovery timed out");
    EXPECT_TRUE(process_gone("hang.pid"));
    // A run ended by its limit must still give up the lock, or later runs would wait for a turn
    // that never comes.
    EXPECT_FALSE(account::brisal_gate::operations().is_locked());
}

// A failing exit or a signal is not an error at this level: the call succeeds and hands over
// status and output, and its caller has to judge them.
TEST_F(RunnerTest, ExitsSignalsAndBytesAreHandedBackUnchanged) {
    struct Case {
        const char* name;
        Json answer;
        core::ExitStatus status;
    };
    const Case cases[] = {
        {"exit status 3 with text",
         {{"stdout", "out\n"}, {"stderr", "err\n"}, {"exit", 3}},
         core::ExitStatus::exited_with(3)},
        {"ended by a signal", {{"stdout", "partial"}, {"signal", 9}}, core::ExitStatus::killed_by(9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answers({{"*", c.answer}});
        auto result = run_tool();
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->status, c.status);
        // Neither row has exit status 0, so `success()` must be false in both, for the plain exit
        // as well as for the signal.
        EXPECT_EQ(result->status.success(), c.status == core::ExitStatus::exited_with(0));
        EXPECT_EQ(result->standard_output, c.answer.value("stdout", ""));
        EXPECT_EQ(result->standard_error, c.answer.value("stderr", ""));
    }
}

// The script writes the bytes by octal escapes: \377 is FF, \376 is FE, \000 is NUL and \300 is
// C0. No decoding or replacement may happen here; the listings deal with bad text later.
TEST_F(RunnerTest, InvalidUtf8StaysRawBytes) {
    auto result = run(account::brisal_cli::cli_output(
        script("printf 'a\\377\\376\\000b'\nprintf '\\300' >&2\n"), {}, "capability check"));
    ASSERT_TRUE(result) << result.error();
    // The length 5 is given because a string built from the literal alone would end at the NUL,
    // after three bytes.
    EXPECT_EQ(result->standard_output, std::string("a\xFF\xFE\0b", 5));
    EXPECT_EQ(result->standard_error, "\xC0");
}

// The label is added only when a program was found but cannot be started. A failure to find one
// comes back word for word.
TEST_F(RunnerTest, StartFailuresNameTheLabel) {
    auto missing = run(account::brisal_cli::cli_output(
        {.program = [] { return core::Result<fs::path>(core::fail("bundled Brisal runtime is missing")); }},
        {}, "sign-out"));
    EXPECT_EQ(missing.error(), "bundled Brisal runtime is missing");

    const fs::path absent = home.path() / "absent";
    auto unstartable = run(account::brisal_cli::cli_output(
        {.program = [absent] { return core::Result<fs::path>(absent); }}, {}, "sign-out"));
    ASSERT_FALSE(unstartable);
    EXPECT_TRUE(unstartable.error().starts_with("Brisal sign-out could not start: No such file"))
        << unstartable.error();
    // Both failures have to leave the lock free, the one before any start and the one at the start
    // itself.
    EXPECT_FALSE(account::brisal_gate::operations().is_locked());
}

// The arguments would change if a shell read them: a space, a command substitution, quotes and an
// empty string. The log must show all five as given.
TEST_F(RunnerTest, ArgumentsPassUnchangedAndInputIsEmpty) {
    answers({{"*", {{"echo_stdin", true}, {"stdout", "["}}}});
    const std::vector<std::string> args{"--json", "a b", "$(id)", "'q'", ""};
    auto result = run_tool({}, args);
    ASSERT_TRUE(result) << result.error();
    // With `echo_stdin` set, the bare `[` shows that the tool read nothing from its standard
    // input.
    EXPECT_EQ(result->standard_output, "[");
    EXPECT_EQ(calls(), std::vector<std::vector<std::string>>{args});
}

// All three runs are spawned before the first `get`, so they compete for the lock. In turn, three
// sleeps of 300 ms take at least 900 ms, while overlapping ones would take about 300. The last run
// waits some 600 ms before its process starts and must still have its full 1000 ms.
TEST_F(RunnerTest, ConcurrentRunsTakeTurnsAndEachLimitStartsWithItsProcess) {
    answers({{"*", {{"sleep_ms", 300}}}});
    const auto limited = runner({.time_limit = 1000ms});
    const auto started = std::chrono::steady_clock::now();
    auto first = boost::asio::co_spawn(
        runtime.executor(), account::brisal_cli::cli_output(limited, {"a"}, "x"), boost::asio::use_future);
    auto second = boost::asio::co_spawn(
        runtime.executor(), account::brisal_cli::cli_output(limited, {"b"}, "x"), boost::asio::use_future);
    auto third = boost::asio::co_spawn(
        runtime.executor(), account::brisal_cli::cli_output(limited, {"c"}, "x"), boost::asio::use_future);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_TRUE(third.get()) << "the last run's limit must not count its wait for the lock";
    EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms) << "the runs overlapped";
}

// ---- listings ----

std::string plugin(std::string id, Json extra = Json::object()) {
    // `update` lets `extra` override or add a member but cannot take one away, which is why the
    // row without `enabled` spells out its JSON.
    Json entry = {{"id", id}, {"name", "Name"}, {"description", "Does things"}, {"enabled", true}};
    entry.update(extra);
    return entry.dump();
}

// `rest` is raw JSON text that replaces the default `has_more` member, so a row can give any mix
// of `has_more` and `next_cursor`.
std::string page(std::vector<std::string> plugins, std::string rest = R"("has_more": false)") {
    std::string list;
    for (const auto& p : plugins)
        list += (list.empty() ? "" : ",") + p;
    return "{\"plugins\": [" + list + "], " + rest + "}";
}

// The ids run from p0 to p(count - 1) and are all different, so the 26-plugin row fails for its
// size and not as a duplicate.
std::vector<std::string> numbered(int count) {
    std::vector<std::string> plugins;
    for (int i = 0; i < count; ++i)
        plugins.push_back(plugin("p" + std::to_string(i)));
    return plugins;
}

// Limits are tested in pairs, at the limit and one past it, and a single bad entry or member
// rejects the whole page.
TEST(ParsePlugins, PageRules) {
    struct Case {
        const char* name;
        std::string answer;
        bool accepted;
    };
    // With `has_more` true there must be at least one plugin and a cursor to go on with; with it
    // false a cursor is optional but still has to be valid. The last row puts its bad byte in a
    // member the parser does not use, and the answer is refused all the same.
    const Case cases[] = {
        {"25 plugins", page(numbered(25)), true},
        {"26 plugins", page(numbered(26)), false},
        {"duplicate id", page({plugin("a"), plugin("a")}), false},
        {"ids differing in case", page({plugin("a"), plugin("A")}), true},
        {"id of 200 characters", page({plugin(std::string(200, 'i'))}), true},
        {"id of 201 characters", page({plugin(std::string(201, 'i'))}), false},
        {"id with a dot", page({plugin("a.b")}), false},
        {"empty id", page({plugin("")}), false},
        {"name of 300 bytes", page({plugin("a", {{"name", std::string(300, 'n')}})}), true},
        {"name of 301 bytes", page({plugin("a", {{"name", std::string(301, 'n')}})}), false},
        {"description of 4001 bytes", page({plugin("a", {{"description", std::string(4001, 'd')}})}), false},
        {"enabled missing", page({R"({"id": "a"})"}), false},
        {"enabled a string", page({plugin("a", {{"enabled", "yes"}})}), false},
        {"has_more with an empty list", page({}, R"("has_more": true, "next_cursor": "c")"), false},
        {"has_more without a cursor", page(numbered(1), R"("has_more": true)"), false},
        {"has_more with a null cursor", page(numbered(1), R"("has_more": true, "next_cursor": null)"), false},
        {"has_more with a cursor", page(numbered(1), R"("has_more": true, "next_cursor": "c")"), true},
        {"cursor without has_more", page(numbered(1), R"("has_more": false, "next_cursor": "c")"), true},
        {"empty cursor", page(numbered(1), R"("has_more": false, "next_cursor": "")"), false},
        {"cursor with a C1 control", page(numbered(1), R"("has_more": false, "next_cursor": "a\u0085")"),
         false},
        {"has_more missing", R"({"plugins": []})", false},
        {"not an object", "[]", false},
        {"trailing text", page({}) + " x", false},
        {"invalid UTF-8", "{\"plugins\": [], \"has_more\": false, \"x\": \"\xFF\"}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = account::brisal_cli::parse_plugins(c.answer);
        EXPECT_EQ(parsed.has_value(), c.accepted);
        if (!parsed) {
            // One text stands for every fault, so a caller cannot tell from it which rule was
            // broken.
            EXPECT_EQ(parsed.error(), "Brisal returned an invalid plugin list");
        }
    }
}

// The result is built member by member, not copied: `extra` and `more` disappear, the absent
// `description` and `next_cursor` become null, and the order is fixed although the input has
// another.
TEST(ParsePlugins, ResultHasTheDeclaredMembersInOrder) {
    auto parsed = account::brisal_cli::parse_plugins(
        R"({"extra": 1, "has_more": false, "plugins": [{"enabled": false, "id": "a", "name": null, "more": 2}]})");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(core::json::dump(*parsed),
              R"({"plugins":[{"id":"a","name":null,"description":null,"enabled":false}],"has_more":false,)"
              R"("next_cursor":null})");
}

// A name is the first word of a line indented by two spaces below the heading. In the first row
// `help` is left out, the second `whoami` is a duplicate and `deep` has three spaces, which leaves
// `whoami` and `swap`. The heading must match in letter case, but blanks around it do not matter.
// A later heading does not end the list, so `-h,` from the options is taken as a name.
TEST(ParseCommands, SectionRules) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"names below the heading",
         "Usage: tool\n\nCommands:\n  whoami    Who\n  help  Help\n  swap  Swap\n  whoami again\n   deep\n",
         {"whoami", "swap"}},
        {"later sections are read too",
         "Commands:\r\n  login\r\n\nOptions:\n  -h, --help  Help\n",
         {"login", "-h,"}},
        {"heading with blanks around it", "  Commands:  \n  a\n", {"a"}},
        {"lower-case heading", "commands:\n  a\n", {}},
        {"no heading", "  a\n  b\n", {}},
        {"lines before the heading", "  early\nCommands:\n  late\n", {"late"}},
        {"two spaces alone and a tab", "Commands:\n  \n  \tfoo bar\n\tx\n", {"foo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(account::brisal_cli::parse_commands(c.text), c.names);
    }
}

class ListingsTest : public AccountFixture {};

// A cursor of 4096 characters is still accepted and follows `--cursor` as one argument; without a
// cursor the option is left out altogether.
TEST_F(ListingsTest, PluginCursorIsCheckedThenPassedAsItsOwnArgument) {
    answers({{"*", {{"stdout", page(numbered(1), R"("has_more": true, "next_cursor": "next")")}}}});
    const std::string longest(4096, 'c');
    auto first = run(account::brisal_cli::list_plugins(runner(), std::nullopt));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["next_cursor"], "next");
    ASSERT_TRUE(run(account::brisal_cli::list_plugins(runner(), longest)));
    EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{
                           {"--json", "plugins", "list", "--limit", "25"},
                           {"--json", "plugins", "list", "--limit", "25", "--cursor", longest}}));

    // One character too long, empty, with a tab, and with a C1 control: each must be refused
    // before a process is started.
    for (std::string bad :
         {std::string(4097, 'c'), std::string(), std::string("a\tb"), std::string("a\u0085")}) {
        auto refused = run(account::brisal_cli::list_plugins(runner(), bad));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Invalid plugin cursor");
    }
    EXPECT_EQ(calls().size(), 2u) << "a refused cursor must not start the tool";
}

// The listings need exit status 0, unlike `cli_output`: the first two answers are well formed, yet
// exits 1 and 2 turn them into fixed texts that carry none of the tool's output.
TEST_F(ListingsTest, ToolFailuresBecomeTheListingTexts) {
    answers({{"--json plugins list --limit 25", {{"stdout", page({})}, {"exit", 1}}},
             {"--help", {{"stdout", "Commands:\n  a\n"}, {"exit", 2}}}});
    auto plugins = run(account::brisal_cli::list_plugins(runner(), std::nullopt));
    EXPECT_EQ(plugins.error(),
              "Plugins couldn\u2019t be loaded. Check your Brisal connection and try again.");
    auto commands = run(account::brisal_cli::list_commands(runner()));
    EXPECT_EQ(commands.error(), "Brisal capabilities could not be loaded");

    // Byte \303 opens a two-byte UTF-8 sequence that the line feed breaks off. The command list
    // puts U+FFFD in its place and goes on to `swap`, whereas a plugin list with bad UTF-8 is
    // refused.
    auto listed =
        run(account::brisal_cli::list_commands(script("printf 'Commands:\\n  caf\\303\\n  swap\\n'\n")));
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, (std::vector<std::string>{"caf\uFFFD", "swap"}));

    // Running out of time keeps its own message and is not folded into the general one that a
    // failing exit gets.
    answers({{"*", {{"sleep_ms", 60'000}}}});
    auto late = run(account::brisal_cli::list_commands(runner({.time_limit = 200ms})));
    EXPECT_EQ(late.error(), "Brisal capability check timed out");
}

} // namespace
