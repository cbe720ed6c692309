#pragma once

// The toolkit objects of the desktop shell, for the other GTK-side modules (menu bar, tray).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace platform::gtk {

class ShellWidgets {
  public:
    virtual ~ShellWidgets() = default;
    virtual GtkApplication* application() = 0;
    virtual GtkWindow* window() = 0;
    virtual WebKitWebView* web_view() = 0;
};

} // namespace platform::gtk
