#include "fake.h"

namespace fake {

// Placeholder: logs the call and succeeds. Real behaviour comes with the modes' own scenarios.
int run_sdk_bridge(const Args& args) {
    if (auto status = answer_version("brisal-sdk-bridge", args)) return *status;
    log_invocation("brisal-sdk-bridge", args);
    return 0;
}

} // namespace fake
