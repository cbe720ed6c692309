#include "fake.h"

namespace fake {

// Dispatch on the first arguments: --version, then scripted short commands ("login status", later sign-in and
// sign-out) from $HOME/.fake/codex.json. Anything else (the application server to come) is logged.
int run_codex(const Args& args) {
    if (auto status = answer_version("codex", args))
        return *status;
    if (auto status = answer_scripted("codex", args))
        return *status;
    if (auto status = answer_account("codex", args))
        return *status;
    log_invocation("codex", args);
    return 0;
}

} // namespace fake
