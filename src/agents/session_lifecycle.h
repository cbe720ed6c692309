#pragma once

// The session gate, which separates account and automation changes from agent work, and the account change:
// pause every automation, stop every agent run and turn, forget the sessions automations would resume.

#include <chrono>
#include <string_view>

#include "agents/agent_process.h"
#include "core/async_mutex.h"
#include "core/result.h"
#include "core/runtime.h"

namespace app {
struct ProcessState;
}

namespace agents {

class AutomationHooks;
class CodexTurns;

inline constexpr std::string_view kChangeInProgress =
    "An account or automation change is in progress. Try again shortly.";
inline constexpr std::string_view kTaskNotStopped = "A task could not be stopped. Try signing out again.";

class SessionGate {
  public:
    // Waits until the gate is free. Never fails.
    core::Task<core::AsyncLock> lock();
    // Takes the gate only if it is free, else kChangeInProgress.
    core::Result<core::AsyncLock> try_lock();

  private:
    core::AsyncMutex m_mutex;
};

// How long the Claude stop waits after the terminate and after the kill signal, and how often it looks.
struct StopTimings {
    std::chrono::milliseconds after_terminate{2000};
    std::chrono::milliseconds after_kill{5000};
    std::chrono::milliseconds poll{25};
};

// Terminates every listed Claude process group, kills the ones still listed after `after_terminate`, and
// fails with kTaskNotStopped when the table is still not empty `after_kill` later.
core::Task<core::Result<void>> stop_claude(app::ProcessState& processes, const GroupSignaller& signal,
                                           StopTimings timings = {});

struct AccountChange {
    core::Runtime& runtime;
    SessionGate& gate;
    app::ProcessState& processes;
    AutomationHooks& automations;
    CodexTurns& codex;
    GroupSignaller signal = signal_process_group;
    StopTimings timings = {};
};

// On success the gate stays held by the returned lock; on failure it has been released.
core::Task<core::Result<core::AsyncLock>> account_change(const AccountChange& change);

} // namespace agents
