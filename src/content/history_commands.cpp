#include "content/history_commands.h"

#include <array>

#include "app/commands.h"
#include "content/lower_case.h"
#include "core/text.h"

namespace content::native_sessions {

namespace {

using core::json::OrderedJson;

constexpr std::size_t kSnippetWordsBefore = 7;
constexpr std::size_t kSnippetWords = 28;

bool valid_session_id(std::string_view id) {
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Code points whose lower case holds an ASCII character (in UTF-8), found once by asking
// lower_case.
const std::vector<std::string>& lowering_to_ascii() {
    static const std::vector<std::string> found = [] {
        std::vector<std::string> out;
        for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF)
                continue;
            std::string encoded;
            core::text::append_utf8(encoded, cp);
            const std::string lower = lower_case(encoded);
            if (std::ranges::any_of(lower, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
                out.push_back(std::move(encoded));
        }
        return out;
    }();
    return found;
}

// Whether lower_case(text) contains the lower-cased query. An ASCII query is first searched in
// place, ignoring ASCII case: lower-casing maps a run of ASCII bytes to a run of ASCII bytes, so a match
// there is a match after lower-casing. Without a match, only a code point that lower-cases to ASCII can give
// one, since every other code point becomes bytes of 0x80 and above.
class LowerMatcher {
  public:
    explicit LowerMatcher(std::string_view lower_query)
        : m_query(lower_query),
          m_ascii(
              std::ranges::all_of(lower_query, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        m_shift.fill(m_query.size());
        for (std::size_t i = 0; i + 1 < m_query.size(); ++i)
            m_shift[static_cast<unsigned char>(m_query[i])] = m_query.size() - 1 - i;
    }

    bool contains(std::string_view text) const {
        if (m_ascii && find_ascii(text))
            return true;
        if (m_ascii && std::ranges::none_of(lowering_to_ascii(), [text](const std::string& cp) {
                return text.find(cp) != std::string_view::npos;
            }))
            return false;
        return lower_case(text).find(m_query) != std::string::npos;
    }

  private:
    // Horspool's search with ASCII letters folded; the query is lower case.
    bool find_ascii(std::string_view text) const {
        const std::size_t n = m_query.size();
        for (std::size_t i = 0; i + n <= text.size();) {
            std::size_t j = n;
            while (j > 0 && ascii_lower(text[i + j - 1]) == m_query[j - 1])
                --j;
            if (j == 0)
                return true;
            i += m_shift[static_cast<unsigned char>(ascii_lower(text[i + n - 1]))];
        }
        return false;
    }

    std::string_view m_query;
    bool m_ascii;
    std::array<std::size_t, 256> m_shift{};
};

std::string snippet_around(std::string_view text, const LowerMatcher& matcher);

std::optional<SearchResult> search_record(const NativeSessionRecord& record, const LowerMatcher& matcher) {
    for (const auto& message : record.messages) {
        if (matcher.contains(message.text))
            return SearchResult{&record, snippet_around(message.text, matcher), message.role};
        for (const auto& part : message.parts) {
            if (matcher.contains(part.text))
                return SearchResult{&record, snippet_around(part.text, matcher), part.kind};
        }
    }
    if (matcher.contains(record.title))
        return SearchResult{&record, record.title, "session"};
    return std::nullopt;
}

std::string snippet_around(std::string_view text, const LowerMatcher& matcher) {
    const auto words = core::text::split_white_space(text);
    std::size_t hit = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (matcher.contains(words[i])) {
            hit = i;
            break;
        }
    }
    const std::size_t start = hit > kSnippetWordsBefore ? hit - kSnippetWordsBefore : 0;
    const std::size_t end = std::min(words.size(), start + kSnippetWords);
    std::string snippet;
    if (hit > kSnippetWordsBefore)
        snippet = "\u2026";
    for (std::size_t i = start; i < end; ++i) {
        if (i > start)
            snippet.push_back(' ');
        snippet.append(words[i]);
    }
    if (start + kSnippetWords < words.size())
        snippet.append("\u2026");
    return snippet;
}

// Blocking: the Codex candidates whose head names this session in the workspace.
core::Result<std::vector<NativeMessage>> load_codex(const Places& places,
                                                    const std::vector<NativeSessionFile>& files,
                                                    const ScanLimits& limits, const std::string& id) {
    for (const auto& file : files) {
        if (file.size > limits.file_bytes)
            continue;
        auto head = read_file_prefix(file.path, limits.head_bytes);
        if (!head)
            continue;
        auto meta = codex_meta(*head, limits.head_lines);
        if (!meta || meta->id != id || meta->cwd != places.workspace_text)
            continue;
        auto text = read_whole(file.path, limits.file_bytes);
        if (!text)
            return core::fail("read Codex session: " + text.error().describe());
        if (!core::text::is_valid_utf8(*text))
            return core::fail("read Codex session: file is not valid UTF-8");
        return parse_codex_messages(*text);
    }
    return core::fail("Codex session not found");
}

core::Result<std::vector<NativeMessage>> load_claude(const fs::path& file, std::uint64_t limit) {
    auto text = read_whole(file, limit);
    if (!text)
        return core::fail("read Claude session: " + text.error().describe());
    if (!core::text::is_valid_utf8(*text))
        return core::fail("read Claude session: file is not valid UTF-8");
    return parse_claude_messages(*text);
}

Context context_of(app::AppContext& app) {
    return Context{
        .runtime = app.runtime, .user_home = user_home_from_environment, .cache = native_session_cache()};
}

} // namespace

OrderedJson summary_json(const NativeSessionRecord& record) {
    return OrderedJson{{"id", record.id},
                       {"title", record.title},
                       {"backend", record.backend},
                       {"updatedAt", record.updated_at},
                       {"messageCount", record.message_count}};
}

OrderedJson search_result_json(const SearchResult& result) {
    OrderedJson out = summary_json(*result.record);
    out["snippet"] = result.snippet;
    out["role"] = result.role;
    return out;
}

std::string search_snippet(std::string_view text, std::string_view lower_query) {
    return snippet_around(text, LowerMatcher(lower_query));
}

std::optional<std::string> search_query(std::string_view query) {
    std::string lower = lower_case(core::text::trim(query));
    const std::size_t characters = core::text::count_code_points(lower);
    if (characters < kMinQueryCharacters || characters > kMaxQueryCharacters)
        return std::nullopt;
    return lower;
}

std::vector<SearchResult> search_records(const std::vector<NativeSessionRecord>& records,
                                         std::string_view lower_query) {
    const LowerMatcher matcher(lower_query);
    std::vector<SearchResult> results;
    for (const auto& record : records) {
        if (results.size() >= kMaxSearchResults)
            break;
        if (auto hit = search_record(record, matcher))
            results.push_back(std::move(*hit));
    }
    return results;
}

core::Task<core::Result<std::vector<NativeMessage>>>
load_native_session(const Context& context, std::string backend, std::string id, LoadLimits limits) {
    if (!valid_session_id(id))
        co_return core::fail("invalid session id");
    if (backend == "claude") {
        CO_TRY(fs::path home, context.user_home());
        auto load = [file = places_for(home).claude_project_dir / (id + ".jsonl"), limits] {
            return load_claude(file, limits.claude_bytes);
        };
        co_return co_await core::run_blocking(context.runtime, std::move(load));
    }
    if (backend == "codex") {
        CO_TRY(fs::path home, context.user_home());
        CO_TRY(auto files, co_await codex_session_files(context));
        auto load = [places = places_for(home), files = std::move(files), limits = context.limits,
                     id = std::move(id)] { return load_codex(places, files, limits, id); };
        co_return co_await core::run_blocking(context.runtime, std::move(load));
    }
    co_return core::fail("unknown session backend");
}

core::Result<void> register_history_commands(app::CommandRegistry& registry) {
    TRY_VOID(registry.add_task("list_native_sessions",
                               [](app::AppContext& app, app::CommandArgs) -> core::Task<app::CommandResult> {
                                   const Context context = context_of(app);
                                   CO_TRY(Records records, co_await collect_native_session_records(context));
                                   OrderedJson list = OrderedJson::array();
                                   for (const auto& record : *records)
                                       list.push_back(summary_json(record));
                                   co_return list;
                               }));

    TRY_VOID(
        registry.add_task("search_native_sessions",
                          [](app::AppContext& app, app::CommandArgs args) -> core::Task<app::CommandResult> {
                              CO_TRY(std::string query, args.text("query"));
                              auto lower = search_query(query);
                              if (!lower)
                                  co_return OrderedJson::array();
                              const Context context = context_of(app);
                              CO_TRY(Records records, co_await collect_native_session_records(context));
                              auto search = [records, lower = std::move(*lower)] {
                                  OrderedJson list = OrderedJson::array();
                                  for (const auto& result : search_records(*records, lower))
                                      list.push_back(search_result_json(result));
                                  return list;
                              };
                              co_return co_await core::run_blocking(app.runtime, std::move(search));
                          }));

    TRY_VOID(registry.add_task(
        "load_native_session",
        [](app::AppContext& app, app::CommandArgs args) -> core::Task<app::CommandResult> {
            CO_TRY(std::string backend, args.text("backend"));
            CO_TRY(std::string id, args.text("id"));
            const Context context = context_of(app);
            CO_TRY(auto messages, co_await load_native_session(context, std::move(backend), std::move(id)));
            co_return to_json(messages);
        }));
    return {};
}

} // namespace content::native_sessions
