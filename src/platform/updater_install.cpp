/*
 * Replaces the installation folder as a whole by exchanging it with a prepared tree in one rename.
 * WorkDir::create makes a locked private folder beside the installation, write_file_list records
 * what a tree holds, and swap_in checks both sides, syncs the tree and exchanges the two. The
 * recorded list is what check_replaceable compares the folder with at the next update, so that
 * files from elsewhere are not carried off with the old version. Work folders are told apart by
 * name and by a flock: a held lock means an update is using the folder, and remove_stale_work
 * deletes only those it can lock itself.
 */
#include "platform/updater_install.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/ids.h"
#include "core/unique_fd.h"

namespace platform::updater {

namespace {

using core::files::step_error;

// A longer list counts as unreadable and refuses the update; it does not fall back to the built-in
// names.
constexpr std::size_t kMaxFileListBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxInstalledEntries = 100'000;
constexpr std::string_view kWorkInfix = ".update-";
// A work folder's name while it is being made, before its holder locks it: the sweep of stale work folders
// takes one only when it has lain unchanged for longer than making a folder could take.
constexpr std::string_view kMakingInfix = ".new-update-";
constexpr std::chrono::seconds kMakingLeftAfter = std::chrono::hours(1);

// The companion programs shipped beside the executable (the gate, the Brisal tools, the agents' programs),
// under their plain or target-suffixed names.
constexpr std::array<std::string_view, 5> kCompanions = {"brisal-agent", "brisal-runtime",
                                                         "brisal-sdk-bridge", "claude", "codex"};

// What the installation is: the paths of its file list, or, without a list, the executable and the
// companion programs.
core::Result<std::set<std::string, std::less<>>> installed_paths(const Installation& installation) {
    std::set<std::string, std::less<>> paths;
    auto list = core::files::read_regular_file(installation.dir / kFileListName, kMaxFileListBytes);
    // Only a missing list leads to the built-in names. A list that exists but cannot be read is an
    // error, as guessing could call the installation's own files foreign.
    if (!list && list.error().kind == core::files::ReadError::Kind::NotFound) {
        paths.insert(installation.executable_name);
        for (std::string_view companion : kCompanions) {
            paths.emplace(companion);
            paths.insert(std::string(companion) + "-" + BRISAL_TARGET_TRIPLE);
        }
        return paths;
    }
    if (!list)
        return core::fail("the list of Brisal's files in " + installation.dir.string() + " cannot be read");
    std::string_view text = *list;
    // Empty lines are skipped and a last line without a newline still counts: "a\n\nlib/" gives
    // "a" and "lib/".
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!line.empty())
            paths.emplace(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    // write_file_list leaves the list out of itself, so it is added here; otherwise
    // check_own_files would refuse it as foreign.
    paths.emplace(kFileListName);
    return paths;
}

std::string foreign_entry(const Installation& installation, std::string_view entry) {
    return "Brisal can’t update itself in " + installation.dir.string() + ": that folder also holds “" +
           std::string(entry) +
           "”, which Brisal didn’t install. Move Brisal into a folder of its own to get " + "updates.";
}

// Refuses the installation when its folder holds anything that is not one of its paths: another file, a
// link, a folder not on the list. Links are not followed.
core::Result<void> check_own_files(const Installation& installation) {
    TRY(auto paths, installed_paths(installation));
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(installation.dir, error);
    std::size_t seen = 0;
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // The 100,000th entry still passes and the next one ends the walk.
        if (++seen > kMaxInstalledEntries)
            return core::fail("the installation folder holds too many files to be updated");
        const std::string relative = it->path().lexically_relative(installation.dir).generic_string();
        const std::filesystem::file_type type = it->symlink_status(error).type();
        // Checked before the loop goes on, since increment would overwrite the error.
        if (error)
            break;
        // The type must match as well as the name: with "lib/" on the list, a regular file called
        // "lib" is foreign. Links and special files are never accepted, even if listed.
        const bool own = type == std::filesystem::file_type::directory ? paths.contains(relative + "/")
                         : type == std::filesystem::file_type::regular ? paths.contains(relative)
                                                                       : false;
        if (!own)
            return core::fail(foreign_entry(installation, relative));
    }
    if (error)
        return core::fail("read the installation folder: " + core::files::system_error_text(error));
    return {};
}

// Locks the work folder open as `fd` for its holder; false when another holder has it.
bool lock_work(int fd) {
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// For an installation folder named "app" the prefixes are ".app.update-" and ".app.new-update-".
// Neither is a start of the other, so the sweep can tell the two stages apart, and installations
// with other folder names beside it keep their own.
std::string work_prefix(const Installation& installation, std::string_view infix = kWorkInfix) {
    return "." + installation.dir.filename().string() + std::string(infix);
}

} // namespace

core::Result<Installation> locate_installation() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return core::fail("find the installed program: " + core::files::system_error_text(error));
    // Linux adds this suffix once the running program's file has been unlinked, for instance when
    // an earlier swap moved it away and the old tree was then deleted. The path would no longer
    // name a real file.
    if (executable.string().ends_with(" (deleted)"))
        return core::fail("the installed program was replaced; restart Brisal first");
    return Installation{.dir = executable.parent_path(), .executable_name = executable.filename().string()};
}

