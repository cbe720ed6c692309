#pragma once

// The page's history commands: list_native_sessions, search_native_sessions, load_native_session.

#include <string>
#include <string_view>
#include <vector>

#include "content/history_scan.h"
#include "core/json.h"
#include "core/result.h"

namespace app {
class CommandRegistry;
} // namespace app

namespace content::native_sessions {

inline constexpr std::size_t kMaxSearchResults = 12;
inline constexpr std::size_t kMinQueryCharacters = 2;
inline constexpr std::size_t kMaxQueryCharacters = 200;
// Reopening a Claude conversation reads at most this much.
inline constexpr std::uint64_t kMaxReopenBytes = 67'108'864;

struct SearchResult {
    const NativeSessionRecord* record;
    std::string snippet;
    std::string role; // "user", "assistant", "thinking", "tool" or "session"
};

core::json::OrderedJson summary_json(const NativeSessionRecord& record);
core::json::OrderedJson search_result_json(const SearchResult& result);

// Words around the first word that contains `lower_query` (already lower-cased).
std::string search_snippet(std::string_view text, std::string_view lower_query);
// The hits among `records`, at most 12, searched on up to `threads` threads; sessions not read yet are read
// only when their files' bytes leave a hit possible.
std::vector<SearchResult> search_records(const std::vector<NativeSessionRecord>& records,
                                         std::string_view lower_query,
                                         std::size_t threads = history_threads());
// The trimmed, lower-cased query, or nothing when it is outside 2 to 200 characters.
std::optional<std::string> search_query(std::string_view query);

struct LoadLimits {
    std::uint64_t claude_bytes = kMaxReopenBytes;
};

core::Task<core::Result<std::vector<NativeMessage>>>
load_native_session(const Context& context, std::string backend, std::string id, LoadLimits limits = {});

core::Result<void> register_history_commands(app::CommandRegistry& registry);

} // namespace content::native_sessions
