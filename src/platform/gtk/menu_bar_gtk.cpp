/*
 * Builds a GTK application's menu bar from a platform-neutral description and binds each shown
 * entry to an action on the application. install_menu_bar walks the submenus, registers an action
 * under a derived name, attaches its shortcut and appends a menu line that refers to the action as
 * "app." plus that name. When the user picks a line or presses the shortcut, GTK activates the
 * action, which calls the caller's handler with the entry's id or goes to run_standard. The
 * actions share one heap-allocated MenuContext, so it must outlive them.
 */
#include "platform/gtk/menu_bar_gtk.h"

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::gtk {

namespace {

struct StandardAction {
    const char* name; // action name without the "app." prefix
    const char* label;
    // Already in GTK's own syntax, so it bypasses gtk_accelerator; nullptr means no shortcut.
    const char* accelerator;
};

// nullptr: the item has no meaning on this desktop.
const StandardAction* standard_action(StandardItem item) {
    // Static because callers keep pointers into it: a returned StandardAction stays valid after
    // the call.
    static const std::map<StandardItem, StandardAction> actions = {
        {StandardItem::About, {"std-about", "About", nullptr}},
        {StandardItem::Hide, {"std-hide", "Hide", "<Primary>h"}},
        {StandardItem::Quit, {"std-quit", "Quit", "<Primary>q"}},
        {StandardItem::CloseWindow, {"std-close-window", "Close Window", "<Primary>w"}},
        {StandardItem::Undo, {"std-undo", "Undo", "<Primary>z"}},
        {StandardItem::Redo, {"std-redo", "Redo", "<Primary><Shift>z"}},
        {StandardItem::Cut, {"std-cut", "Cut", "<Primary>x"}},
        {StandardItem::Copy, {"std-copy", "Copy", "<Primary>c"}},
        {StandardItem::Paste, {"std-paste", "Paste", "<Primary>v"}},
        {StandardItem::SelectAll, {"std-select-all", "Select All", "<Primary>a"}},
        {StandardItem::FullScreen, {"std-full-screen", "Full Screen", "F11"}},
        {StandardItem::Minimize, {"std-minimize", "Minimize", "<Primary>m"}},
        {StandardItem::Maximize, {"std-maximize", "Maximize", nullptr}},
    };
    auto found = actions.find(item);
    return found == actions.end() ? nullptr : &found->second;
}

// Everything the actions need; lives as long as the application.
struct MenuContext {
    // Not owned. The window and web view are asked for at each activation, so the actions act on
    // whatever exists at that moment.
    ShellWidgets* widgets;
    MenuHandler handler;
    std::function<void()> quit;
    AboutInfo about;
};

// Does nothing while there is no web view, so an editing shortcut pressed too early is harmless.
void editing(MenuContext& context, const char* command) {
    if (WebKitWebView* view = context.widgets->web_view())
        webkit_web_view_execute_editing_command(view, command);
}

// Runs when a standard action is activated. The window may be null here, so the cases that touch
// it check first, while Quit and the editing commands do not depend on it.
void run_standard(MenuContext& context, StandardItem item) {
    GtkWindow* window = context.widgets->window();
    switch (item) {
    case StandardItem::About:
        // The property list is variadic: the first nullptr is the value of logo-icon-name, the
        // second ends the list. Dropping either one would make GTK read past the arguments.
        gtk_show_about_dialog(window, "program-name", context.about.name.c_str(), "version",
                              context.about.version.c_str(), "logo-icon-name", nullptr, nullptr);
        return;
    case StandardItem::Hide:
        if (window)
            gtk_widget_hide(GTK_WIDGET(window));
        return;
    case StandardItem::Quit:
        if (context.quit)
            context.quit();
        return;
    case StandardItem::CloseWindow:
        // Goes through the close request, which hides the window.
        if (window)
            gtk_window_close(window);
        return;
    case StandardItem::Undo:
        return editing(context, WEBKIT_EDITING_COMMAND_UNDO);
    case StandardItem::Redo:
        return editing(context, WEBKIT_EDITING_COMMAND_REDO);
    case StandardItem::Cut:
        return editing(context, WEBKIT_EDITING_COMMAND_CUT);
    case StandardItem::Copy:
        return editing(context, WEBKIT_EDITING_COMMAND_COPY);
    case StandardItem::Paste:
        return editing(context, WEBKIT_EDITING_COMMAND_PASTE);
    case StandardItem::SelectAll:
        return editing(context, WEBKIT_EDITING_COMMAND_SELECT_ALL);
    case StandardItem::FullScreen:
        // An unrealized widget has no GdkWindow yet, and the current state is read from that. The
        // state decides the direction, so the same item both enters and leaves full screen.
        if (window && gtk_widget_get_realized(GTK_WIDGET(window))) {
            GdkWindowState state = gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(window)));
            if (state & GDK_WINDOW_STATE_FULLSCREEN)
                gtk_window_unfullscreen(window);
            else
                gtk_window_fullscreen(window);
        }
        return;
    case StandardItem::Minimize:
        if (window)
            gtk_window_iconify(window);
        return;
    case StandardItem::Maximize:
        if (!window)
            return;
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
        return;
    // standard_action has no entry for these three, so install_menu_bar registers no action that
    // leads here; they are listed to keep the switch complete.
    case StandardItem::Services:
    case StandardItem::HideOthers:
    case StandardItem::ShowAll:
        return;
    }
}

