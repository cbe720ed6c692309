#pragma once

// The application menu bar: its items, and what choosing an ordinary item does.

#include <functional>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "platform/menu_bar.h"

namespace desktop {

inline constexpr std::string_view kDocumentationUrl = "https://docs.brisal.app/";

platform::MenuBar menu_bar();

// What the menu handler may do; each failure is dropped by the handler.
struct MenuActions {
    std::function<void(std::string_view event, const core::json::OrderedJson& payload)> emit;
    std::function<void()> show_main;
    std::function<void(std::string_view link)> open_link;
};

// Called on the main thread with the id of the chosen item.
void handle_menu_item(std::string_view id, const MenuActions& actions);

// Builds the menu bar through `installer` (the toolkit's), with `handle_menu_item` behind it.
core::Result<void> install_menu(const platform::MenuBarInstaller& installer, MenuActions actions);

} // namespace desktop
