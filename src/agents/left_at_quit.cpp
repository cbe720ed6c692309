/*
 * Passes one JSON document from a quit to the next start through a single file: storing writes it
 * or clears it, taking reads it and deletes it. Both sides share the path and the size limit, so a
 * document the store accepts is not too large for the take.
 */
#include "agents/left_at_quit.h"

#include <algorithm>
#include <system_error>

#include "core/files.h"

namespace agents {

namespace fs = std::filesystem;

fs::path left_at_quit_path(const fs::path& home) {
    return home / "state" / "left-at-quit.json";
}

core::Result<void> store_left_at_quit(const fs::path& home, const core::json::OrderedJson& left) {
    const fs::path path = left_at_quit_path(home);
    // Only the emptiness of each top-level value counts: {"turns": [], "queued": []} is empty,
    // while a single queued message is enough to write the file.
    const bool empty =
        std::ranges::all_of(left.items(), [](const auto& item) { return item.value().empty(); });
    std::error_code error;
    if (empty) {
        // Removing a file that does not exist sets no error, so a quit with nothing to leave
        // succeeds, and an older file cannot reach the next start.
        fs::remove(path, error);
        return error ? core::fail("remove what the quit left: " + core::files::system_error_text(error))
                     : core::Result<void>{};
    }
    const std::string text = core::json::dump(left);
    if (text.size() > kLeftAtQuitLimit)
        return core::fail("what the quit left exceeds its size limit");
    if (auto dir = core::files::ensure_private_dir(path.parent_path()); !dir)
        return core::fail("create the state folder: " + dir.error().text);
    if (auto written = core::files::write_private_atomic(path, text); !written)
        return core::fail("write what the quit left: " + written.error().text);
    return {};
}

core::json::Json take_left_at_quit(const fs::path& home) {
    const fs::path path = left_at_quit_path(home);
    auto text = core::files::read_regular_file(path, kLeftAtQuitLimit);
    if (!text && text.error().kind == core::files::ReadError::Kind::NotFound)
        return nullptr;
    // Removed before parsing, and also when the read failed for a reason other than absence, so
    // that a file that cannot be read is not met again at the next start.
    std::error_code ignored;
    fs::remove(path, ignored);
    if (!text)
        return nullptr;
    auto parsed = core::json::parse(*text);
    return parsed ? std::move(*parsed) : core::json::Json(nullptr);
}

} // namespace agents
