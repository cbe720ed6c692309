#include "agents/harness_launch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_test_support.h"

namespace agents {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using app_test::read_file;
using app_test::run_task;

// The stand-in's last logged invocation of `program`.
json last_invocation(const fs::path& home, const std::string& program) {
    std::ifstream in(home / ".fake" / "log" / (program + ".jsonl"));
    std::string line, last;
    while (std::getline(in, line))
        last = line;
    return last.empty() ? json() : json::parse(last);
}

class AgentLaunchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/launch-test-XXXXXX";
        m_root = ::mkdtemp(pattern);
        fs::create_directories(home() / ".fake");
        fs::create_directories(workspace());
        m_environment = {"HOME=" + home().string(),
                         "PATH=/usr/local/bin:/usr/bin:/bin",
                         "ANTHROPIC_API_KEY=sk-ant-parent",
                         "ANTHROPIC_AUTH_TOKEN=parent",
                         "CLAUDE_CODE_OAUTH_TOKEN=parent",
                         "OPENAI_API_KEY=sk-proj-parent",
                         "FOO=bar",
                         "TMPDIR=/tmp/app tmp"};
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path home() const { return m_root / "home"; }
    fs::path app_home() const { return home() / ".brisal-desktop"; }
    fs::path workspace() const { return app_home() / "workspace"; }
    fs::path bin() const { return app_home() / "bin"; }

    AgentLaunch launch(std::vector<std::string> missing = {}) const {
        return AgentLaunch{
            .paths = HarnessPaths{
                .app_home = [home = app_home()]() -> core::Result<fs::path> { return home; },
                .bundled_sidecar = [missing](std::string_view name) -> std::optional<fs::path> {
                    for (const auto& gone : missing) {
                        if (gone == name)
                            return std::nullopt;
                    }
                    fs::path candidate = fs::path(BRISAL_FAKES_DIR) / name;
                    if (!fs::exists(candidate))
                        return std::nullopt;
                    return candidate;
                },
            },
            .install_cli_link = [bin = bin()]() -> core::Result<fs::path> {
                fs::create_directories(bin);
                return bin;
            },
            .environment = m_environment,
        };
    }

    void write_scenario(const std::string& name, const json& scenario) {
        std::ofstream(home() / ".fake" / name) << scenario.dump();
    }

    core::Runtime m_runtime{core::Runtime::Options{.task_threads = 2, .blocking_threads = 2}};
    fs::path m_root;
    std::vector<std::string> m_environment;
};

// Starts the prepared command and waits for it, as a turn would.
core::CapturedOutput start(core::Runtime& runtime, core::SpawnOptions command) {
    auto output =
        run_task(runtime, core::run_capture(std::move(command), core::CaptureLimits{.time_limit = 20s,
                                                                                    .max_stdout = 1 << 20,
                                                                                    .max_stderr = 1 << 20}));
    EXPECT_TRUE(output) << (output ? "" : output.error().text);
    return output ? std::move(*output) : core::CapturedOutput{};
}

std::map<std::string, std::string> environment_of(const json& invocation) {
    return invocation.at("env").get<std::map<std::string, std::string>>();
}

