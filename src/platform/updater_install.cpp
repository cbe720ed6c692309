#include "platform/updater_install.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/ids.h"
#include "core/unique_fd.h"

namespace platform::updater {

namespace {

std::string system_error(std::string_view step, int error = errno) {
    return std::string(step) + ": " + core::files::system_error_text(error);
}

} // namespace

core::Result<Installation> locate_installation() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return core::fail("find the installed program: " + core::files::system_error_text(error));
    if (executable.string().ends_with(" (deleted)"))
        return core::fail("the installed program was replaced; restart Brisal first");
    return Installation{.dir = executable.parent_path(), .executable_name = executable.filename().string()};
}

core::Result<void> check_replaceable(const Installation& installation) {
    const std::filesystem::path& dir = installation.dir;
    struct stat info {};
    if (!dir.is_absolute() || !dir.has_relative_path() || ::lstat(dir.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode))
        return core::fail("the installation folder cannot be found");
    if (info.st_uid != ::geteuid())
        return core::fail("this installation is updated by its package manager");
    if (::access(dir.c_str(), W_OK) != 0 || ::access(dir.parent_path().c_str(), W_OK) != 0)
        return core::fail("the installation folder cannot be replaced: " +
                          core::files::system_error_text(errno));
    return {};
}

core::Result<WorkDir> WorkDir::create(const Installation& installation) {
    const std::filesystem::path path =
        installation.dir.parent_path() /
        ("." + installation.dir.filename().string() + ".update-" + core::ids::new_uuid_v4_text());
    if (::mkdir(path.c_str(), 0700) != 0)
        return core::fail(system_error("create the update folder"));
    WorkDir work(path);
    if (::chmod(path.c_str(), 0700) != 0 || ::mkdir(work.tree().c_str(), 0700) != 0)
        return core::fail(system_error("create the update folder"));
    return work;
}

WorkDir::~WorkDir() {
    if (m_path) {
        std::error_code ignored;
        std::filesystem::remove_all(*m_path, ignored);
    }
}

core::Result<void> swap_in(const Installation& installation, const std::filesystem::path& tree) {
    struct stat program {};
    const std::filesystem::path executable = tree / installation.executable_name;
    if (::lstat(executable.c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
        !(program.st_mode & S_IXUSR))
        return core::fail("the update does not contain " + installation.executable_name);
    struct stat current {};
    if (::stat(installation.dir.c_str(), &current) != 0)
        return core::fail(system_error("read the installation folder"));
    if (::chmod(tree.c_str(), current.st_mode & 07777) != 0)
        return core::fail(system_error("prepare the update folder"));
    // The new files reach the disk before they are swapped in, so that a crash cannot leave a half-written
    // installation in place.
    core::UniqueFd tree_fd(::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!tree_fd || ::syncfs(tree_fd.get()) != 0)
        return core::fail(system_error("store the update"));
    if (::renameat2(AT_FDCWD, tree.c_str(), AT_FDCWD, installation.dir.c_str(), RENAME_EXCHANGE) != 0)
        return core::fail(system_error("replace the installation"));
    if (core::UniqueFd parent(
            ::open(installation.dir.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        parent)
        (void)::fsync(parent.get());
    return {};
}

} // namespace platform::updater
