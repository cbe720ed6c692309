#pragma once

// What the application does for its agents right before it ends.

#include "agents/agent_process.h"

namespace app {
struct ProcessState;
}

namespace agents {

// Kills the process group of every listed Claude turn, so that nothing an agent started (its sandbox's
// helpers among them) outlives the application, which ends without unwinding the turns still running.
void kill_turn_groups_at_exit(app::ProcessState& processes,
                              const GroupSignaller& signal = signal_process_group);

} // namespace agents
