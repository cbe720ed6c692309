/*
 * Gathers the process's inputs into an `Invocation`, then passes it through a chain of checks that
 * ends in starting the runtime tool. The first check to fail supplies the text returned, and later
 * steps do not run. Checks on the text alone come before those that touch the file system.
 */
#include "gate/gate.h"

#include <algorithm>
#include <cstdlib>

#include "gate/messages.h"
#include "gate/runtime_launch.h"

namespace gate {

// With an `argc` of 0 the range is empty instead of starting past its end. `cwd` keeps its
// default.
Invocation invocation_from_process(int argc, char** argv, char** envp) {
    return Invocation{
        .args = Arguments(argv + std::min(argc, 1), argv + argc),
        .workspace = std::getenv("BRISAL_AGENT_WORKSPACE"),
        .runtime = std::getenv("BRISAL_AGENT_CLI"),
        .application = std::getenv("BRISAL_AGENT_APP"),
        .environment = envp,
        .runtime_directories = shipped_directories(),
    };
}

std::expected<int, std::string_view> run(const Invocation& invocation) {
    const Arguments& args = invocation.args;
    if (!std::ranges::all_of(args, [](const std::string& arg) { return is_valid_utf8(arg); }))
        return std::unexpected(messages::kInvalidText);
    // Tested before `canonical_path`, whose std::string parameter cannot be built from null.
    if (invocation.workspace == nullptr)
        return std::unexpected(messages::kWorkspaceUnavailable);
    if (auto refusal = refusal_for(args))
        return std::unexpected(*refusal);

    auto workspace_root = canonical_path(invocation.workspace);
    if (!workspace_root)
        return std::unexpected(messages::kWorkspaceUnavailable);
    if (auto failure = input_files_failure(args, *workspace_root, invocation.cwd))
        return std::unexpected(*failure);

    auto program = resolve_runtime(invocation.runtime, invocation.runtime_directories);
    if (!program)
        return std::unexpected(program.error());
    // No command runs for an application that has ended; one under way ends with it.
    auto application = open_application(invocation.application);
    // Opened last, so no earlier failure has a descriptor to close; `run_runtime` closes it.
    if (!application)
        return std::unexpected(application.error());
    return run_runtime(*program, args, invocation.environment, *application);
}

} // namespace gate
