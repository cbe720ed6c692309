#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace platform {

// The platform's predefined items; an implementation leaves out those without meaning on its desktop.
enum class StandardItem {
    About,
    Services,
    Hide,
    HideOthers,
    ShowAll,
    Quit,
    CloseWindow,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    FullScreen,
    Minimize,
    Maximize,
};

struct MenuEntry {
    enum class Kind { Item, Separator, Standard };
    Kind kind = Kind::Item;
    std::string id;          // Item only
    std::string label;       // Item; Standard when it overrides the platform's label
    std::string accelerator; // "CmdOrCtrl+N" form; empty for none
    StandardItem standard = StandardItem::About;
};

struct Submenu {
    std::string title;
    std::vector<MenuEntry> entries;
};

struct AboutInfo {
    std::string name;
    std::string version;
};

struct MenuBar {
    std::vector<Submenu> submenus;
    AboutInfo about;
};

// Called on the main thread with the id of the chosen ordinary item.
using MenuHandler = std::function<void(std::string_view id)>;
using MenuBarInstaller = std::function<core::Result<void>(const MenuBar& bar, MenuHandler handler)>;

} // namespace platform