TEST_F(AgentLaunchTest, ClaudeTurnArgumentsAndEnvironmentAsTheAgentSeesThem) {
    const std::string settings =
        "{\n  \"permissions\": {\n    \"blockReadsOutsideWorkingDirectories\": true\n  },\n"
        "  \"sandbox\": {\n    \"enabled\": true,\n    \"autoAllowBashIfSandboxed\": false,\n"
        "    \"allowUnsandboxedCommands\": false,\n    \"failIfUnavailable\": true,\n"
        "    \"excludedCommands\": [\"brisal *\"]\n  }\n}\n";
    const std::vector<std::string> fixed = {"--output-format",
                                            "stream-json",
                                            "--verbose",
                                            "--include-partial-messages",
                                            "--mcp-config",
                                            "{\"mcpServers\":{}}",
                                            "--strict-mcp-config",
                                            "--no-chrome",
                                            "--restricted",
                                            "--permission-mode",
                                            "dontAsk",
                                            "--tools",
                                            "Bash,Read,Glob,Grep,WebFetch,WebSearch,Skill",
                                            "--allowedTools",
                                            "Bash(brisal *),Read,Glob,Grep,WebFetch,WebSearch,Skill",
                                            "--settings",
                                            settings};
    struct Case {
        std::string prompt;
        std::optional<std::string> resume;
        std::optional<std::string> model;
        std::optional<std::string> effort;
        std::vector<std::string> tail;
    };
    const std::vector<Case> cases = {
        {"hello", std::nullopt, std::nullopt, std::nullopt, {"--model", "sonnet"}},
        {"-starts with a hyphen",
         "3f2a-resume",
         "opus",
         "high",
         {"--resume", "3f2a-resume", "--model", "opus", "--effort", "high"}},
        {"", std::nullopt, std::nullopt, "low", {"--model", "sonnet", "--effort", "low"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        auto command = build_command(launch(), c.prompt, c.resume, c.model, c.effort);
        ASSERT_TRUE(command) << command.error();
        // The prompt is the turn's to write on standard input; here the program gets none.
        EXPECT_EQ(command->stdin_mode, core::Stdio::Pipe);
        command->stdin_mode = core::Stdio::Null;
        ASSERT_TRUE(configure_agent_access(launch(), Harness::Claude, *command, workspace()));
        command->cwd = workspace();
        start(m_runtime, *command);

        const json invocation = last_invocation(home(), "claude");
        ASSERT_TRUE(invocation.is_object());
        std::vector<std::string> expected = {"-p"};
        expected.insert(expected.end(), fixed.begin(), fixed.end());
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(invocation.at("argv").get<std::vector<std::string>>(), expected);
        const std::map<std::string, std::string> environment = {
            {"HOME", home().string()},
            {"PATH", bin().string() + ":/usr/bin:/bin:/usr/sbin:/sbin"},
            {"SHELL", "/bin/bash"},
            {"LANG", "en_US.UTF-8"},
            {"TMPDIR", "/tmp/app tmp"},
            {"CLAUDE_CONFIG_DIR", (app_home() / "claude-home").string()},
            {"CLAUDE_SECURESTORAGE_CONFIG_DIR", (app_home() / "claude-home").string()},
            {"BRISAL_AGENT_CLI", (fs::path(BRISAL_FAKES_DIR) / "brisal-runtime").string()},
            {"BRISAL_AGENT_WORKSPACE", workspace().string()},
            {"BRISAL_AGENT_APP", *core::process_identity(::getpid())},
        };
        EXPECT_EQ(environment_of(invocation), environment);
        EXPECT_EQ(invocation.at("cwd"), workspace().string());
        EXPECT_EQ(invocation.at("pgid"), invocation.at("pid"));
        EXPECT_EQ(invocation.at("input"), "");
    }
}

TEST_F(AgentLaunchTest, ChatGptServerEnvironmentWithoutTmpdir) {
    std::erase_if(m_environment, [](const std::string& entry) { return entry.starts_with("TMPDIR="); });
    core::SpawnOptions command{.program = fs::path(BRISAL_FAKES_DIR) / "codex", .args = {"app-server"}};
    ASSERT_TRUE(configure_agent_access(launch(), Harness::Codex, command, workspace()));
    start(m_runtime, command);
    const std::map<std::string, std::string> environment = {
        {"HOME", home().string()},
        {"PATH", bin().string() + ":/usr/bin:/bin:/usr/sbin:/sbin"},
        {"SHELL", "/bin/bash"},
        {"LANG", "en_US.UTF-8"},
        {"CODEX_HOME", (app_home() / "codex-home").string()},
        {"BRISAL_AGENT_CLI", (fs::path(BRISAL_FAKES_DIR) / "brisal-runtime").string()},
        {"BRISAL_AGENT_WORKSPACE", workspace().string()},
        {"BRISAL_AGENT_APP", *core::process_identity(::getpid())},
    };
    EXPECT_EQ(environment_of(last_invocation(home(), "codex")), environment);
}

TEST_F(AgentLaunchTest, ConfigureKeepsTheRestOfTheApplicationEnvironment) {
    core::SpawnOptions claude;
    configure(launch(), Harness::Claude, claude);
    ASSERT_TRUE(claude.environment);
    const auto& environment = *claude.environment;
    EXPECT_EQ(environment_value(environment, "FOO"), "bar");
    EXPECT_EQ(environment_value(environment, "OPENAI_API_KEY"), "sk-proj-parent");
    EXPECT_EQ(environment_value(environment, "ANTHROPIC_API_KEY"), std::nullopt);
    EXPECT_EQ(environment_value(environment, "ANTHROPIC_AUTH_TOKEN"), std::nullopt);
    EXPECT_EQ(environment_value(environment, "CLAUDE_CODE_OAUTH_TOKEN"), std::nullopt);
    EXPECT_EQ(environment_value(environment, "CLAUDE_CONFIG_DIR"), (app_home() / "claude-home").string());

    core::SpawnOptions codex;
    configure(launch(), Harness::Codex, codex);
    EXPECT_EQ(environment_value(*codex.environment, "OPENAI_API_KEY"), std::nullopt);
    EXPECT_EQ(environment_value(*codex.environment, "ANTHROPIC_API_KEY"), "sk-ant-parent");
    EXPECT_EQ(environment_value(*codex.environment, "CODEX_HOME"), (app_home() / "codex-home").string());

    AgentLaunch no_home = launch();
    no_home.paths.app_home = []() -> core::Result<fs::path> { return core::fail("HOME is not set"); };
    core::SpawnOptions untouched;
    configure(no_home, Harness::Codex, untouched);
    EXPECT_FALSE(untouched.environment);
}

TEST_F(AgentLaunchTest, StartRefusals) {
    struct Case {
        std::string name;
        std::function<AgentLaunch()> make;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"HOME unset",
         [&] {
             auto l = launch();
             std::erase_if(l.environment, [](const std::string& e) { return e.starts_with("HOME="); });
             return l;
         },
         "HOME is not set"},
        {"HOME not valid UTF-8",
         [&] {
             auto l = launch();
             l.environment.push_back("HOME=/tmp/\xff");
             std::erase_if(l.environment,
                           [&](const std::string& e) { return e == "HOME=" + home().string(); });
             return l;
         },
         "HOME is not set"},
        {"command link missing",
         [&] {
             auto l = launch();
             l.install_cli_link = []() -> core::Result<fs::path> {
                 return core::fail("bundled Brisal command gate is missing");
             };
             return l;
         },
         "bundled Brisal command gate is missing"},
    };
    for (const auto& c : cases) {
        core::SpawnOptions command{.program = "/bin/true", .args = {"x"}};
        auto result = configure_agent_access(c.make(), Harness::Claude, command, workspace());
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_FALSE(command.environment) << c.name << ": the command is left untouched";
    }

    core::SpawnOptions command{.program = "/bin/true"};
    EXPECT_EQ(
        configure_agent_access(launch({"brisal-runtime"}), Harness::Codex, command, workspace()).error(),
        "bundled Brisal runtime is missing");

    EXPECT_EQ(build_command(launch({"claude"}), "hi", std::nullopt, std::nullopt, std::nullopt).error(),
              "bundled Claude runtime is missing");
    AgentLaunch no_home = launch();
    no_home.paths.app_home = []() -> core::Result<fs::path> { return core::fail("HOME is not set"); };
    EXPECT_EQ(build_command(no_home, "hi", std::nullopt, std::nullopt, std::nullopt).error(),
              "Brisal provider directory is unavailable");
    for (const std::string& id :
         std::vector<std::string>{"--dangerously-skip-permissions", "", "a\nb", std::string(201, 'a')}) {
        EXPECT_EQ(build_command(launch(), "hi", id, std::nullopt, std::nullopt).error(), "invalid session id")
            << id;
    }
    EXPECT_FALSE(build_command(launch(), "/compact", std::nullopt, std::nullopt, std::nullopt));
}

TEST_F(AgentLaunchTest, SignInStatusThroughTheAgentProgram) {
    EXPECT_EQ(kSignInCheckLimit, 4s);
    struct Case {
        std::string name;
        Harness kind;
        json answer;
        std::variant<bool, std::string> expected;
    };
    const std::vector<Case> cases = {
        {"claude signed in", Harness::Claude, {{"stdout", "{\"loggedIn\":true}\n"}}, true},
        {"claude signed out, status 1",
         Harness::Claude,
         {{"stdout", "{\"loggedIn\":false}"}, {"exit", 1}},
         false},
        {"claude banner",
         Harness::Claude,
         {{"stdout", "Hi\n{\"loggedIn\":true}"}},
         std::string("Claude sign-in could not be confirmed. Try again.")},
        {"chatgpt signed in", Harness::Codex, json::object(), true},
        {"chatgpt not logged in", Harness::Codex, {{"stderr", " Not Logged In \n"}, {"exit", 1}}, false},
        {"chatgpt other failure",
         Harness::Codex,
         {{"stderr", "boom"}, {"exit", 1}},
         std::string("ChatGPT sign-in could not be confirmed. Try again.")},
        {"chatgpt output past its cap",
         Harness::Codex,
         {{"stdout", std::string(kSignInCheckOutputCap + 1, 'x')}},
         std::string("ChatGPT sign-in could not be checked.")},
    };
    for (const auto& c : cases) {
        const std::string program(program_name(c.kind));
        write_scenario(program + ".json", {{program == "claude" ? "auth status" : "login status", c.answer}});
        auto result = run_task(m_runtime, authentication_status(launch(), c.kind));
        if (std::holds_alternative<bool>(c.expected)) {
            ASSERT_TRUE(result) << c.name << ": " << result.error();
            EXPECT_EQ(*result, std::get<bool>(c.expected)) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), std::get<std::string>(c.expected)) << c.name;
        }
    }

    // The status command keeps the application's environment minus the provider keys, in the home prepared
    // for it, from the application's own working directory.
    const json invocation = last_invocation(home(), "codex");
    const auto environment = environment_of(invocation);
    EXPECT_EQ(environment.at("FOO"), "bar");
    EXPECT_EQ(environment.at("CODEX_HOME"), (app_home() / "codex-home").string());
    EXPECT_FALSE(environment.contains("OPENAI_API_KEY"));
    EXPECT_EQ(invocation.at("cwd"), fs::current_path().string());
    EXPECT_TRUE(fs::exists(app_home() / "codex-home" / "config.toml"));
}

