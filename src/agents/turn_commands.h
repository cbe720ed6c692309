#pragma once

// The page's two turn commands: start_agent_turn (consent, busy keys, then the automation run or the runner)
// and stop_agent_turn.

#include <memory>
#include <string>
#include <string_view>

#include "agents/harness_launch.h"
#include "agents/turn_input.h"
#include "core/result.h"
#include "core/runtime.h"

namespace app {
class CommandRegistry;
struct AppContext;
} // namespace app

namespace agents {

class ChatExecution;

inline constexpr std::string_view kReviewAcknowledgements =
    "Review the Brisal acknowledgements before starting a task.";

// Settles when the turn is over; a refused turn sends no event.
core::Task<core::Result<void>> start_agent_turn(ChatExecution& chats, StartAgentTurnInput input);

core::Result<void> register_turn_commands(app::CommandRegistry& registry);

// The application's chat turns: the given launch settings, the page's event sink and the tray's task counts.
std::shared_ptr<ChatExecution> make_chat_execution(app::AppContext& context, AgentLaunch launch);

} // namespace agents
