#pragma once

// The main window's geometry kept between runs: `<config dir>/<identifier>/.window-state.json`, an object of
// window labels, each {width, height, x, y, maximized, visible, decorated, fullscreen}. Written private and
// atomically.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace platform {

struct WindowGeometry {
    int width = 0;
    int height = 0;
    std::optional<int> x; // no position on desktops that do not report one
    std::optional<int> y;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    bool operator==(const WindowGeometry&) const = default;
};

inline constexpr std::string_view kWindowStateFile = ".window-state.json";
inline constexpr std::size_t kWindowStateLimit = 64 * 1024;

// `$XDG_CONFIG_HOME` (when absolute) or `$HOME/.config`, joined with the identifier; nullopt when neither is
// set.
std::optional<std::filesystem::path> window_state_dir();

// The geometry stored for `label`; nullopt for a missing, unreadable or malformed entry, or one with a
// non-positive size.
std::optional<WindowGeometry> parse_window_state(std::string_view text, std::string_view label);
// `previous` with the entry for `label` replaced (other labels kept when `previous` is a readable object).
std::string updated_window_state(std::string_view previous, std::string_view label,
                                 const WindowGeometry& geometry);

// Removes the temporaries that storing the state left in `dir` (".<state file>.<uuid>.tmp", from a crash or a
// quit cut short during a write). Call it at start. Blocking.
core::Result<std::size_t> remove_window_state_leftovers(const std::filesystem::path& dir);

std::optional<WindowGeometry> load_window_state(const std::filesystem::path& file, std::string_view label);
core::Result<void> store_window_state(const std::filesystem::path& file, std::string_view label,
                                      const WindowGeometry& geometry);

} // namespace platform
