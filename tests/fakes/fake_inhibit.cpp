#include "fake.h"

namespace fake {

// Placeholder: logs the call and succeeds. Real behaviour comes with the modes' own scenarios.
int run_inhibit(const Args& args) {
    log_invocation("systemd-inhibit", args);
    return 0;
}

} // namespace fake
