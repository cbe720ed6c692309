#include "agents/exit_cleanup.h"

#include <csignal>
#include <thread>

#include "app/app_state.h"

namespace agents {

void kill_turn_groups_at_exit(app::ProcessState& processes, const GroupSignaller& signal) {
    // The lock is only ever held for a moment; a turn being listed right now is waited for, briefly.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (auto held = processes.lock.try_lock()) {
            for (const auto& [_, child] : processes.turns)
                (void)signal(child, SIGKILL);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace agents