// Refuses before anything is changed. The folder must be an absolute path other than the root, a
// real directory and not a link, and owned by the effective user.
core::Result<void> check_replaceable(const Installation& installation) {
    const std::filesystem::path& dir = installation.dir;
    struct stat info {};
    if (!dir.is_absolute() || !dir.has_relative_path() || ::lstat(dir.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode))
        return core::fail("the installation folder cannot be found");
    if (info.st_uid != ::geteuid())
        return core::fail("this installation is updated by its package manager");
    // The exchange changes entries in the parent and, as the folder moves to another parent, the
    // folder itself, so both must be writable.
    if (::access(dir.c_str(), W_OK) != 0 || ::access(dir.parent_path().c_str(), W_OK) != 0)
        return core::fail("the installation folder cannot be replaced: " +
                          core::files::system_error_text(errno));
    return check_own_files(installation);
}

// Writes one path per line with a slash after each folder, the form installed_paths reads back.
// The set sorts the paths, so the same tree gives the same list whatever order the walk took.
core::Result<void> write_file_list(const std::filesystem::path& tree) {
    std::set<std::string> paths;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(tree, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string relative = it->path().lexically_relative(tree).generic_string();
        if (relative == kFileListName)
            continue;
        paths.insert(it->symlink_status(error).type() == std::filesystem::file_type::directory
                         ? relative + "/"
                         : relative);
    }
    if (error)
        return core::fail("list the update's files: " + core::files::system_error_text(error));
    std::string text;
    for (const std::string& path : paths)
        text += path + "\n";
    const std::filesystem::path list = tree / kFileListName;
    // Any list already in the tree is removed first, as O_EXCL below insists on creating the file
    // anew. Having none to remove is fine.
    if (::unlink(list.c_str()) != 0 && errno != ENOENT)
        return core::fail(step_error("write the list of the update's files"));
    core::UniqueFd file(::open(list.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file)
        return core::fail(step_error("write the list of the update's files"));
    for (std::string_view left = text; !left.empty();) {
        const ssize_t written = ::write(file.get(), left.data(), left.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return core::fail(step_error("write the list of the update's files"));
        left.remove_prefix(static_cast<std::size_t>(written));
    }
    // The mode given to open is reduced by the umask, so 0644 could have become 0600 under a umask
    // of 077; this sets it outright.
    if (::fchmod(file.get(), 0644) != 0)
        return core::fail(step_error("write the list of the update's files"));
    // Some filesystems report a failed write only on close, so its result counts too.
    if (const int closed = file.close(); closed != 0)
        return core::fail(step_error("write the list of the update's files", closed));
    return {};
}

// The order is make, lock, then rename to the work name. The folder sits beside the installation
// because swap_in's rename cannot cross filesystems. A failure after the first mkdir returns
// through the destructor of work, which removes what was made.
core::Result<WorkDir> WorkDir::create(const Installation& installation) {
    const std::filesystem::path parent = installation.dir.parent_path();
    const std::string id = core::ids::new_uuid_v4_text();
    // Made and locked under another name first, so that the sweep at another instance's start never finds
    // it unlocked under its work name.
    const std::filesystem::path making = parent / (work_prefix(installation, kMakingInfix) + id);
    const std::filesystem::path path = parent / (work_prefix(installation) + id);
    if (::mkdir(making.c_str(), 0700) != 0)
        return core::fail(step_error("create the update folder"));
    WorkDir work(making);
    work.m_lock.reset(::open(making.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!work.m_lock || !lock_work(work.m_lock.get()))
        return core::fail(step_error("create the update folder"));
    // RENAME_NOREPLACE makes the rename fail if the work name is already taken, so another folder
    // is never replaced.
    if (::chmod(making.c_str(), 0700) != 0 || ::mkdir(work.tree().c_str(), 0700) != 0 ||
        ::renameat2(AT_FDCWD, making.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0)
        return core::fail(step_error("create the update folder"));
    // The folder has moved, so the destructor must now remove it under its new name; the lock
    // moved along with it.
    work.m_path = path;
    return work;
}

// Works as far as it can: an entry that cannot be opened, locked or deleted is passed over, and a
// failed directory read ends the sweep early. The result counts only folders removed completely.
std::size_t remove_stale_work(const Installation& installation) {
    const std::string prefix = work_prefix(installation);
    const std::string making_prefix = work_prefix(installation, kMakingInfix);
    // At 12:00 the cutoff is 11:00: an unlocked folder under its making name last changed at 10:59
    // is taken, one changed at 11:30 is left.
    const auto making_left_before =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - kMakingLeftAfter);
    std::size_t removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(installation.dir.parent_path(), error), end;
         !error && it != end; it.increment(error)) {
        const std::filesystem::path& path = it->path();
        const std::string name = path.filename().string();
        const bool making = name.starts_with(making_prefix);
        if (!making && !name.starts_with(prefix))
            continue;
        // Only a folder of this user that no running update holds; one still under its making name only once
        // it is old, as its maker locks it only after making it.
        core::UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        // The lock is tried last, so folders ruled out by owner or age are not locked even for a
        // moment. Once taken, it is held by folder until the removal is over.
        if (!folder || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid() ||
            (making && info.st_mtim.tv_sec >= making_left_before) || !lock_work(folder.get()))
            continue;
        std::error_code ignored;
        if (std::filesystem::remove_all(path, ignored) > 0 && !ignored)
            ++removed;
    }
    return removed;
}

// Runs before the members are destroyed, so the lock is still held while the folder is deleted.
// After a swap, the old installation lies where the new tree was and goes with the folder.
WorkDir::~WorkDir() {
    if (m_path) {
        std::error_code ignored;
        std::filesystem::remove_all(*m_path, ignored);
    }
}

// Every step that can fail comes before the exchange or is the exchange itself, so an error means
// the installation folder was not replaced. On success the path tree holds the old installation.
core::Result<void> swap_in(const Installation& installation, const std::filesystem::path& tree) {
    struct stat program {};
    const std::filesystem::path executable = tree / installation.executable_name;
    // lstat does not follow links, so a link in the executable's place is refused, as is a file
    // its owner cannot run.
    if (::lstat(executable.c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
        !(program.st_mode & S_IXUSR))
        return core::fail("the update does not contain " + installation.executable_name);
    // Repeated this close to the exchange because files may have been added to the folder since an
    // earlier check.
    TRY_VOID(check_replaceable(installation));
    struct stat current {};
    if (::stat(installation.dir.c_str(), &current) != 0)
        return core::fail(step_error("read the installation folder"));
    // The new folder takes over the old one's permissions, as a tree made with 0700 would shut
    // other users out. The mask drops the file type: 040755 becomes 0755.
    if (::chmod(tree.c_str(), current.st_mode & 07777) != 0)
        return core::fail(step_error("prepare the update folder"));
    // The new files reach the disk before they are swapped in, so that a crash cannot leave a half-written
    // installation in place.
    core::UniqueFd tree_fd(::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!tree_fd || ::syncfs(tree_fd.get()) != 0)
        return core::fail(step_error("store the update"));
    // RENAME_EXCHANGE swaps both names in one step, so the installation path names a complete
    // folder at every moment.
    if (::renameat2(AT_FDCWD, tree.c_str(), AT_FDCWD, installation.dir.c_str(), RENAME_EXCHANGE) != 0)
        return core::fail(step_error("replace the installation"));
    // Asks for the exchange itself to reach the disk. The result is ignored because the new
    // version is already in place, and an error here would tell the caller that it is not.
    if (core::UniqueFd parent(
            ::open(installation.dir.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        parent)
        (void)::fsync(parent.get());
    return {};
}

} // namespace platform::updater
