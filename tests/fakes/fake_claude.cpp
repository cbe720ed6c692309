#include "fake.h"

namespace fake {

// Dispatch on the first arguments: --version, a chat turn ("-p ..." with the prompt on standard input), then
// scripted short commands ("auth status", later sign-in and sign-out) from $HOME/.fake/claude.json. Anything
// else is logged.
int run_claude(const Args& args) {
    if (auto status = answer_version("claude", args))
        return *status;
    if (!args.empty() && args[0] == "-p")
        return run_claude_turn(args);
    if (auto status = answer_scripted("claude", args))
        return *status;
    if (auto status = answer_account("claude", args))
        return *status;
    log_invocation("claude", args);
    return 0;
}

} // namespace fake
