#pragma once

// Where the installed program lives and how a new version replaces it. The installation is the folder of the
// running executable, and that folder must hold nothing but the application's own files: those named in its
// file list, which the updater writes with each version it installs, or, in a folder without a list, the
// executable and its companion programs. A folder that holds anything else (a shared folder such as
// ~/.local/bin) is refused before anything is downloaded, so an update never touches a file the application
// did not ship. The self-update serves installations in a folder the user owns (a system package is updated
// by its package manager). A new version is unpacked into a private work folder beside the installation, on
// the same file system, and exchanged with the installation in one atomic rename; the old version then lies
// in the work folder and goes with it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "core/unique_fd.h"

namespace platform::updater {

struct Installation {
    std::filesystem::path dir;   // absolute, without links
    std::string executable_name; // of the application in `dir`
    std::filesystem::path executable() const { return dir / executable_name; }
};

// The installation of the running executable.
core::Result<Installation> locate_installation();

// The installation's file list, in its folder: one path a line, relative to the folder, "/"-separated, a
// folder's path ending in "/".
inline constexpr std::string_view kFileListName = ".brisal-files";

// Refuses an installation that cannot replace itself: its folder is a link, not owned by the user, it or its
// parent is not writable, or it holds anything that is not the application's own (see above).
core::Result<void> check_replaceable(const Installation& installation);

// Writes the file list of the unpacked version in `tree` (everything in it) into it, replacing any list the
// archive carried.
core::Result<void> write_file_list(const std::filesystem::path& tree);

// A private (0700) folder beside the installation, removed with everything in it when the object goes. Its
// holder keeps a lock on it from before it gets its name (so remove_stale_work never takes it) until it goes.
class WorkDir {
  public:
    static core::Result<WorkDir> create(const Installation& installation);
    WorkDir(WorkDir&& other) noexcept
        : m_path(std::exchange(other.m_path, std::nullopt)), m_lock(std::move(other.m_lock)) {}
    WorkDir& operator=(WorkDir&&) = delete;
    WorkDir(const WorkDir&) = delete;
    ~WorkDir();

    const std::filesystem::path& path() const { return *m_path; }
    std::filesystem::path archive() const { return path() / "update.tar.gz"; }
    std::filesystem::path tree() const { return path() / "tree"; }

  private:
    explicit WorkDir(std::filesystem::path path) : m_path(std::move(path)) {}
    std::optional<std::filesystem::path> m_path;
    core::UniqueFd m_lock;
};

// Removes the work folders beside the installation that no update holds any more: those left by a restart
// after a download, or by a killed process (also while it was making one, once the folder is an hour old).
// Returns how many were removed.
std::size_t remove_stale_work(const Installation& installation);

// Exchanges the unpacked `tree` with the installation's folder. The tree must hold the application as an
// executable regular file; it gets the installation folder's mode and is flushed to disk first. The
// installation is checked again (check_replaceable) right before the exchange. Nothing is changed on failure.
core::Result<void> swap_in(const Installation& installation, const std::filesystem::path& tree);

} // namespace platform::updater
