/*
 * Provides the file operations for private data: making a directory private, replacing a file
 * atomically, reading a regular file up to a limit, clearing out matching files and comparing
 * paths. They work on open descriptors where possible, so that checks and changes apply to the
 * same object even if its name changes meanwhile. Failures come back as values that name the step
 * or kind, with the system's text where it adds something.
 */
#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "core/ids.h"
#include "core/unique_fd.h"

namespace core::files {

namespace {

FileError error(FileError::Step step, int errnum) {
    return {step, system_error_text(errnum)};
}

// Continues after short writes: if 4 of 10 bytes are taken, the next round offers the other 6. On
// false, errno holds the reason for the caller.
bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            // A zero return sets no errno, so one is supplied for the caller to report.
            errno = EIO;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// lstat examines the entry itself, not its destination; a path that cannot be examined counts as
// no link.
bool is_link_entry(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

std::string system_error_text(int errnum) {
    // Gives null for an unknown number, hence the fallback. Number 2 becomes "No such file or
    // directory (os error 2)".
    const char* description = ::strerrordesc_np(errnum);
    std::string text = description != nullptr ? description : "Unknown error " + std::to_string(errnum);
    return text + " (os error " + std::to_string(errnum) + ")";
}

std::string system_error_text(const std::error_code& error) {
    // Only these two categories carry errno numbers; the value of another category would be given
    // the wrong text.
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return system_error_text(error.value());
    return error.message();
}

std::string step_error(std::string_view step, int errnum) {
    return std::string(step) + ": " + system_error_text(errnum);
}

// Creates missing parents as well, but sets mode 0700 on `dir` alone. An existing directory is
// tightened to that mode too.
FileResult<> ensure_private_dir(const fs::path& dir, SymlinkPolicy links) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        if (links == SymlinkPolicy::Refuse && is_link_entry(dir))
            return std::unexpected(FileError{FileError::Step::NotDirectory, {}});
        return std::unexpected(FileError{FileError::Step::Create, system_error_text(ec)});
    }

    // O_NOFOLLOW concerns only the last component; links earlier in the path are still followed.
    const int nofollow = links == SymlinkPolicy::Refuse ? O_NOFOLLOW : 0;
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow));
    if (fd.get() < 0) {
        const int open_error = errno;
        if (open_error == ELOOP || open_error == ENOTDIR)
            return std::unexpected(FileError{FileError::Step::NotDirectory, {}});
        if (open_error != EACCES)
            return std::unexpected(error(FileError::Step::Inspect, open_error));
        // A directory without read permission cannot be opened; check it by name instead.
        struct stat st {};
        const int stat_result =
            links == SymlinkPolicy::Refuse ? ::lstat(dir.c_str(), &st) : ::stat(dir.c_str(), &st);
        if (stat_result != 0)
            return std::unexpected(error(FileError::Step::Inspect, errno));
        if (!S_ISDIR(st.st_mode))
            return std::unexpected(FileError{FileError::Step::NotDirectory, {}});
        if (::chmod(dir.c_str(), 0700) != 0)
            return std::unexpected(error(FileError::Step::Secure, errno));
        return {};
    }
    // Changes the directory that was opened, even if its name now leads elsewhere.
    if (::fchmod(fd.get(), 0700) != 0)
        return std::unexpected(error(FileError::Step::Secure, errno));
    return {};
}

FileResult<> write_private_atomic(const fs::path& target, std::string_view content,
                                  const WriteOptions& options) {
    return write_private_atomic(target, std::span<const std::string_view>(&content, 1), options);
}

// Writes a sibling temporary file and renames it over the target, so a reader finds either the old
// content or the complete new one. The sibling shares the target's directory because rename cannot
// cross file systems. Until the rename succeeds, the target is untouched.
FileResult<> write_private_atomic(const fs::path& target, std::span<const std::string_view> pieces,
                                  const WriteOptions& options) {
    const std::string name = target.filename().string();
    const std::string uuid = ids::new_uuid_v4_text();
    // By default "SKILL.md" gives ".SKILL.md.<uuid>.tmp", which is_temporary_name recognises with
    // ".SKILL.md." before and ".tmp" after.
    const std::string temp_name =
        options.temp_name ? options.temp_name(name, uuid) : "." + name + "." + uuid + ".tmp";
    const fs::path dir = target.parent_path();
    const fs::path temp = dir.empty() ? fs::path(temp_name) : dir / temp_name;

    // O_EXCL makes an existing entry of that name an error, so the later unlink removes only a
    // file created here.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return std::unexpected(error(FileError::Step::Write, errno));

    // errnum is passed by value because reset and unlink may overwrite errno.
    const auto discard = [&](FileError::Step step, int errnum) {
        fd.reset();
        ::unlink(temp.c_str());
        return std::unexpected(error(step, errnum));
    };

    for (std::string_view piece : pieces) {
        if (!write_all(fd.get(), piece))
            return discard(FileError::Step::Write, errno);
    }
    // The umask can take bits away from the mode given to open; this sets exactly 0600.
    if (::fchmod(fd.get(), 0600) != 0)
        return discard(FileError::Step::Secure, errno);
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete content.
    if (options.durability == Durability::Flush && ::fsync(fd.get()) != 0)
        return discard(FileError::Step::Write, errno);
    // Closing can report a delayed write error, so it is checked while the old target still
    // stands.
    if (const int close_error = fd.close(); close_error != 0)
        return discard(FileError::Step::Write, close_error);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return discard(FileError::Step::Activate, errno);

    if (options.durability == Durability::Flush) {
        // Makes the rename itself durable; the new content is in place whatever this gives.
        UniqueFd dir_fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir_fd.get() >= 0)
            ::fsync(dir_fd.get());
    }
    return {};
}

