#include "content/history_commands.h"

#include "app/commands.h"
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

bool contains_lower(std::string_view text, std::string_view lower_query) {
    return core::text::to_lower(text).find(lower_query) != std::string::npos;
}

std::optional<SearchResult> search_record(const NativeSessionRecord& record, std::string_view lower_query) {
    for (const auto& message : record.messages) {
        if (contains_lower(message.text, lower_query))
            return SearchResult{&record, search_snippet(message.text, lower_query), message.role};
        for (const auto& part : message.parts) {
            if (contains_lower(part.text, lower_query))
                return SearchResult{&record, search_snippet(part.text, lower_query), part.kind};
        }
    }
    if (contains_lower(record.title, lower_query))
        return SearchResult{&record, record.title, "session"};
    return std::nullopt;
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
    const auto words = core::text::split_white_space(text);
    std::size_t hit = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (contains_lower(words[i], lower_query)) {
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

std::optional<std::string> search_query(std::string_view query) {
    std::string lower = core::text::to_lower(core::text::trim(query));
    const std::size_t characters = core::text::count_code_points(lower);
    if (characters < kMinQueryCharacters || characters > kMaxQueryCharacters)
        return std::nullopt;
    return lower;
}

std::vector<SearchResult> search_records(const std::vector<NativeSessionRecord>& records,
                                         std::string_view lower_query) {
    std::vector<SearchResult> results;
    for (const auto& record : records) {
        if (results.size() >= kMaxSearchResults)
            break;
        if (auto hit = search_record(record, lower_query))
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
