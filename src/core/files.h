#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace core::files {

namespace fs = std::filesystem;

// The one format for system error texts: strerror text followed by " (os error N)".
std::string system_error_text(int errnum);
std::string system_error_text(const std::error_code& error);

enum class SymlinkPolicy { Refuse, Follow };

// Creates the directory with its missing parents and sets mode 0700. A symbolic link at `dir` is refused
// (SymlinkPolicy::Refuse) with an error text; a non-directory is refused.
Result<void> ensure_private_dir(const fs::path& dir, SymlinkPolicy links = SymlinkPolicy::Refuse);

enum class Durability { Flush, NoFlush };

// Writes `content` to a fresh temporary file beside `target` (O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, mode 0600,
// random name), fsyncs it when asked, renames it over `target`; the temporary file is removed on every failure.
Result<void> write_private_atomic(const fs::path& target, std::string_view content,
                                  Durability durability = Durability::Flush);

struct ReadError {
    enum class Kind { NotFound, NotRegular, TooLarge, Io };
    Kind kind;
    std::string text; // system error text for NotFound and Io
};

// Opens with O_NOFOLLOW|O_NONBLOCK|O_CLOEXEC, requires a regular file (fstat), reads at most limit + 1 bytes.
std::expected<std::string, ReadError> read_regular_file(const fs::path& path, std::size_t limit);

// True when `candidate` equals `root` or lies below it, compared by whole path components (both taken as given;
// canonicalise first where links matter).
bool is_within(const fs::path& root, const fs::path& candidate);

} // namespace core::files
