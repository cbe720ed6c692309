/*
 * Walks the entries of $PATH in order and stops at the first usable match.
 */
#include "platform/search_path.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::optional<std::filesystem::path> find_in_search_path(std::string_view name) {
    // A slash would let the name lead out of the directory being searched.
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return std::nullopt;
    std::string_view rest = path;
    while (true) {
        auto colon = rest.find(':');
        // At the last entry colon is npos, and substr then takes all that remains.
        std::string_view entry = rest.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(entry) / name;
            struct stat info {};
            // Directories pass the X_OK test too, hence the check for a regular file; stat follows
            // symbolic links, so a link to a program counts.
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

} // namespace platform
