#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace platform {

struct TrayItem {
    enum class Kind { Normal, Separator, Check };
    Kind kind = Kind::Normal;
    std::string id;
    std::string label;
    bool enabled = true;
    bool checked = false;
};

using TrayMenu = std::vector<TrayItem>;
// Called on the main thread with the id of the chosen item.
using TrayItemHandler = std::function<void(std::string_view id)>;

struct TraySpec {
    std::string id;
    std::string tooltip;
    TrayMenu menu;
    TrayItemHandler on_item;
};

// The tray icon. Main thread only.
class Tray {
  public:
    virtual ~Tray() = default;
    // Updates the menu in place; programmatic check changes do not reach the item handler.
    virtual void set_menu(const TrayMenu& menu) = 0;
    virtual void set_title(std::string_view title) = 0;
};

using TrayFactory = std::function<core::Result<std::unique_ptr<Tray>>(const TraySpec& spec)>;

} // namespace platform
