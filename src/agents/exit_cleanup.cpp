#include "agents/exit_cleanup.h"

#include <chrono>
#include <utility>
#include <vector>

#include "agents/codex_hooks.h"
#include "app/app_state.h"

namespace agents {

void end_agent_processes_at_exit(app::ProcessState& processes, CodexTurns& codex,
                                 std::vector<core::ChildHandle> logins, core::TreeEndTimings timings) {
    std::vector<core::ChildHandle> children = std::move(logins);
    for (auto& server : codex.server_processes())
        children.push_back(std::move(server));
    // The lock is only ever held for a moment; a turn being listed right now is waited for, briefly.
    if (auto held = processes.lock.try_lock_for(std::chrono::seconds(1))) {
        for (const auto& [_, child] : processes.turns)
            children.push_back(child);
    }
    (void)core::end_process_trees(children, timings);
}

} // namespace agents