// Action names allow letters, digits, '-' and '.'.
std::string action_name_for(std::string_view id) {
    // The prefix keeps ordinary ids apart from the "std-" names of the standard items. For example
    // "open_file" becomes "item-open-file". Ids that differ only in '_' against '-' give the same
    // action name, so ids must differ in more than that.
    std::string name = "item-";
    for (char c : id)
        name += (c == '_') ? '-' : c;
    return name;
}

// Takes ownership of fn, which must come from new: the signal connection deletes it when the
// closure is destroyed along with the action. Adding a second action under the same name replaces
// the first in the application.
template <typename Fn> void add_action(GtkApplication* app, const std::string& name, Fn* fn) {
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    g_signal_connect_data(
        action, "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) { (*static_cast<Fn*>(data))(); }), fn,
        +[](gpointer data, GClosure*) { delete static_cast<Fn*>(data); }, GConnectFlags(0));
    // The action map takes its own reference, so the one from g_simple_action_new is dropped right
    // after.
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
    g_object_unref(action);
}

void set_accelerator(GtkApplication* app, const std::string& action, const std::string& accelerator) {
    // Empty covers both an entry without a shortcut and one that gtk_accelerator could not
    // translate; the menu item still works, just without a key.
    if (accelerator.empty())
        return;
    const std::string detailed = "app." + action;
    // GTK expects a null-terminated array, and the call replaces the whole set of shortcuts for
    // this action.
    const char* accels[] = {accelerator.c_str(), nullptr};
    gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
}

} // namespace

// Peels off modifiers from the left until no separator remains, then translates the one key left.
// "Ctrl+Alt+," splits off "Ctrl" and "Alt", leaves "," and gives "<Primary><Alt>comma". Modifier
// names are case-sensitive, and an unknown one rejects the whole text rather than yielding a
// different shortcut.
std::string gtk_accelerator(std::string_view accelerator) {
    static const std::map<char, const char*> punctuation = {
        {',', "comma"}, {'.', "period"}, {'[', "bracketleft"}, {']', "bracketright"}, {'/', "slash"},
        {'=', "equal"}, {'-', "minus"},  {';', "semicolon"},   {'\'', "apostrophe"},
    };
    std::string modifiers;
    std::string_view rest = accelerator;
    while (true) {
        auto plus = rest.find('+', 1); // a lone '+' key is not a separator
        if (plus == std::string_view::npos)
            break;
        std::string_view part = rest.substr(0, plus);
        if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control")
            modifiers += "<Primary>";
        else if (part == "Shift")
            modifiers += "<Shift>";
        else if (part == "Alt")
            modifiers += "<Alt>";
        else
            return {};
        rest.remove_prefix(plus + 1);
    }
    // Only single-character keys are understood: "F5" or "Enter" gives an empty result, as does
    // empty input, which leaves the loop at once.
    if (rest.size() != 1)
        return {};
    const char key = rest.front();
    if (std::isalnum(static_cast<unsigned char>(key))) {
        // Shift is expressed only by its modifier, so "Ctrl+K" and "Ctrl+k" both become
        // "<Primary>k".
        return modifiers + static_cast<char>(std::tolower(static_cast<unsigned char>(key)));
    }
    auto name = punctuation.find(key);
    return name == punctuation.end() ? std::string() : modifiers + name->second;
}

