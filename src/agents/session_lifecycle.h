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

// Account and automation changes hold the gate alone; agent work shares it, so turns never exclude each
// other.
class SessionGate {
  public:
    // A change: waits until nobody holds the gate. Never fails.
    core::Task<core::AsyncLock> lock();
    // A change that only tries: the gate if nobody holds or awaits it, else kChangeInProgress.
    core::Result<core::AsyncLock> try_lock();
    // Agent work that waits (a scheduled run's checks): shares the gate once no change holds or awaits it.
    core::Task<core::AsyncLock> share();
    // A turn's start: shares the gate unless a change holds or awaits it, else kChangeInProgress.
    core::Result<core::AsyncLock> try_share();

  private:
    core::AsyncSharedMutex m_mutex;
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
