#pragma once

// The automation services that chat turns and the account change call. The defaults stand for an application
// without automations: nothing is recorded, stopped, paused or reset, and a scheduled turn is refused. The
// automations module derives from this class and overrides every member.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/runtime.h"

namespace agents {

struct StartAgentTurnInput;
class ChatGuard;

inline constexpr std::string_view kScheduledTurnsUnavailable = "Scheduled messages are not available yet.";

// One stored automation: its id, agent and whether it is enabled.
struct AutomationSummary {
    std::string id;
    std::string backend;
    bool enabled = false;
};

class AutomationHooks {
  public:
    virtual ~AutomationHooks() = default;

    // Sees every agent event before it is emitted; synchronous, short, never fails.
    virtual void capture_event(std::string_view /*turn_id*/, std::string_view /*kind*/,
                               const std::optional<std::string>& /*text*/,
                               const std::optional<std::string>& /*session_id*/) {}

    // True while any automation run is in flight.
    virtual core::Task<bool> has_active_runs() { co_return false; }

    // Runs a turn that carries an automation id; `guard` is a second holder of the turn's busy keys.
    virtual core::Task<core::Result<void>> run_in_chat(const StartAgentTurnInput& /*input*/,
                                                       std::shared_ptr<ChatGuard> /*guard*/) {
        co_return core::fail(std::string(kScheduledTurnsUnavailable));
    }

    // Stops every in-flight automation run.
    virtual core::Task<core::Result<void>> stop_all() { co_return core::Result<void>{}; }

    // Blocking store operations; the account change runs them on the blocking pool.
    virtual core::Result<void> pause_all() { return {}; }
    virtual core::Result<std::vector<std::string>> definition_ids() { return std::vector<std::string>{}; }
    // The stored definitions as an agent's sign-out reads them, and the pause of one of them.
    virtual core::Result<std::vector<AutomationSummary>> summaries() { return std::vector<AutomationSummary>{}; }
    virtual core::Result<void> pause(std::string_view /*automation_id*/) { return {}; }
    virtual core::Result<void> reset_session(std::string_view /*automation_id*/) { return {}; }
};

} // namespace agents
