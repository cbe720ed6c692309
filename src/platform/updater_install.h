#pragma once

// Where the installed program lives and how a new version replaces it. The installation is the folder of the
// running executable, holding it and its companions; the self-update serves installations in a folder the
// user owns (a system package is updated by its package manager). A new version is unpacked into a private
// work folder beside the installation, on the same file system, and exchanged with the installation in one
// atomic rename; the old version then lies in the work folder and goes with it.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/result.h"

namespace platform::updater {

struct Installation {
    std::filesystem::path dir;   // absolute, without links
    std::string executable_name; // of the application in `dir`
    std::filesystem::path executable() const { return dir / executable_name; }
};

// The installation of the running executable.
core::Result<Installation> locate_installation();

// Refuses an installation that cannot replace itself: its folder is a link, not owned by the user, or it or
// its parent is not writable.
core::Result<void> check_replaceable(const Installation& installation);

// A private (0700) folder beside the installation, removed with everything in it when the object goes.
class WorkDir {
  public:
    static core::Result<WorkDir> create(const Installation& installation);
    WorkDir(WorkDir&& other) noexcept : m_path(std::exchange(other.m_path, std::nullopt)) {}
    WorkDir& operator=(WorkDir&&) = delete;
    WorkDir(const WorkDir&) = delete;
    ~WorkDir();

    const std::filesystem::path& path() const { return *m_path; }
    std::filesystem::path archive() const { return path() / "update.tar.gz"; }
    std::filesystem::path tree() const { return path() / "tree"; }

  private:
    explicit WorkDir(std::filesystem::path path) : m_path(std::move(path)) {}
    std::optional<std::filesystem::path> m_path;
};

// Exchanges the unpacked `tree` with the installation's folder. The tree must hold the application as an
// executable regular file; it gets the installation folder's mode and is flushed to disk first. Nothing is
// changed on failure.
core::Result<void> swap_in(const Installation& installation, const std::filesystem::path& tree);

} // namespace platform::updater
