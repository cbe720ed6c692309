#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "app/runtime_probe.h"
#include "app_test_support.h"
#include "core/json.h"

namespace {

using app_test::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kStandIn = fs::path(BRISAL_FAKES_DIR) / "xdg-open";

class VersionProbe : public ::testing::Test {
  protected:
    // The order of these members matters: env reads the path of home, so home has to be
    // constructed first, and it also outlives env on the way out.
    TempDir home;
    app_test::ScopedEnv env{"HOME", home.path().string()};
    core::Runtime runtime;

    void scenario(const core::json::Json& version) {
        app_test::write_file(home.path() / ".fake" / "xdg-open.version", version.dump());
    }
    std::optional<std::string> probe(const fs::path& program, std::chrono::milliseconds limit = 2000ms) {
        return app_test::run_task(runtime, app::version(program, limit));
    }
};

struct VersionCase {
    const char* name;
    const char* scenario;
    // An empty string and nullopt differ: the first is a program that ran well and printed
    // nothing, the second is no answer at all.
    std::optional<std::string> expected;
};

class VersionOutcomes : public VersionProbe, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionOutcomes, AnswerFollowsExitStatusAndStreams) {
    scenario(core::json::Json::parse(GetParam().scenario));
    EXPECT_EQ(probe(kStandIn), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionOutcomes,
    ::testing::Values(VersionCase{"stdout_only", R"({"text": "  tool 2.1.0\n"})", "tool 2.1.0"},
                      VersionCase{"stderr_only", R"({"text": "tool 3.0\n", "stream": "stderr"})", "tool 3.0"},
                      VersionCase{"nothing_printed", R"({"text": ""})", ""},
                      VersionCase{"unicode_space_trimmed", R"({"text": "\u00a0v1\u2003\n"})", "v1"},
                      VersionCase{"exit_status_1", R"({"text": "tool 1.0\n", "exit": 1})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VersionProbe, LateAnswerIsNoneAndLeavesNoProcess) {
    scenario({{"delay_ms", 10000}});
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(probe(kStandIn, 300ms), std::nullopt);
    // The bound lies between the 300 ms limit and the 10 s delay, so passing it shows that the
    // probe did not wait for the program to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    auto log = core::json::Json::parse(app_test::read_file(home.path() / ".fake" / "log" / "xdg-open.jsonl"));
    long pid = log["pid"].get<long>();
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // The process may disappear slightly after the answer arrives, so this polls for up to 5 s
    // instead of looking once.
    while (!app_test::process_gone(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(app_test::process_gone(pid)) << "the late probe was not killed and reaped";
}

TEST_F(VersionProbe, InvalidUtf8IsReplaced) {
    fs::path script = home.path() / "tool";
    // After C++ unescaping the shell sees \377, octal for the byte 0xFF, which cannot occur in
    // valid UTF-8. The expected answer holds U+FFFD, bytes EF BF BD, in its place.
    app_test::write_file(script, "#!/bin/sh\nprintf 'v\\377\\n'\n");
    fs::permissions(script, fs::perms::owner_all);
    EXPECT_EQ(probe(script), "v\xEF\xBF\xBD");
}

TEST_F(VersionProbe, MissingProgramIsNone) {
    EXPECT_EQ(probe(home.path() / "absent"), std::nullopt);
}

// probe_runtimes with stand-in sources.

core::Task<bool> answer(bool value) {
    co_return value;
}

// The lambdas capture by value because they are called after this function has returned. Without a
// program the source returns an error rather than throwing, which probe_runtimes treats
// differently.
app::AgentProbe agent(std::string id, std::string label, std::optional<fs::path> program, bool signed_in) {
    return {
        .id = std::move(id),
        .label = std::move(label),
        .program = [program]() -> core::Result<fs::path> {
            if (program)
                return *program;
            return core::fail("bundled runtime is missing");
        },
        .authenticated = [signed_in] { return answer(signed_in); },
    };
}

// Every source says signed in, yet each entry shows false: without a program the sign-in answers
// do not count. Comparing the dumped text also fixes the order of the keys.
TEST_F(VersionProbe, NothingInstalledGivesThreeEmptyEntriesInOrder) {
    app::ProbeSources sources{
        .brisal_runtime = [] { return std::optional<fs::path>(); },
        .identity = []() -> core::Task<app::Identity> {
            co_return app::Identity{true, true};
        },
        .agents = {agent("claude", "Claude", std::nullopt, true),
                   agent("codex", "ChatGPT", std::nullopt, true)},
    };
    auto list = app_test::run_task(runtime, app::probe_runtimes(std::move(sources)));
    EXPECT_EQ(
        core::json::dump(list),
        R"([{"id":"brisal","label":"Brisal","installed":false,"authenticated":false,"version":null,"canSign":false},)"
        R"({"id":"claude","label":"Claude","installed":false,"authenticated":false,"version":null},)"
        R"({"id":"codex","label":"ChatGPT","installed":false,"authenticated":false,"version":null}])");
}

// Exit status 1 leaves no version and so installed is false, although a path was found. The
// sign-in answers still come through: Identity{true, false} gives authenticated true and canSign
// false.
TEST_F(VersionProbe, ChecksAreReportedWhateverTheVersionProbeGave) {
    scenario({{"text", "1.4.2\n"}, {"exit", 1}});
    app::ProbeSources sources{
        .brisal_runtime = [] { return std::optional<fs::path>(kStandIn); },
        .identity = []() -> core::Task<app::Identity> {
            co_return app::Identity{true, false};
        },
        .agents = {agent("claude", "Claude", kStandIn, true)},
    };
    auto list = app_test::run_task(runtime, app::probe_runtimes(std::move(sources)));
    EXPECT_EQ(
        core::json::dump(list),
        R"([{"id":"brisal","label":"Brisal","installed":false,"authenticated":true,"version":null,"canSign":false},)"
        R"({"id":"claude","label":"Claude","installed":false,"authenticated":true,"version":null}])");
}

// A thrown exception drops just that agent, so two of three entries remain and codex moves up to
// index 1. An error result would have kept the entry with installed false.
TEST_F(VersionProbe, AnAgentWhoseProbeFailsIsLeftOut) {
    scenario({{"text", "9.9\n"}});
    app::ProbeSources sources{
        .brisal_runtime = [] { return std::optional<fs::path>(kStandIn); },
        .identity = []() -> core::Task<app::Identity> { co_return app::Identity{}; },
        .agents = {{.id = "claude",
                    .label = "Claude",
                    .program = []() -> core::Result<fs::path> { throw std::runtime_error("lost"); },
                    .authenticated = [] { return answer(false); }},
                   agent("codex", "ChatGPT", kStandIn, false)},
    };
    auto list = app_test::run_task(runtime, app::probe_runtimes(std::move(sources)));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["version"], "9.9");
    EXPECT_EQ(list[0]["canSign"], false);
    EXPECT_EQ(list[1]["id"], "codex");
    EXPECT_EQ(list[1]["installed"], true);
    EXPECT_EQ(list[1]["version"], "9.9");
}

} // namespace