core::Result<void> install_menu_bar(ShellWidgets& widgets, const MenuBar& bar, MenuHandler handler,
                                    std::function<void()> quit) {
    GtkApplication* app = widgets.application();
    if (!app)
        return core::fail("the application is not running");
    // Kept for the life of the application: the actions refer to it.
    auto* context = new MenuContext{&widgets, std::move(handler), std::move(quit), bar.about};

    GMenu* menubar = g_menu_new();
    for (const Submenu& submenu : bar.submenus) {
        GMenu* menu = g_menu_new();
        GMenu* section = g_menu_new();
        // Ends the current group and starts a fresh one. Empty groups are not appended, so entries
        // A, separator, separator, B give just the two sections {A} and {B}, and leading or
        // trailing separators leave no trace. Afterwards section is always a new menu that the
        // caller still owns.
        auto close_section = [&] {
            if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
                g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
        };
        for (const MenuEntry& entry : submenu.entries) {
            switch (entry.kind) {
            case MenuEntry::Kind::Separator:
                close_section();
                break;
            case MenuEntry::Kind::Item: {
                const std::string name = action_name_for(entry.id);
                // The id is copied into the closure because the action can fire long after the
                // caller's MenuBar is gone.
                auto* run = new std::function<void()>([context, id = entry.id] {
                    if (context->handler)
                        context->handler(id);
                });
                add_action(app, name, run);
                set_accelerator(app, name, gtk_accelerator(entry.accelerator));
                g_menu_append(section, entry.label.c_str(), ("app." + name).c_str());
                break;
            }
            case MenuEntry::Kind::Standard: {
                const StandardAction* action = standard_action(entry.standard);
                // Leaves only the switch, so the entry is skipped and the loop goes on. If it
                // stood alone between two separators, its section stays empty and close_section
                // drops it.
                if (!action)
                    break;
                // The same standard item may appear in several submenus; the first one registers
                // the action and its shortcut, later ones only add another menu line pointing to
                // it.
                if (!g_action_map_lookup_action(G_ACTION_MAP(app), action->name)) {
                    auto* run = new std::function<void()>(
                        [context, which = entry.standard] { run_standard(*context, which); });
                    add_action(app, action->name, run);
                    if (action->accelerator)
                        set_accelerator(app, action->name, action->accelerator);
                }
                // A label given by the entry wins over the default one from the table.
                const std::string label = entry.label.empty() ? action->label : entry.label;
                g_menu_append(section, label.c_str(), (std::string("app.") + action->name).c_str());
                break;
            }
            }
        }
        // Entries after the last separator are still pending here. The call leaves one more empty
        // section behind, which the next line releases.
        close_section();
        g_object_unref(section);
        // The parent menu holds its own reference to the submenu, so the local one can go.
        g_menu_append_submenu(menubar, submenu.title.c_str(), G_MENU_MODEL(menu));
        g_object_unref(menu);
    }
    gtk_application_set_menubar(app, G_MENU_MODEL(menubar));
    g_object_unref(menubar);
    return {};
}

} // namespace platform::gtk
