/*
 * Pins the list of commands that may be called. The expected set is the application's command
 * table plus the framework commands written out here, and it is compared with both
 * permitted_commands and is_permitted. Names close to a permitted one, and other commands of the
 * framework, must be refused.
 */
#include "platform/permissions.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/commands.h"

namespace {

TEST(Permissions, GrantsExactlyTheApplicationCommandsAndTwelveFrameworkCommands) {
    std::set<std::string_view> expected;
    // Taken from the table itself, so a new application command needs no change here, while a new
    // framework command must be added to the list below.
    for (const app::CommandSpec& command : app::command_table())
        expected.insert(command.name);
    for (std::string_view framework : {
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
         })
        expected.insert(framework);

    const auto permitted = platform::permitted_commands();
    EXPECT_EQ(std::set<std::string_view>(permitted.begin(), permitted.end()), expected);
    // The set above swallows duplicates, so only the sizes show a command listed twice.
    EXPECT_EQ(permitted.size(), expected.size()) << "a command listed twice";
    // The lookup is a function of its own, so it is checked for each name besides the list.
    for (std::string_view command : expected)
        EXPECT_TRUE(platform::is_permitted(command)) << command;
}

TEST(Permissions, RefusesNearMissesAndOtherFrameworkCommands) {
    // These fail if the lookup ignores case, trims spaces or compares only a prefix:
    // "plugin:notification|notify|x" begins with a permitted name. Others belong to a plugin that
    // has permitted commands, such as window, so permission can't be given by plugin.
    for (std::string_view command : {
             "probe_runtime",
             "Probe_runtimes",
             "probe_runtimes ",
             " probe_runtimes",
             "probe-runtimes",
             "",
             "plugin:window|close",
             "plugin:window|set_title",
             "plugin:event|emit",
             "plugin:event|emit_to",
             "plugin:resources|close",
             "plugin:path|resolve_directory",
             "plugin:autostart|enable",
             "plugin:window-state|save_window_state",
             "plugin:tray|new",
             "plugin:menu|new",
             "plugin:app|version",
             "plugin:webview|create_webview",
             "plugin:notification|notify|x",
             "plugin:Event|listen",
         })
        EXPECT_FALSE(platform::is_permitted(command)) << command;
}

TEST(Permissions, RefusalTextsNameTheCommand) {
    EXPECT_EQ(platform::not_permitted_text("plugin:window|close"), "command plugin:window|close not allowed");
    EXPECT_EQ(platform::not_found_text("probe_runtimes"), "command probe_runtimes not found");
}

} // namespace
