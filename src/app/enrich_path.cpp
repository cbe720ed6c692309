#include "app/enrich_path.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/text.h"

namespace app {

namespace {

namespace fs = std::filesystem;

std::string text_or_empty(const std::optional<std::string>& value) {
    if (!value || !core::text::is_valid_utf8(*value))
        return {};
    return *value;
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

// The `bin` directories of the installed Node versions, highest version-directory name (as bytes) first.
std::vector<std::string> node_bin_dirs(const std::string& home) {
    std::error_code error;
    fs::directory_iterator entries(home + "/.nvm/versions/node", error);
    if (error)
        return {};

    std::vector<std::string> names; // raw bytes of the version directories' names
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        std::error_code exists_error;
        if (fs::exists(it->path() / "bin", exists_error))
            names.push_back(it->path().filename().native());
    }
    // All candidates share one parent and the trailing "bin", so comparing whole paths component by
    // component comes down to comparing the names as bytes.
    std::ranges::sort(names, [](const std::string& a, const std::string& b) {
        return std::string_view(a).compare(std::string_view(b)) > 0;
    });

    std::vector<std::string> dirs;
    dirs.reserve(names.size());
    for (const std::string& name : names)
        dirs.push_back(core::text::decode_lossy(home + "/.nvm/versions/node/" + name + "/bin"));
    return dirs;
}

} // namespace

std::string enriched_path(const std::optional<std::string>& home_value,
                          const std::optional<std::string>& old_path_value) {
    const std::string home = text_or_empty(home_value);
    std::vector<std::string> entries = {
        home + "/.local/bin", home + "/.npm-global/bin", home + "/.bun/bin",
        "/opt/homebrew/bin",  "/usr/local/bin",
    };
    for (std::string& dir : node_bin_dirs(home))
        entries.push_back(std::move(dir));

    const std::string old_path = text_or_empty(old_path_value);
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = old_path.find(':', start);
        entries.push_back(
            old_path.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }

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
