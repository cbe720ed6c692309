/*
 * Holds the fixed list of command names the page may invoke, answers lookups in it and words the
 * two refusals. The list is built at compile time and nothing changes it at run time, so reading
 * it needs no lock.
 */
#include "platform/permissions.h"

#include <algorithm>
#include <array>

namespace platform {

namespace {

// The views refer to string literals, so the span handed out by permitted_commands stays valid for
// the whole run.
constexpr auto kPermitted = std::to_array<std::string_view>({
    // Application commands.
    "cancel_agent_signin",
    "delete_automation",
    "delete_chat_attachments",
    "delete_user_skill",
    "get_launch_at_login",
    "get_brisal_portfolio",
    "list_automations",
    "list_native_sessions",
    "list_brisal_commands",
    "list_brisal_credentials",
    "list_brisal_plugins",
    "list_skills",
    "load_local_state",
    "load_native_session",
    "logout_brisal",
    "open_external_url",
    "open_brisal_plugins",
    "open_brisal_signing_setup",
    "probe_runtimes",
    "read_chat_attachment",
    "request_brisal_account_change",
    "save_automation",
    "save_local_state",
    "save_brisal_signing_key",
    "save_user_skill",
    "search_native_sessions",
    "set_launch_at_login",
    "signin_agent",
    "signout_agent",
    "stage_chat_attachments",
    "start_agent_turn",
    "stop_agent_turn",
    "resume_agent_turns",
    "keep_queued_messages",
    // Framework commands.
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:notification|is_permission_granted",
    "plugin:notification|request_permission",
    "plugin:notification|notify",
    "plugin:process|restart",
    "plugin:updater|check",
    "plugin:updater|download_and_install",
    "plugin:updater|download",
    "plugin:updater|install",
    "plugin:webview|set_webview_zoom",
    "plugin:window|start_dragging",
});
// Adding or removing a name fails the build until this count is changed with it. It also catches a
// forgotten comma, which would silently merge two names into one.
static_assert(kPermitted.size() == 46);

} // namespace

std::span<const std::string_view> permitted_commands() {
    return kPermitted;
}

// The whole name must match, case included: "plugin:updater|check" passes, while "plugin:updater"
// alone does not, so each command of a plugin needs its own entry.
bool is_permitted(std::string_view command) {
    return std::ranges::find(kPermitted, command) != kPermitted.end();
}

std::string not_permitted_text(std::string_view command) {
    return "command " + std::string(command) + " not allowed";
}

std::string not_found_text(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

} // namespace platform
