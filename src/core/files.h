#pragma once

#include <cerrno>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.h"

namespace core::files {

namespace fs = std::filesystem;

// The one format for system error texts: the error's description followed by " (os error N)", for example
// "No such file or directory (os error 2)". The description does not depend on the locale.
std::string system_error_text(int errnum);
// Errors of the system or generic category as above; others by their own message.
std::string system_error_text(const std::error_code& error);
// "{step}: {error text}", for example "rename the work folder: Permission denied (os error 13)".
std::string step_error(std::string_view step, int errnum = errno);

// A failed file step and the system error text. Callers turn the step into their own message
// ("create {path}: {error}", "secure {path}: {error}", ...).
struct FileError {
    enum class Step {
        Create,       // creating a directory (or its parents)
        Inspect,      // opening or examining an existing entry
        NotDirectory, // a symbolic link (when refused) or another kind of entry stands at the directory's
                      // path
        Secure,       // setting the mode
        Write,        // creating, writing or flushing the temporary file
        Activate,     // renaming the temporary file over the target
    };
    Step step;
    std::string text; // empty for NotDirectory

    bool operator==(const FileError&) const = default;
};

template <typename T = void> using FileResult = std::expected<T, FileError>;

enum class SymlinkPolicy { Refuse, Follow };

// Creates the directory with its missing parents (mode 0777 less the creation mask) and sets the directory
// itself to mode 0700; parents are left as they are. With SymlinkPolicy::Refuse a symbolic link at `dir` is
// refused (NotDirectory) and nothing behind it is touched.
FileResult<> ensure_private_dir(const fs::path& dir, SymlinkPolicy links = SymlinkPolicy::Refuse);

enum class Durability {
    Flush,   // fsync the file before the rename (user data: documents, configuration, automations)
    NoFlush, // files that are rebuilt anyway
};

struct WriteOptions {
    Durability durability = Durability::Flush;
    // Name of the temporary file in the target's directory, given the target's file name and a fresh random
    // lower-case UUID; default ".{name}.{uuid}.tmp".
    std::function<std::string(std::string_view target_name, std::string_view uuid)> temp_name;
};

// Atomically replaces `target` with `content`: a fresh temporary file beside it, created with
// O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC and mode 0600 (set again with fchmod, whatever the creation mask),
// written, flushed when asked, then renamed over `target` (a symbolic link at `target` is replaced, not
// followed). The temporary file is removed on every failure. The directory must exist.
FileResult<> write_private_atomic(const fs::path& target, std::string_view content,
                                  const WriteOptions& options = {});
// As above, the content being `pieces` one after another, written without joining them first.
FileResult<> write_private_atomic(const fs::path& target, std::span<const std::string_view> pieces,
                                  const WriteOptions& options = {});

// Whether `name` is `before`, a fresh UUID as write_private_atomic puts in a temporary file's name
// (lower-case hexadecimal, hyphenated 8-4-4-4-12), then `after`.
bool is_temporary_name(std::string_view name, std::string_view before, std::string_view after);

// Removes the regular files directly in `dir` whose names `ours` accepts (the leftovers of atomic writes that
// a crash or a cut-short quit left behind). An entry that is a link or anything but a regular file is never
// removed, and nothing else is touched; `dir` itself, when a link, is followed only with
// SymlinkPolicy::Follow. A missing directory removes nothing. Returns the number of files removed.
FileResult<std::size_t> remove_matching_files(const fs::path& dir,
                                              const std::function<bool(std::string_view name)>& ours,
                                              SymlinkPolicy links = SymlinkPolicy::Refuse);

struct ReadError {
    enum class Kind {
        NotFound,   // nothing at the path (or a parent is not a directory)
        Inspect,    // the path could not be opened or examined
        NotRegular, // a symbolic link, directory or any other kind of entry
        TooLarge,   // more than `limit` bytes
        Read,       // reading failed
    };
    Kind kind;
    std::string text; // system error text for Inspect and Read; empty otherwise

    bool operator==(const ReadError&) const = default;
};

// Reads a regular file of at most `limit` bytes: opens with O_RDONLY|O_NOFOLLOW|O_NONBLOCK|O_CLOEXEC (a final
// symbolic link is refused, a FIFO never blocks), requires a regular file (fstat), refuses a size above
// `limit` before reading, and reads at most limit + 1 bytes, so a file that grows meanwhile is still refused.
std::expected<std::string, ReadError> read_regular_file(const fs::path& path, std::size_t limit);

// True when `candidate` equals `root` or lies below it, compared by whole path components after lexical
// normalisation ("." and ".." resolved, a trailing separator ignored); "/" contains every absolute path.
// Links are not resolved: canonicalise both first where they matter. An absolute and a relative path never
// match.
bool is_within(const fs::path& root, const fs::path& candidate);

} // namespace core::files
