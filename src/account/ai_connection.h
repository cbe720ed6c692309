#pragma once

// Changing an agent's sign-in only while no agent task runs: the AI connection guard, and the sign-out of
// Claude or ChatGPT through the agent's own tool.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "account/signin_state.h"
#include "agents/harness_launch.h"
#include "core/async_mutex.h"
#include "core/result.h"
#include "core/runtime.h"

namespace app {
struct ProcessState;
}

namespace agents {
class AutomationHooks;
class CodexTurns;
class SessionGate;
} // namespace agents

namespace account::ai_connection {

inline constexpr std::string_view kActiveTasks =
    "Finish or stop active tasks before changing an AI connection.";

struct GuardServices {
    agents::SessionGate& gate;
    app::ProcessState& processes;
    agents::AutomationHooks& automations;
    agents::CodexTurns& codex;
};

// Waits for the session gate; refuses (releasing it) while a Claude turn, an automation run or a ChatGPT turn
// is active, checked once each in that order.
core::Task<core::Result<core::AsyncLock>> provider_change_guard(GuardServices services);

// The automation definitions as the sign-out needs them. The defaults stand for an application without
// automations: no definitions.
struct AutomationDefinition {
    std::string id;
    std::string backend;
    bool enabled = false;
};
struct AgentAutomations {
    std::function<core::Result<std::vector<AutomationDefinition>>()> definitions = [] {
        return core::Result<std::vector<AutomationDefinition>>(std::vector<AutomationDefinition>{});
    };
    // Disables the first definition with this id (rewriting the stored list).
    std::function<core::Result<void>(std::string_view id)> pause = [](std::string_view) {
        return core::Result<void>{};
    };
};

struct SignOutServices {
    SigninState& signin;
    GuardServices guard;
    agents::AgentLaunch launch;
    AgentAutomations automations;
    core::Runtime& runtime; // the automation file work runs on its blocking pool
    std::chrono::steady_clock::duration sign_out_limit = agents::kSignOutLimit;
};

// Ends the agent's sign-in attempt, takes the guard, stops ChatGPT's turns (ChatGPT only), pauses the agent's
// enabled automations and signs the agent out.
core::Task<core::Result<void>> signout_agent(const SignOutServices& services, std::string backend);

} // namespace account::ai_connection
