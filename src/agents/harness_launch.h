#pragma once

// Starting agent programs: the Claude turn command line, the provider variables, the cleared agent
// environment, and the agents' sign-in status checks.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/harness.h"
#include "core/process.h"
#include "core/result.h"
#include "core/runtime.h"

namespace agents {

// Agents get a login shell that exists on this platform.
inline constexpr std::string_view kAgentShell = "/bin/bash";
inline constexpr std::string_view kAgentLang = "en_US.UTF-8";
inline constexpr std::string_view kAgentSystemPath = ":/usr/bin:/bin:/usr/sbin:/sbin";

inline constexpr std::string_view kClaudeMcpConfig = R"({"mcpServers":{}})";
extern const std::string_view kClaudeSettings;

inline constexpr std::chrono::seconds kSignInCheckLimit{4};
// A status command's output beyond this is not a status answer.
inline constexpr std::size_t kSignInCheckOutputCap = 1 << 20;

// What starting an agent needs from the application.
struct AgentLaunch {
    HarnessPaths paths;
    // Creates or verifies the agents' command directory with its `brisal` link and returns the directory.
    std::function<core::Result<fs::path>()> install_cli_link;
    // The application's own environment ("K=V"), the base of every inherited environment.
    std::vector<std::string> environment;
    std::chrono::steady_clock::duration sign_in_check_limit = kSignInCheckLimit;
};

// This application's own: app_home, the companions beside the executable.
HarnessPaths default_harness_paths();

// The value of `name` in a "K=V" list.
std::optional<std::string_view> environment_value(const std::vector<std::string>& environment,
                                                  std::string_view name);

// Sets the provider's home variable(s) and removes its key variables; an inherited environment is first made
// explicit from the application's. No change when the state home is unknown.
void configure(const AgentLaunch& launch, Harness kind, core::SpawnOptions& command);

// Replaces the command's environment with the agent environment: HOME, PATH (the command directory first),
// SHELL, LANG, TMPDIR when the application has one, the provider's home variable(s), BRISAL_AGENT_CLI,
// BRISAL_AGENT_WORKSPACE and BRISAL_AGENT_APP (this process's core::process_identity). Fails before touching
// the command when HOME or the command link is missing.
core::Result<void> configure_agent_access(const AgentLaunch& launch, Harness kind,
                                          core::SpawnOptions& command, const fs::path& workspace);

// The Claude command of one turn (not started): fixed arguments, new process group, all three streams piped.
// The caller writes `prompt` to standard input and closes it; a prompt the program would run as its own
// command is refused (validate_claude_prompt). `model` and `effort` are the validated settings.
core::Result<core::SpawnOptions> build_command(const AgentLaunch& launch, std::string_view prompt,
                                               std::optional<std::string_view> resume_session_id,
                                               std::optional<std::string_view> model,
                                               std::optional<std::string_view> effort);

// Runs the agent's own status command in its prepared home, within the time limit.
core::Task<core::Result<bool>> authentication_status(const AgentLaunch& launch, Harness kind);

// authentication_status with every failure read as not signed in.
core::Task<bool> authenticated(const AgentLaunch& launch, Harness kind);

inline constexpr std::chrono::seconds kSignOutLimit{15};

// Runs the agent's own sign-out command in its prepared home (its output read and dropped) within `limit`,
// then checks that the agent reports signed out. Errors: prepare's and the program lookup's texts,
// "{name} sign-out timed out. Try again.", "{name} sign-out couldn’t start. Try again.", "{name} couldn’t be
// signed out. Try again." and the status check's texts.
core::Task<core::Result<void>> sign_out(const AgentLaunch& launch, Harness kind,
                                        std::chrono::steady_clock::duration limit = kSignOutLimit);

} // namespace agents
