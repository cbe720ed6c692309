#pragma once

// Finding the agents' stored conversations: Claude project files of the workspace and Codex session files
// whose working directory is the workspace, read within fixed limits into records, kept for two seconds in
// a process-wide cache. History files are only read: regular files only, never through a link, never
// blocking, every read bounded.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "content/history_formats.h"
#include "core/async_mutex.h"
#include "core/result.h"
#include "core/runtime.h"

namespace content::native_sessions {

namespace fs = std::filesystem;

inline constexpr std::size_t kTitleCharacters = 72;

struct ScanLimits {
    std::chrono::steady_clock::duration cache_reuse = std::chrono::seconds(2);
    std::size_t claude_files = 50;
    std::size_t codex_candidates = 500;
    std::size_t codex_records = 50;
    std::uint64_t file_bytes = 33'554'432;     // larger files are skipped
    std::uint64_t provider_bytes = 67'108'864; // read per provider and scan
    std::size_t head_bytes = 131'072;
    std::size_t head_lines = 120;
    std::size_t records = 100;
    std::size_t parse_threads =
        std::clamp(std::thread::hardware_concurrency(), 1u, 8u); // files parsed at once
};

struct NativeSessionFile {
    std::uint64_t updated_at = 0; // milliseconds since the epoch
    fs::path path;
    std::uint64_t size = 0;
};

struct NativeSessionRecord {
    std::uint64_t updated_at = 0;
    std::string id;
    std::string title;
    std::string backend; // "claude" or "codex"
    std::size_t message_count = 0;
    std::vector<NativeMessage> messages;
};

using Records = std::shared_ptr<const std::vector<NativeSessionRecord>>;

// The records of the last successful scan and when it finished; the mutex is held for a whole scan.
struct NativeSessionCache {
    core::AsyncMutex mutex;
    Records records;                                     // guarded by `mutex`
    std::chrono::steady_clock::time_point finished_at{}; // guarded by `mutex`
};

// The process's one cache, created on first use.
NativeSessionCache& native_session_cache();

// What a scan needs from the application.
struct Context {
    core::Runtime& runtime;
    std::function<core::Result<fs::path>()> user_home; // $HOME, or "HOME is not set"
    NativeSessionCache& cache;
    ScanLimits limits = {};
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
};

// The user's home from $HOME: set, not empty and valid UTF-8, else "HOME is not set".
core::Result<fs::path> user_home_from_environment();

// Paths under the user's home.
struct Places {
    fs::path workspace;          // <app home>/workspace
    std::string workspace_text;  // the workspace as text, invalid UTF-8 replaced
    fs::path claude_project_dir; // <app home>/claude-home/projects/<mapped workspace>
    std::vector<fs::path> codex_roots;
};
Places places_for(const fs::path& user_home);

// The workspace text with every "/" and "." replaced by "-".
std::string mapped_workspace(std::string_view workspace_text);

std::uint64_t metadata_updated_at(const struct stat& metadata);
std::string title_from_text(std::string_view text);
// The session id and working directory of the first session line within the head's first `max_lines`.
struct CodexMeta {
    std::string id;
    std::string cwd;
};
std::optional<CodexMeta> codex_meta(std::string_view head, std::size_t max_lines = 120);

// A history file read without following a link and without blocking; anything but a regular file refused.
struct HistoryReadError {
    enum class Kind { Open, NotRegular, TooLarge, Read };
    Kind kind;
    std::string text; // the system's text for Open and Read

    // "not a regular file", "file is too large" or the system's text.
    std::string describe() const;
};
// At most `limit` bytes from the start of the file.
std::expected<std::string, HistoryReadError> read_head(const fs::path& path, std::size_t limit);
// The whole file, refused when it holds more than `limit` bytes; read into `buffer`'s memory.
std::expected<std::string, HistoryReadError> read_whole(const fs::path& path, std::uint64_t limit,
                                                        std::string buffer = {});
// read_head as text with invalid UTF-8 replaced; "open session metadata: {}" / "read session metadata: {}".
core::Result<std::string> read_file_prefix(const fs::path& path, std::size_t limit);

// Blocking steps (run them on the blocking pool).
std::vector<NativeSessionFile> find_codex_session_files(const Places& places, const ScanLimits& limits);
std::vector<NativeSessionRecord> scan_records(const Places& places, const ScanLimits& limits);

// The Codex candidates, newest first, or "HOME is not set".
core::Task<core::Result<std::vector<NativeSessionFile>>> codex_session_files(const Context& context);
// The records newest first, from the cache when it is fresh enough, else from a new scan.
core::Task<core::Result<Records>> collect_native_session_records(const Context& context);

} // namespace content::native_sessions
