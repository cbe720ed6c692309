#pragma once

// What the application does for its agents right before it ends.

#include <vector>

#include "core/process.h"

namespace app {
struct ProcessState;
}

namespace agents {

class CodexTurns;

// Ends every listed Claude turn, every ChatGPT application server and the running sign-in logins (`logins`)
// with all they started, in their process group or not (their sandbox's helpers and file searches among
// them), so that nothing outlives the application, which ends without unwinding the tasks still running: the
// terminate signal, a bounded grace, the kill for what remains, then the leaders are reaped. Blocks for at
// most about the timings together.
void end_agent_processes_at_exit(app::ProcessState& processes, CodexTurns& codex,
                                 std::vector<core::ChildHandle> logins, core::TreeEndTimings timings = {});

} // namespace agents
