#pragma once

#include <functional>

#include "core/result.h"
#include "platform/gtk/shell_gtk.h"
#include "platform/menu_bar.h"

namespace platform::gtk {

// Installs `bar` as the application's menu bar (gtk_application_set_menubar) with app-wide accelerators.
// Ordinary items call `handler` with their id; the standard items act on the main window, the web view's
// editing commands, the about dialog, or `quit`. Services, Hide Others and Show All have no meaning here and
// are left out.
core::Result<void> install_menu_bar(ShellWidgets& widgets, const MenuBar& bar, MenuHandler handler,
                                    std::function<void()> quit);

// "CmdOrCtrl+Shift+K" -> "<Primary><Shift>k"; empty when the text is not understood.
std::string gtk_accelerator(std::string_view accelerator);

} // namespace platform::gtk
