/*
 * Converts between a JSON object of window labels and a `WindowGeometry`, and moves that text to
 * and from disk. Loading reads the file under a size limit and then parses it; a failure at either
 * step means no stored geometry, not an error. Storing reads the file again, replaces one label's
 * entry and writes the whole object back, so no state is kept between calls.
 */
#include "platform/window_state.h"

#include <cstdlib>
#include <limits>

#include "core/files.h"
#include "core/json.h"
#include "platform/app_config.h"

namespace platform {

namespace {

using core::json::Json;

// The number is read as 64 bits and checked before the cast, so 2147483648 gives nullopt instead
// of wrapping to a negative int. A fraction such as 800.5 is refused too.
std::optional<int> int_field(const Json& entry, std::string_view key) {
    auto found = entry.find(key);
    if (found == entry.end() || !found->is_number_integer())
        return std::nullopt;
    const auto value = found->get<std::int64_t>();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

// A value of the wrong type counts as absent: `"visible": 0` gives the fallback, not false.
bool bool_field(const Json& entry, std::string_view key, bool fallback) {
    auto found = entry.find(key);
    return found != entry.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

} // namespace

std::optional<std::filesystem::path> window_state_dir() {
    std::filesystem::path base;
    // A relative value such as `conf` is passed over, not resolved against the working directory,
    // and HOME is tried next.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        return std::nullopt;
    }
    return base / std::string(config::kIdentifier);
}

std::optional<WindowGeometry> parse_window_state(std::string_view text, std::string_view label) {
    auto parsed = core::json::parse(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto entry = parsed->find(label);
    if (entry == parsed->end() || !entry->is_object())
        return std::nullopt;
    auto width = int_field(*entry, "width");
    auto height = int_field(*entry, "height");
    if (!width || !height || *width <= 0 || *height <= 0)
        return std::nullopt;
    WindowGeometry geometry{.width = *width, .height = *height};
    geometry.x = int_field(*entry, "x");
    geometry.y = int_field(*entry, "y");
    // A position counts only as a pair: x = 10 with no valid y drops both. Unlike a bad size, this
    // does not reject the entry.
    if (!geometry.x || !geometry.y)
        geometry.x = geometry.y = std::nullopt;
    geometry.maximized = bool_field(*entry, "maximized", false);
    geometry.visible = bool_field(*entry, "visible", true);
    geometry.decorated = bool_field(*entry, "decorated", true);
    geometry.fullscreen = bool_field(*entry, "fullscreen", false);
    return geometry;
}

std::string updated_window_state(std::string_view previous, std::string_view label,
                                 const WindowGeometry& geometry) {
    Json state = Json::object();
    // Text that does not parse, or that holds an array, say, leaves the fresh object in place; the
    // result then has this label alone.
    if (auto parsed = core::json::parse(previous); parsed && parsed->is_object())
        state = std::move(*parsed);
    // The entry is built anew, so a position from an earlier save does not outlive a geometry
    // without one.
    Json entry = {{"width", geometry.width},         {"height", geometry.height},
                  {"maximized", geometry.maximized}, {"visible", geometry.visible},
                  {"decorated", geometry.decorated}, {"fullscreen", geometry.fullscreen}};
    if (geometry.x && geometry.y) {
        entry["x"] = *geometry.x;
        entry["y"] = *geometry.y;
    }
    state[std::string(label)] = std::move(entry);
    return core::json::dump(state);
}

std::optional<WindowGeometry> load_window_state(const std::filesystem::path& file, std::string_view label) {
    auto text = core::files::read_regular_file(file, kWindowStateLimit);
    if (!text)
        return std::nullopt;
    return parse_window_state(*text, label);
}

// The prefix comes to `..window-state.json.` because the state file's name has a leading dot of
// its own; the state file's name does not start with it.
core::Result<std::size_t> remove_window_state_leftovers(const std::filesystem::path& dir) {
    // write_private_atomic's own temporary name for the state file.
    const std::string before = "." + std::string(kWindowStateFile) + ".";
    auto removed = core::files::remove_matching_files(
        dir, [&](std::string_view name) { return core::files::is_temporary_name(name, before, ".tmp"); });
    if (!removed)
        return core::fail("remove window state leftovers: " + removed.error().text);
    return *removed;
}

core::Result<void> store_window_state(const std::filesystem::path& file, std::string_view label,
                                      const WindowGeometry& geometry) {
    std::string previous;
    // A failed read, as on the first run with no file, is not an error: the store goes on from
    // empty text.
    if (auto text = core::files::read_regular_file(file, kWindowStateLimit))
        previous = std::move(*text);
    if (auto made = core::files::ensure_private_dir(file.parent_path()); !made)
        return core::fail("create window state directory: " + made.error().text);
    auto written = core::files::write_private_atomic(file, updated_window_state(previous, label, geometry),
                                                     {.durability = core::files::Durability::NoFlush});
    if (!written)
        return core::fail("store window state: " + written.error().text);
    return {};
}

} // namespace platform
