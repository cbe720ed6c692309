#include "fake.h"

namespace fake {

// xdg-open: logs its arguments and returns at once, as the real tool does once it has handed the link over.
int run_opener(const Args& args) {
    if (auto status = answer_version("xdg-open", args))
        return *status;
    log_invocation("xdg-open", args);
    return 0;
}

} // namespace fake
