/*
 * Builds the commands and environments with which agent programs run, and asks those programs
 * about or ends their sign-in. configure points a command at the agent's private home and drops
 * provider keys; configure_agent_access first replaces the environment with a short fixed list and
 * then calls it. build_command validates its input and returns a Claude turn for the caller to
 * start. The sign-in coroutines prepare the home, find the program, configure it and run it with
 * limits on time and output. Environments are "K=V" lists, edited through the small helpers.
 */
#include "agents/harness_launch.h"

#include <unistd.h>

#include "app/companions.h"
#include "core/text.h"

namespace agents {

namespace {

// Replaces the first entry of that name in place, or appends one. The '=' test prevents prefix
// hits: for "HOME", the entry "HOMEX=1" has 'X' at index 4 and is left alone.
void set_variable(std::vector<std::string>& environment, std::string_view name, std::string_view value) {
    std::string entry = std::string(name) + "=" + std::string(value);
    for (auto& existing : environment) {
        if (existing.starts_with(name) && existing.size() > name.size() && existing[name.size()] == '=') {
            existing = std::move(entry);
            return;
        }
    }
    environment.push_back(std::move(entry));
}

// Unlike set_variable, this handles duplicates too: a second entry of the same name would
// otherwise still reach the program.
void remove_variable(std::vector<std::string>& environment, std::string_view name) {
    std::erase_if(environment, [&](const std::string& entry) {
        return entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=';
    });
}

} // namespace

// The excluded commands are permission patterns: "brisal *" runs every call of the gate (with or without
// arguments) outside the sandbox, where it can reach the runtime tool; every other command stays confined.
const std::string_view kClaudeSettings = "{\n"
                                         "  \"permissions\": {\n"
                                         "    \"blockReadsOutsideWorkingDirectories\": true\n"
                                         "  },\n"
                                         "  \"sandbox\": {\n"
                                         "    \"enabled\": true,\n"
                                         "    \"autoAllowBashIfSandboxed\": false,\n"
                                         "    \"allowUnsandboxedCommands\": false,\n"
                                         "    \"failIfUnavailable\": true,\n"
                                         "    \"excludedCommands\": [\"brisal *\"]\n"
                                         "  }\n"
                                         "}\n";

// The lookups are wrapped, not performed here; each call asks the application again.
HarnessPaths default_harness_paths() {
    return HarnessPaths{
        .app_home = [] { return app::app_home(); },
        .bundled_sidecar = [](std::string_view name) { return app::bundled_sidecar(name); },
    };
}

// The first match wins. The result is a view into the list's own string, valid only while that
// entry is unchanged. "TMPDIR=" gives an empty value, which differs from no value.
std::optional<std::string_view> environment_value(const std::vector<std::string>& environment,
                                                  std::string_view name) {
    for (const auto& entry : environment) {
        if (entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=') {
            // Skips the name and the '=': for "LANG=C" the view starts at 4 + 1 = 5 and holds "C".
            return std::string_view(entry).substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

void configure(const AgentLaunch& launch, Harness kind, core::SpawnOptions& command) {
    auto home = state_home(launch.paths, kind);
    // This leaves the command without a provider home and reports nothing, so callers that depend
    // on the home test for it themselves.
    if (!home)
        return;
    // An unset environment means the child inherits. It is filled in only then, so a list that
    // configure_agent_access has already cleared is kept and not replaced by the application's
    // full one.
    if (!command.environment)
        command.environment = launch.environment;
    auto& environment = *command.environment;
    if (kind == Harness::Codex) {
        set_variable(environment, "CODEX_HOME", home->string());
        // A key set in the application's environment would otherwise be passed on to the program.
        remove_variable(environment, "OPENAI_API_KEY");
        return;
    }
    set_variable(environment, "CLAUDE_CONFIG_DIR", home->string());
    set_variable(environment, "CLAUDE_SECURESTORAGE_CONFIG_DIR", home->string());
    // These would carry credentials or a project directory name from the application's environment
    // into the agent; its own home is given by the two variables above.
    for (auto name : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN",
                      "CLAUDE_CODE_OAUTH_TOKEN_FILE", "CLAUDE_CODE_PROJECT_DIR_NAME"}) {
        remove_variable(environment, name);
    }
}

core::Result<void> configure_agent_access(const AgentLaunch& launch, Harness kind,
                                          core::SpawnOptions& command, const fs::path& workspace) {
    // Read from the launch's list, not from the command's. The view therefore stays valid when the
    // command's environment is replaced below.
    auto home = environment_value(launch.environment, "HOME");
    if (!home || !core::text::is_valid_utf8(*home))
        return core::fail("HOME is not set");
    // No agent starts without a verified command link.
    TRY(fs::path command_dir, launch.install_cli_link());
    auto tmpdir = environment_value(launch.environment, "TMPDIR");

    // An empty list, not an unset one: with it unset, configure would copy in everything the
    // application has.
    command.environment = std::vector<std::string>{};
    auto& environment = *command.environment;
    set_variable(environment, "HOME", *home);
    // The constant begins with a colon, so a command directory /x/bin gives
    // /x/bin:/usr/bin:/bin:/usr/sbin:/sbin. Being first, the directory's `brisal` link wins over a
    // program of that name elsewhere.
    set_variable(environment, "PATH", command_dir.string() + std::string(kAgentSystemPath));
    set_variable(environment, "SHELL", kAgentShell);
    set_variable(environment, "LANG", kAgentLang);
    if (tmpdir)
        set_variable(environment, "TMPDIR", *tmpdir);
    // Must come after the list is cleared, since it adds the provider's home variables to it. Its
    // removals find nothing in this short list.
    configure(launch, kind, command);

    auto runtime_tool = launch.paths.bundled_sidecar("brisal-runtime");
    // From here on a failure leaves the command with a partly filled environment, so a command
    // whose configuration failed must not be started.
    if (!runtime_tool)
        return core::fail("bundled Brisal runtime is missing");
    set_variable(environment, "BRISAL_AGENT_CLI", runtime_tool->string());
    set_variable(environment, "BRISAL_AGENT_WORKSPACE", workspace.string());
    // The gate runs no command once this application has ended.
    TRY(std::string application, core::process_identity(::getpid()));
    set_variable(environment, "BRISAL_AGENT_APP", application);
    return {};
}

core::Result<core::SpawnOptions> build_command(const AgentLaunch& launch, std::string_view prompt,
                                               std::optional<std::string_view> resume_session_id,
                                               std::optional<std::string_view> model,
                                               std::optional<std::string_view> effort) {
    // The id comes from the page or an automation: never let it read as an option.
    if (resume_session_id)
        TRY_VOID(validate_session_id(*resume_session_id));
    TRY_VOID(validate_claude_prompt(prompt));
    // configure silently does nothing without a state home. This test turns that case into an
    // error, so a Claude turn is not built against another configuration directory.
    if (!state_home(launch.paths, Harness::Claude))
        return core::fail("Brisal provider directory is unavailable");
    TRY(fs::path claude, program(launch.paths, Harness::Claude));

    core::SpawnOptions command{
        .program = std::move(claude),
        .stdin_mode = core::Stdio::Pipe,
        .stdout_mode = core::Stdio::Pipe,
        .stderr_mode = core::Stdio::Pipe,
        .group = core::ProcessGroup::New,
    };
    // The command's environment is still unset, so it becomes the application's list with the
    // Claude changes. A later configure_agent_access call discards that list and starts over.
    configure(launch, Harness::Claude, command);
    // The prompt goes on standard input: as a word it could read as an option, and one word is limited in
    // size and cannot hold a NUL.
    command.args = {
        "-p",
        "--output-format",
        "stream-json",
        "--verbose",
        "--include-partial-messages",
        "--mcp-config",
        std::string(kClaudeMcpConfig),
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
        std::string(kClaudeSettings),
    };
    // The id was validated at the top, which rules out a leading "-"; the program therefore sees
    // it as the value of --resume.
    if (resume_session_id) {
        command.args.emplace_back("--resume");
        command.args.emplace_back(*resume_session_id);
    }
    // The model is always named, the effort only when given: no model with effort "high" ends the
    // line with --model sonnet --effort high.
    command.args.emplace_back("--model");
    command.args.emplace_back(model ? std::string(*model) : std::string("sonnet"));
    if (effort) {
        command.args.emplace_back("--effort");
        command.args.emplace_back(*effort);
    }
    return command;
}

core::Task<core::Result<bool>> authentication_status(const AgentLaunch& launch, Harness kind) {
    // Runs before every check, so the program starts in a secured home and, for ChatGPT, with
    // freshly written policy files. It blocks the coroutine's thread while it works on the file
    // system.
    CO_TRY_VOID(prepare(launch.paths, kind));
    CO_TRY(fs::path agent, program(launch.paths, kind));
    core::SpawnOptions command{
        .program = std::move(agent),
        .args = kind == Harness::Claude ? std::vector<std::string>{"auth", "status"}
                                        : std::vector<std::string>{"login", "status"},
        .stdin_mode = core::Stdio::Null,
        // Its own group, so that a check killed at the limit takes any helper it started with it.
        .group = core::ProcessGroup::New,
    };
    configure(launch, kind, command);
    const std::string name(display_name(kind));
    auto run = co_await core::run_capture(std::move(command), core::CaptureLimits{
                                                                  .time_limit = launch.sign_in_check_limit,
                                                                  .max_stdout = kSignInCheckOutputCap,
                                                                  .max_stderr = kSignInCheckOutputCap,
                                                              });
    if (!run) {
        // A timeout has its own text; every other capture failure shares the general one, and the
        // underlying cause is not passed on.
        if (run.error().kind == core::CaptureError::Kind::TimedOut)
            co_return core::fail(name + " sign-in check timed out.");
        co_return core::fail(name + " sign-in could not be checked.");
    }
    // An unsuccessful exit is not an error at this point. The exit result and both outputs go to
    // the parser together, which decides between signed in, signed out and an error.
    co_return parse_authentication_status(kind, run->status.success(), run->standard_output,
                                          run->standard_error);
}

core::Task<bool> authenticated(const AgentLaunch& launch, Harness kind) {
    auto status = co_await authentication_status(launch, kind);
    // A timeout or a missing program also gives false here. A caller that must tell those from a
    // real signed-out answer needs authentication_status.
    co_return status.value_or(false);
}

// The launch is taken by reference and used again after the first suspension, so it must outlive
// the task.
core::Task<core::Result<void>> sign_out(const AgentLaunch& launch, Harness kind,
                                        std::chrono::steady_clock::duration limit) {
    CO_TRY_VOID(prepare(launch.paths, kind));
    CO_TRY(fs::path agent, program(launch.paths, kind));
    core::SpawnOptions command{
        .program = std::move(agent),
        .args = kind == Harness::Claude ? std::vector<std::string>{"auth", "logout"}
                                        : std::vector<std::string>{"logout"},
        .stdin_mode = core::Stdio::Null,
    };
    configure(launch, kind, command);
    const std::string name(display_name(kind));
    auto run = co_await core::run_capture(std::move(command), core::CaptureLimits{
                                                                  .time_limit = limit,
                                                                  .max_stdout = kSignInCheckOutputCap,
                                                                  .max_stderr = kSignInCheckOutputCap,
                                                              });
    if (!run) {
        if (run.error().kind == core::CaptureError::Kind::TimedOut)
            co_return core::fail(name + " sign-out timed out. Try again.");
        co_return core::fail(name + " sign-out couldn\u2019t start. Try again.");
    }
    const std::string not_signed_out = name + " couldn\u2019t be signed out. Try again.";
    if (!run->status.success())
        co_return core::fail(not_signed_out);
    // A successful exit alone is not taken as proof. The check has its own limit, so with the
    // defaults the two runs may take about 15 + 4 = 19 seconds. If the check itself fails, its
    // error is returned although the sign-out command succeeded.
    CO_TRY(bool signed_in, co_await authentication_status(launch, kind));
    if (signed_in)
        co_return core::fail(not_signed_out);
    co_return core::Result<void>{};
}

} // namespace agents
