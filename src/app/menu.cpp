/*
 * Describes the menu bar as data and turns a chosen item's id into an event for the page or a
 * direct action. The ids are the link between the two halves: menu_bar assigns them and
 * handle_menu_item compares them as text. install_menu passes both to the toolkit's installer.
 */
#include "app/menu.h"

#include <string>

namespace desktop {

namespace {

using platform::MenuEntry;
using platform::StandardItem;

MenuEntry item(std::string id, std::string label, std::string accelerator = {}) {
    return {.kind = MenuEntry::Kind::Item,
            .id = std::move(id),
            .label = std::move(label),
            .accelerator = std::move(accelerator)};
}

MenuEntry standard(StandardItem which, std::string label = {}) {
    return {.kind = MenuEntry::Kind::Standard, .label = std::move(label), .standard = which};
}

MenuEntry separator() {
    return {.kind = MenuEntry::Kind::Separator};
}

// Items whose id starts with this share one branch in the handler, so another view needs just a
// new menu entry here.
constexpr std::string_view kViewPrefix = "view_";

} // namespace

// Labels and ids may differ: the item labelled "Vault" has the id view_wallets, and the page
// receives "wallets". A new ordinary item without the view prefix needs its own branch in
// handle_menu_item, or choosing it does nothing.
platform::MenuBar menu_bar() {
    return {
        .submenus =
            {
                {"Brisal",
                 {standard(StandardItem::About, "About Brisal"), separator(),
                  item("preferences", "Settings\u2026", "CmdOrCtrl+,"), separator(),
                  standard(StandardItem::Services), separator(), standard(StandardItem::Hide),
                  standard(StandardItem::HideOthers), standard(StandardItem::ShowAll), separator(),
                  standard(StandardItem::Quit)}},
                {"File",
                 {item("new_chat", "New Conversation", "CmdOrCtrl+N"),
                  standard(StandardItem::CloseWindow, "Close Window")}},
                {"Edit",
                 {standard(StandardItem::Undo), standard(StandardItem::Redo), separator(),
                  standard(StandardItem::Cut), standard(StandardItem::Copy), standard(StandardItem::Paste),
                  standard(StandardItem::SelectAll)}},
                {"View",
                 {item("navigation_back", "Back", "CmdOrCtrl+["),
                  item("navigation_forward", "Forward", "CmdOrCtrl+]"), separator(),
                  item("command_palette", "Command Palette\u2026", "CmdOrCtrl+K"), separator(),
                  item("view_chat", "Chat"), item("view_wallets", "Vault"), item("view_plugins", "Plugins"),
                  item("view_skills", "Skills"), item("view_automations", "Automations"),
                  item("view_activity", "Activity"), separator(), standard(StandardItem::FullScreen)}},
                {"Window",
                 {standard(StandardItem::Minimize), standard(StandardItem::Maximize), separator(),
                  item("show_main", "Brisal")}},
                {"Help", {item("open_docs", "Brisal Documentation")}},
            },
        .about = {.name = "Brisal", .version = "0.1.24"},
    };
}

void handle_menu_item(std::string_view id, const MenuActions& actions) {
    using core::json::OrderedJson;
    auto emit = [&](std::string_view event, const OrderedJson& payload) {
        // Calling an empty std::function throws, so each action is tested first and one that was
        // not supplied is skipped.
        if (actions.emit)
            actions.emit(event, payload);
    };
    if (id == "new_chat" || id == "preferences" || id == "command_palette") {
        // The id becomes part of the event name, as in "menu:new_chat", with a null payload;
        // navigation and view items instead share one event and differ in the payload.
        emit("menu:" + std::string(id), nullptr);
    } else if (id == "navigation_back") {
        emit("menu:navigation", "back");
    } else if (id == "navigation_forward") {
        emit("menu:navigation", "forward");
    } else if (id.starts_with(kViewPrefix)) {
        std::string_view rest = id;
        // The prefix is removed as often as it repeats: view_chat gives "chat", and so would
        // view_view_chat.
        while (rest.starts_with(kViewPrefix))
            rest.remove_prefix(kViewPrefix.size());
        emit("menu:view", std::string(rest));
    } else if (id == "show_main") {
        if (actions.show_main)
            actions.show_main();
    } else if (id == "open_docs") {
        if (actions.open_link)
            actions.open_link(kDocumentationUrl);
    }
}

core::Result<void> install_menu(const platform::MenuBarInstaller& installer, MenuActions actions) {
    // The actions are moved into the handler, which owns them from then on; whatever they refer to
    // must live as long as the installed menu can call them.
    return installer(menu_bar(),
                     [actions = std::move(actions)](std::string_view id) { handle_menu_item(id, actions); });
}

} // namespace desktop
