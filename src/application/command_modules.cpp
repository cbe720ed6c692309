/*
 * Fills the command registry by handing it to each module in turn, stopping at the first one that
 * fails; startup then ends the process with that error. The shell service module also receives the
 * probe sources and a callback that reports stored data to the chats.
 */
#include "application/command_modules.h"

#include "account/account_commands.h"
#include "agents/chat_execution.h"
#include "agents/turn_commands.h"
#include "app/shell_service_commands.h"
#include "application/runtime_probe_sources.h"
#include "automations/automation_commands.h"
#include "content/attachments_commands.h"
#include "content/history_commands.h"
#include "content/skills_commands.h"

namespace app {

// Each module adds its bodies here, one call per module, e.g.
// TRY_VOID(register_local_state_commands(registry)).
core::Result<void> register_commands(CommandRegistry& registry) {
    TRY_VOID(register_shell_service_commands(
        registry, default_probe_sources,
        [](AppContext& context, std::string_view key, std::vector<std::string> ids) {
            // Other keys need no action here. The context comes in as an argument, so nothing is
            // captured; context.chats must be set before a command runs.
            if (key == "conversations")
                context.chats->conversations_stored(std::move(ids));
            else if (key == "chat-drafts")
                context.chats->running_turns().drafts_stored();
        }));
    TRY_VOID(agents::register_turn_commands(registry));
    TRY_VOID(content::attachments::register_attachment_commands(registry));
    TRY_VOID(content::native_sessions::register_history_commands(registry));
    TRY_VOID(content::skills::register_skill_commands(registry));
    TRY_VOID(account::register_account_commands(registry));
    TRY_VOID(automations::register_automation_commands(registry));
    return {};
}

} // namespace app