TEST_F(AgentLaunchTest, SignInStatusFailuresBeforeAndAroundTheProgram) {
    EXPECT_EQ(run_task(m_runtime, authentication_status(launch({"codex"}), Harness::Codex)).error(),
              "bundled ChatGPT runtime is missing");

    fs::create_directories(app_home());
    fs::create_directory_symlink(m_root, app_home() / "claude-home");
    EXPECT_EQ(run_task(m_runtime, authentication_status(launch(), Harness::Claude)).error(),
              "Provider directory must not be a symbolic link");
    fs::remove(app_home() / "claude-home");

    AgentLaunch not_executable = launch();
    std::ofstream(m_root / "claude") << "not a program";
    not_executable.paths.bundled_sidecar = [root = m_root](std::string_view) -> std::optional<fs::path> {
        return root / "claude";
    };
    EXPECT_EQ(run_task(m_runtime, authentication_status(not_executable, Harness::Claude)).error(),
              "Claude sign-in could not be checked.");
    EXPECT_FALSE(run_task(m_runtime, authenticated(not_executable, Harness::Claude)));
}

TEST_F(AgentLaunchTest, LateSignInCheckIsKilledAndLeavesNoProcess) {
    write_scenario("claude.json", {{"auth status", {{"sleep_ms", 10000}, {"pid_file", "status.pid"}}}});
    AgentLaunch quick = launch();
    quick.sign_in_check_limit = 300ms;
    const auto started = std::chrono::steady_clock::now();
    auto result = run_task(m_runtime, authentication_status(quick, Harness::Claude));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Claude sign-in check timed out.");
    EXPECT_FALSE(run_task(m_runtime, authenticated(quick, Harness::Claude)));

    const pid_t pid = std::stoi(read_file(home() / ".fake" / "status.pid"));
    ASSERT_GT(pid, 1);
    // Killed and reaped: not even a zombie entry remains.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = !fs::exists("/proc/" + std::to_string(pid));
        if (!gone)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

} // namespace
} // namespace agents
