#pragma once

// Finding the agents' stored conversations: Claude project files of the workspace and Codex session files
// whose working directory is the workspace, checked within fixed limits into records, kept for two seconds in
// a process-wide cache. History files are only read: regular files only, never through a link, never
// blocking, every read bounded.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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
inline constexpr std::string_view kUntitled = "Untitled conversation";
inline constexpr std::string_view kClaudeFallbackTitle = "Claude conversation";
inline constexpr std::string_view kCodexFallbackTitle = "Codex conversation";

// The parallelism of scans and searches: the cores the process may use, at most 8.
inline std::size_t history_threads() {
    return std::clamp<std::size_t>(core::usable_cores(), 1, 8);
}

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
    std::size_t parse_threads = history_threads(); // files read at once
};

struct NativeSessionFile {
    std::uint64_t updated_at = 0; // milliseconds since the epoch
    fs::path path;
    std::uint64_t size = 0;
};

// A conversation's title and its messages (bounded as the line formats bound them).
struct NativeSessionContent {
    std::string title;
    std::vector<NativeMessage> messages;
};

// Where a record's title and messages come from. A scan only checks that a file reads as a conversation and
// keeps its place; the file is read again and parsed when its messages are first needed, and the result kept.
// A file that changed in between is taken as it then is. Safe to use from several threads.
class NativeSession {
  public:
    NativeSession(fs::path path, HistoryFormat format, std::uint64_t file_bytes);
    // A conversation already read.
    explicit NativeSession(NativeSessionContent content);

    // The title and messages, read on first use; nothing when the file no longer gives a conversation.
    const NativeSessionContent* content() const;
    // Whether content() has been asked for already (and so does not read).
    bool is_read() const;
    // The file it is read from (empty for a conversation given already) and the most read of it.
    const fs::path& path() const { return m_path; }
    std::uint64_t file_bytes() const { return m_file_bytes; }

  private:
    fs::path m_path;
    HistoryFormat m_format = HistoryFormat::Claude;
    std::uint64_t m_file_bytes = 0;
    mutable std::once_flag m_once;
    mutable std::atomic<bool> m_read = false;
    mutable std::optional<NativeSessionContent> m_content; // set once, under m_once
};

struct NativeSessionRecord {
    std::uint64_t updated_at = 0;
    std::string id;
    std::string backend; // "claude" or "codex"
    std::shared_ptr<const NativeSession> session;

    // The session's title and messages, read when they have not been yet; nothing when its file no longer
    // gives a conversation.
    const NativeSessionContent* content() const { return session ? session->content() : nullptr; }
};

// A record whose messages are known already.
NativeSessionRecord record_with_messages(std::uint64_t updated_at, std::string id, std::string title,
                                         std::string backend, std::vector<NativeMessage> messages);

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

// The bytes read_in_blocks reads at a time.
inline constexpr std::size_t kReadBlockBytes = 256 * 1024;

// Reads a history file (as read_whole does: no link, regular files only, at most `limit` bytes) in blocks
// into `buffer`. `take(bytes, last)` gets the bytes it kept last time followed by the next block, and returns
// how many of the last of them to keep for the next call, or nothing to stop reading.
std::expected<void, HistoryReadError>
read_in_blocks(const fs::path& path, std::uint64_t limit, std::string& buffer,
               const std::function<std::optional<std::size_t>(std::string_view bytes, bool last)>& take);

// A read buffer for one thread's work, from a few kept between scans and searches so that their memory is not
// mapped anew each time; given back when the work ends.
class PooledBuffer {
  public:
    PooledBuffer();
    PooledBuffer(const PooledBuffer&) = delete;
    PooledBuffer& operator=(const PooledBuffer&) = delete;
    ~PooledBuffer();
    std::string& get() { return m_buffer; }

  private:
    std::string m_buffer;
};

// Calls `work(i)` for each i below `count` on up to `threads` threads; `make_work()` makes a thread's work.
template <typename MakeWork> void on_threads(std::size_t count, std::size_t threads, MakeWork make_work) {
    std::atomic<std::size_t> next = 0;
    const auto run = [&] {
        auto work = make_work();
        for (std::size_t i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < std::min(threads, count); ++t)
        helpers.emplace_back(run);
    run();
}

// Reads the sessions of `records` that have not been read yet, on up to `threads` threads.
void read_sessions(const std::vector<NativeSessionRecord>& records, std::size_t threads);

// Blocking steps (run them on the blocking pool).
std::vector<NativeSessionFile> find_codex_session_files(const Places& places, const ScanLimits& limits);
std::vector<NativeSessionRecord> scan_records(const Places& places, const ScanLimits& limits);

// The Codex candidates, newest first, or "HOME is not set".
core::Task<core::Result<std::vector<NativeSessionFile>>> codex_session_files(const Context& context);
// The records newest first, from the cache when it is fresh enough, else from a new scan.
core::Task<core::Result<Records>> collect_native_session_records(const Context& context);

} // namespace content::native_sessions
