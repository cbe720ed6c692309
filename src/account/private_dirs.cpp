/*
 * Creates a directory and its missing ancestors with mode 0700, trying the full path first and
 * going up to the parent only when mkdir reports ENOENT.
 */
#include "account/private_dirs.h"

#include <cerrno>
#include <sys/stat.h>

namespace account {

int create_directories_private(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0)
        return 0;
    int error = errno;
    if (error == ENOENT && dir.has_relative_path() && dir.parent_path() != dir) {
        if (int parent = create_directories_private(dir.parent_path()); parent != 0)
            return parent;
        if (::mkdir(dir.c_str(), 0700) == 0)
            return 0;
        error = errno;
    }
    // EEXIST also comes back when a file or link holds the name, so stat, which follows links,
    // decides.
    if (error != EEXIST)
        return error;
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0)
        return EEXIST; // a link that leads nowhere
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

} // namespace account
