/*
 * Fills a workspace directory with the instruction files and built-in skills, each written as a
 * private file. Every file takes the same path: its parent directories are created and opened one
 * by one below the root, then a temporary file in the last of them is renamed over the target.
 * Because the work goes through open directory descriptors, the directory that was checked is the
 * one written to. The first failure stops the whole run, and files already replaced stay in place.
 */
#include "app/workspace.h"

#include <cerrno>
#include <expected>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/files.h"
#include "core/ids.h"
#include "core/unique_fd.h"

namespace workspace {

namespace {

using core::files::system_error_text;

std::string display(const fs::path& path) {
    return path.string();
}

// write may take only part of the data: if 4 of 10 bytes are accepted, the next round starts with
// the remaining 6. On false, errno still holds the cause for the caller.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Tells the caller which part of a replacement failed, so that the message can name it.
enum class Step { Write, Secure, Activate };
struct ReplaceFailure {
    Step step;
    int error;
};

// Replaces `name` inside the open directory through a fresh private temporary file, removed on every failure.
std::expected<void, ReplaceFailure> replace_in(int dir_fd, const std::string& name, std::string_view bytes) {
    // The temporary file lives in the same directory as the target, which keeps the final rename
    // within one file system.
    const std::string temp_name = ".workspace-" + core::ids::new_uuid_v4_text() + ".tmp";
    // The error number arrives as an argument, so it is read from errno before unlinkat can
    // overwrite it.
    auto failure = [&](Step step, int error) {
        ::unlinkat(dir_fd, temp_name.c_str(), 0);
        return std::unexpected(ReplaceFailure{step, error});
    };
    core::UniqueFd file(
        ::openat(dir_fd, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Returns without the cleanup above, since no temporary file was created.
    if (!file)
        return std::unexpected(ReplaceFailure{Step::Write, errno});
    if (!write_all(file.get(), bytes))
        return failure(Step::Write, errno);
    // The mode given at creation is reduced by the process's umask; this sets it to exactly 0600.
    if (::fchmod(file.get(), 0600) != 0)
        return failure(Step::Secure, errno);
    // Closed by hand before the rename because a write error may surface only here, and the old
    // file must then stay.
    if (const int close_error = file.close(); close_error != 0)
        return failure(Step::Write, close_error);
    // Swaps the new content in as one step, so a reader sees either the old file or the complete
    // new one. A symbolic link under that name is replaced, not followed.
    if (::renameat(dir_fd, temp_name.c_str(), dir_fd, name.c_str()) != 0)
        return failure(Step::Activate, errno);
    return {};
}

} // namespace

core::Result<void> create_private_dir(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error)
        return core::fail("create " + display(path) + ": " + system_error_text(error));
    if (::chmod(path.c_str(), 0700) != 0)
        return core::fail("secure " + display(path) + ": " + system_error_text(errno));
    return {};
}

core::Result<void> write_private_file(const fs::path& root, const fs::path& relative,
                                      std::string_view bytes) {
    const fs::path target = root / relative;
    // Refuses an empty path and one that ends in a slash, such as `a/b/`, because neither names a
    // file.
    if (!relative.has_filename() || !relative.has_relative_path())
        return core::fail(display(target) + " has no parent");
    const fs::path parent = target.parent_path();
    auto create_failed = [&](int error) {
        return core::fail("create " + display(parent) + ": " + system_error_text(error));
    };

    std::error_code created;
    fs::create_directories(root, created);
    if (created)
        return core::fail("create " + display(parent) + ": " + system_error_text(created));

    // Walk down from the root one component at a time, so that a symbolic link planted below the root is
    // refused (ELOOP) instead of followed.
    core::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return create_failed(errno);
    // For `a/b/c.md` this visits `a` and then `b`; for a bare `AGENTS.md` it does not run, and
    // `dir` stays the root.
    for (const auto& component : relative.parent_path()) {
        // `..` would climb back out of the directory just opened, so it is refused with EINVAL.
        if (component.empty() || component == "." || component == "..")
            return create_failed(EINVAL);
        // An existing entry is accepted here whatever its type; the open below then insists on a
        // real directory.
        if (::mkdirat(dir.get(), component.c_str(), 0777) != 0 && errno != EEXIST)
            return create_failed(errno);
        core::UniqueFd next(
            ::openat(dir.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return create_failed(errno);
        dir = std::move(next);
    }
    // Applies to the directory that holds the file, which is the root itself for a top-level file.
    if (::fchmod(dir.get(), 0700) != 0)
        return core::fail("secure " + display(parent) + ": " + system_error_text(errno));

    auto replaced = replace_in(dir.get(), relative.filename().string(), bytes);
    if (!replaced) {
        const char* verb = "write ";
        if (replaced.error().step == Step::Secure)
            verb = "secure ";
        if (replaced.error().step == Step::Activate)
            verb = "activate ";
        return core::fail(verb + display(target) + ": " + system_error_text(replaced.error().error));
    }
    return {};
}

// Files are written in order up to the first failure. Other files already in the skill's directory
// are left alone.
core::Result<void> install_skill(const fs::path& root, std::string_view skills_dir, std::string_view name,
                                 std::span<const SkillFile> files) {
    const fs::path skill_dir = fs::path(skills_dir) / name;
    for (const auto& file : files)
        TRY_VOID(write_private_file(root, skill_dir / file.path, file.text));
    return {};
}

// Safe to repeat in the sense that existing directories are accepted, but each call writes the
// built-in texts again, so local edits to those files are replaced. Every skill is installed
// twice, once under each skills directory.
core::Result<fs::path> ensure(fs::path dir) {
    TRY_VOID(create_private_dir(dir));
    TRY_VOID(write_private_file(dir, "AGENTS.md", agents_md()));
    TRY_VOID(write_private_file(dir, "CLAUDE.md", claude_md()));
    for (const auto& skill : builtin_skills()) {
        TRY_VOID(install_skill(dir, kAgentsSkillsDir, skill.name, skill.files));
        TRY_VOID(install_skill(dir, kClaudeSkillsDir, skill.name, skill.files));
    }
    return dir;
}

} // namespace workspace
