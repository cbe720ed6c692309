#pragma once

#include <memory>

#include "core/result.h"
#include "platform/tray.h"

namespace platform::gtk {

// The tray icon as a StatusNotifier item (libayatana-appindicator3): the menu it is given, the title as the label
// beside the icon, the tooltip as the indicator's title. The icon is drawn at start-up and written to a
// private runtime directory, where the panel reads it. Main thread only.
core::Result<std::unique_ptr<Tray>> create_tray(const TraySpec& spec);

} // namespace platform::gtk