std::expected<std::string, ReadError> read_regular_file(const fs::path& path, std::size_t limit) {
    using Kind = ReadError::Kind;
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the type
    // check below then rejects.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        const int open_error = errno;
        if (open_error == ENOENT || open_error == ENOTDIR)
            return std::unexpected(ReadError{Kind::NotFound, {}});
        // ELOOP can also come from links in the parent directories, so the entry itself is
        // checked.
        if (open_error == ELOOP && is_link_entry(path))
            return std::unexpected(ReadError{Kind::NotRegular, {}});
        return std::unexpected(ReadError{Kind::Inspect, system_error_text(open_error)});
    }

    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(ReadError{Kind::Inspect, system_error_text(errno)});
    if (!S_ISREG(st.st_mode))
        return std::unexpected(ReadError{Kind::NotRegular, {}});
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return std::unexpected(ReadError{Kind::TooLarge, {}});

    // One byte beyond the limit shows a file that grew after fstat.
    const std::size_t cap = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
    std::string content;
    // The spare byte lets the end be seen without growing: a 100-byte file gets a 101-byte buffer,
    // one read fills 100 and the next returns 0.
    content.resize(std::min(cap, static_cast<std::size_t>(st.st_size) + 1));
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) {
            if (used >= cap)
                break;
            // Reached when more arrives than fstat announced. From a reported size of 0 the buffer
            // goes 1, 4096, 8192 and so on, up to cap.
            content.resize(std::min(cap, std::max<std::size_t>(used * 2, 4096)));
        }
        const ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(ReadError{Kind::Read, system_error_text(errno)});
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    // With a limit of 10, cap is 11; filling all 11 bytes proves the file is too large.
    if (used > limit)
        return std::unexpected(ReadError{Kind::TooLarge, {}});
    content.resize(used);
    return content;
}

namespace {

// Works on the text alone. The empty part that a trailing slash leaves is dropped, so "a/b/" and
// "a/b" give the same list.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const fs::path& part : path.lexically_normal())
        if (!part.empty() && part != ".")
            parts.push_back(part);
    return parts;
}

} // namespace

bool is_temporary_name(std::string_view name, std::string_view before, std::string_view after) {
    constexpr std::size_t kUuidSize = 36;
    // The exact length ensures that `before` and `after` cannot overlap and leaves exactly 36
    // characters between them.
    if (name.size() != before.size() + kUuidSize + after.size() || !name.starts_with(before) ||
        !name.ends_with(after))
        return false;
    const std::string_view uuid = name.substr(before.size(), kUuidSize);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const char c = uuid[i];
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        // Hyphens are required at the four listed places and lowercase hex digits elsewhere;
        // uppercase is refused.
        if (hyphen_place ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Collects the names first and deletes after the listing is closed, so removals cannot disturb the
// iteration. A missing directory counts as zero removed.
FileResult<std::size_t> remove_matching_files(const fs::path& dir,
                                              const std::function<bool(std::string_view name)>& ours,
                                              SymlinkPolicy links) {
    const int follow = links == SymlinkPolicy::Follow ? 0 : O_NOFOLLOW;
    UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | follow | O_CLOEXEC));
    if (!dir_fd) {
        if (errno == ENOENT)
            return std::size_t{0};
        return std::unexpected(FileError{FileError::Step::Inspect, system_error_text(errno)});
    }
    // The listing reads its own descriptor: closedir closes it, and removals go through `dir_fd`.
    UniqueFd listing_fd(::fcntl(dir_fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!listing_fd)
        return std::unexpected(FileError{FileError::Step::Inspect, system_error_text(errno)});
    // The stream takes over the descriptor only on success; after a failure listing_fd still
    // closes it.
    DIR* listing = ::fdopendir(listing_fd.get());
    if (!listing)
        return std::unexpected(FileError{FileError::Step::Inspect, system_error_text(errno)});
    (void)listing_fd.release();
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && ours(name))
            names.emplace_back(name);
        // readdir returns null both at the end and on an error, so errno must be zero before each
        // call; `ours` may have changed it.
        errno = 0;
    }
    const int listing_error = errno;
    ::closedir(listing);
    if (listing_error != 0)
        return std::unexpected(FileError{FileError::Step::Inspect, system_error_text(listing_error)});
    std::size_t removed = 0;
    for (const auto& name : names) {
        struct stat metadata {};
        // Links, directories and entries that have vanished are skipped, even when their names
        // match.
        if (::fstatat(dir_fd.get(), name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(metadata.st_mode))
            continue;
        // A file that cannot be removed is left out of the count and does not stop the rest.
        if (::unlinkat(dir_fd.get(), name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

// Compares whole components, so "/a/b" contains itself and "/a/b/c" but not "/a/bc". Links are not
// resolved, and an absolute path never matches a relative one.
bool is_within(const fs::path& root, const fs::path& candidate) {
    if (root.empty() || candidate.empty() || root.is_absolute() != candidate.is_absolute())
        return false;
    const std::vector<fs::path> r = components(root);
    const std::vector<fs::path> c = components(candidate);
    // The size test must come first, since std::equal reads r.size() elements from `c`.
    return r.size() <= c.size() && std::equal(r.begin(), r.end(), c.begin());
}

} // namespace core::files
