#include "agents/agent_process.h"

#include <cerrno>

#include "core/files.h"

namespace agents {

core::Result<void> signal_process_group(const core::ChildHandle& child, int signal) {
    auto sent = child.signal_group(signal);
    if (sent || sent.error() == core::files::system_error_text(ESRCH))
        return {};
    return core::fail("signal agent process group: " + sent.error());
}

} // namespace agents
