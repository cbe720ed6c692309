/*
 * Builds a longer PATH and installs it in the process environment, so that child processes find
 * tools in the user's directories. The pieces are gathered in order of preference, as a search
 * takes the first match: fixed directories, Node versions found on disk, then the old PATH. The
 * environment is read and written in enrich_path alone; enriched_path takes the values as
 * arguments but still lists the disk.
 */
#include "app/enrich_path.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/text.h"

#include <dirent.h>

namespace app {

namespace {

namespace fs = std::filesystem;

std::string text_or_empty(const std::optional<std::string>& value) {
    if (!value || !core::text::is_valid_utf8(*value))
        return {};
    return *value;
}

std::optional<std::string> environment(const char* name) {
    // The value is copied because the pointer from getenv may stop being valid once the
    // environment is changed.
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

// The names in `dir`, an unreadable entry as nothing; no value when the directory cannot be listed. A
// directory whose reads keep failing ends the listing after a few attempts.
std::optional<DirectoryEntries> list_directory(const std::string& dir) {
    constexpr int kMaxFailedReads = 16;
    DIR* stream = ::opendir(dir.c_str());
    if (!stream)
        return std::nullopt;
    DirectoryEntries entries;
    int failures = 0;
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end,
        // so it must be zero before each call to tell them apart.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry) {
            // Failures are counted over the whole listing, not in a row: the first 16 each add an
            // empty entry and the 17th ends the loop.
            if (errno == 0 || ++failures > kMaxFailedReads)
                break;
            entries.emplace_back(std::nullopt);
            continue;
        }
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            entries.emplace_back(std::string(name));
    }
    ::closedir(stream);
    return entries;
}

} // namespace

std::vector<std::string> node_bin_dirs(const std::string& node_root, const DirectoryEntries& entries) {
    std::vector<std::string> names; // raw bytes of the version directories' names
    for (const auto& entry : entries) {
        if (!entry)
            continue;
        std::error_code exists_error;
        // The error_code overload yields false when the check fails, so an inaccessible version is
        // skipped instead of throwing.
        if (fs::exists(fs::path(node_root) / *entry / "bin", exists_error))
            names.push_back(*entry);
    }
    // All candidates share one parent and the trailing "bin", so comparing whole paths component by
    // component comes down to comparing the names as bytes.
    std::ranges::sort(names, [](const std::string& a, const std::string& b) {
        // This is byte order, not version order: v9.0.0 comes before v20.1.0, which comes before
        // v18.0.0, because '9' is greater than '2'.
        return std::string_view(a).compare(std::string_view(b)) > 0;
    });

    std::vector<std::string> dirs;
    dirs.reserve(names.size());
    // Decoding waits until after the sort and the existence check, which both need the raw bytes.
    for (const std::string& name : names)
        dirs.push_back(core::text::decode_lossy(node_root + "/" + name + "/bin"));
    return dirs;
}

std::string enriched_path(const std::optional<std::string>& home_value,
                          const std::optional<std::string>& old_path_value) {
    const std::string home = text_or_empty(home_value);
    std::vector<std::string> entries = {
        home + "/.local/bin", home + "/.npm-global/bin", home + "/.bun/bin",
        "/opt/homebrew/bin",  "/usr/local/bin",
    };
    const std::string node_root = home + "/.nvm/versions/node";
    if (auto listed = list_directory(node_root)) {
        for (std::string& dir : node_bin_dirs(node_root, *listed))
            entries.push_back(std::move(dir));
    }

    const std::string old_path = text_or_empty(old_path_value);
    std::size_t start = 0;
    for (;;) {
        // For "/usr/bin:/bin" the colon is at 8, so the first piece is 8 bytes long and the next
        // search starts at 9; the last piece runs to the end.
        std::size_t colon = old_path.find(':', start);
        entries.push_back(
            old_path.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }

    // std::unique drops neighbours alone. Without Node directories, an old PATH beginning with
    // /usr/local/bin merges with the fixed entry before it, while a repeat further along stays.
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());

    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i)
            joined += ':';
        joined += entries[i];
    }
    return joined;
}

void enrich_path() {
    std::string path = enriched_path(environment("HOME"), environment("PATH"));
    ::setenv("PATH", path.c_str(), 1);
}

} // namespace app
