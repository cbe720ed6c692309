#pragma once

// What the application does for its agents right before it ends.

#include "core/process.h"

namespace app {
struct ProcessState;
}

namespace agents {

class CodexTurns;

// Ends every listed Claude turn and every ChatGPT application server with all they started, in their process
// group or not (their sandbox's helpers and file searches among them), so that nothing outlives the
// application, which ends without unwinding the turns still running: the terminate signal, a bounded grace,
// the kill for what remains, then the leaders are reaped. Blocks for at most about the timings together.
void end_agent_processes_at_exit(app::ProcessState& processes, CodexTurns& codex,
                                 core::TreeEndTimings timings = {});

} // namespace agents
