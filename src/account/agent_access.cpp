/*
 * Prepares the command link that agents are started with and bundles it into the launch settings.
 * The link's directory is made private first, then the shipped gate is located, and the link is
 * replaced only if it does not already resolve to that gate. No state is kept in memory: each call
 * judges the file system afresh, so repeating it is cheap and repairs what has changed. The launch
 * settings carry the installation as a function, so it runs when that function is called.
 */
#include "account/agent_access.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "account/private_dirs.h"
#include "core/files.h"
#include "core/ids.h"

namespace account::agent_access {
namespace {

std::string error_text(int errnum) {
    return core::files::system_error_text(errnum);
}

// A missing or dangling link gives nullopt, which equals no path, so callers treat it just like a
// link to the wrong place.
std::optional<fs::path> resolved_path(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    if (error)
        return std::nullopt;
    return resolved;
}

} // namespace

core::Result<fs::path> install_cli_link(const CliLinkPlaces& places) {
    TRY(fs::path home, places.app_home);
    fs::path bin = home / "bin";

    if (int error = account::create_directories_private(bin); error != 0)
        return core::fail("create agent command directory: " + error_text(error));

    struct stat info {};
    // lstat does not follow links, so a `bin` that links to a directory shows up as a link and is
    // refused by the next check.
    if (::lstat(bin.c_str(), &info) != 0)
        return core::fail("Agent command directory is unavailable");
    if (!S_ISDIR(info.st_mode))
        return core::fail("Agent command directory must not be a symbolic link");

    // Through a descriptor opened without following links, so a link swapped in meanwhile is never changed.
    int dir_fd = ::open(bin.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0)
        return core::fail("secure agent command directory: " + error_text(errno));
    // Needed even when the directory already existed: one left at 0755, for example, is narrowed
    // to 0700.
    int chmod_result = ::fchmod(dir_fd, 0700);
    // Saved at once, because close may overwrite errno.
    int chmod_error = errno;
    ::close(dir_fd);
    if (chmod_result != 0)
        return core::fail("secure agent command directory: " + error_text(chmod_error));

    auto gate = app::find_companion("brisal-agent", places.companions);
    if (!gate)
        return core::fail("bundled Brisal command gate is missing");
    std::error_code resolve_error;
    fs::path target = fs::canonical(*gate, resolve_error);
    if (resolve_error)
        return core::fail("verify bundled Brisal command gate: " + error_text(resolve_error.value()));

    fs::path link = bin / "brisal";
    // Both sides are canonical paths, so a link that reaches the gate through other links also
    // counts as correct.
    if (resolved_path(link) == target)
        return bin;

    if (::lstat(link.c_str(), &info) != 0) {
        // ENOENT just means there is nothing to replace. A regular file or a link may be replaced
        // by the rename below; other kinds are refused.
        if (errno != ENOENT)
            return core::fail("inspect Brisal command gate: " + error_text(errno));
    } else if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        return core::fail("Brisal command gate path must not be a directory");
    }

    // The new link is made under a private name and renamed over the old one, so that concurrent callers
    // never find the path empty or half-replaced: every rename leaves a link that resolves to the gate.
    fs::path staged = bin / (".brisal-" + core::ids::new_uuid_v4_text());
    if (::symlink(gate->c_str(), staged.c_str()) != 0)
        return core::fail("install Brisal command gate: " + error_text(errno));
    if (::rename(staged.c_str(), link.c_str()) != 0) {
        // Saved before unlink removes the staged link, since that call can change errno.
        int error = errno;
        ::unlink(staged.c_str());
        return core::fail("replace Brisal command gate: " + error_text(error));
    }

    // A successful rename shows only that a link was placed, so its destination is checked as
    // well.
    if (resolved_path(link) != target)
        return core::fail("Brisal command gate could not be verified");
    return bin;
}

core::Result<fs::path> install_cli_link() {
    return install_cli_link({.app_home = app::app_home(), .companions = app::default_companion_places()});
}

agents::AgentLaunch default_agent_launch() {
    return agents::AgentLaunch{
        .paths = agents::default_harness_paths(),
        .install_cli_link = [] { return install_cli_link(); },
        .environment = core::current_environment(),
    };
}

fs::path workspace_home(const fs::path& app_home) {
    return app_home / "workspace";
}

} // namespace account::agent_access
