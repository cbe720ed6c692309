#include "agents/exit_cleanup.h"

#include <thread>
#include <vector>

#include "agents/codex_hooks.h"
#include "app/app_state.h"

namespace agents {

void end_agent_processes_at_exit(app::ProcessState& processes, CodexTurns& codex,
                                 core::TreeEndTimings timings) {
    std::vector<core::ChildHandle> children = codex.server_processes();
    // The lock is only ever held for a moment; a turn being listed right now is waited for, briefly.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (auto held = processes.lock.try_lock()) {
            for (const auto& [_, child] : processes.turns)
                children.push_back(child);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    (void)core::end_process_trees(children, timings);
}

} // namespace agents
