/*
 * Lists, searches and reopens saved agent conversations. Listing and searching both start from the
 * collected records: listing reads the sessions and keeps those with content, while searching runs
 * a lower-cased query through a matcher and a byte filter, so that files without a possible hit
 * stay unread. Each hit points to its record, so the records must live until the results are JSON.
 * Reopening goes another way, from an id to one file, which is parsed into messages. The reading
 * and matching here run in blocking jobs, off the coroutine.
 */
#include "content/history_commands.h"

#include <atomic>
#include <mutex>

#include "app/commands.h"
#include "content/history_search.h"
#include "content/lower_case.h"
#include "core/text.h"

namespace content::native_sessions {

namespace {

using core::json::OrderedJson;

// Counting from 0, a hit at word 20 of 100 gives words 13 to 40: seven before it, the hit, and
// twenty after.
constexpr std::size_t kSnippetWordsBefore = 7;
constexpr std::size_t kSnippetWords = 28;

// Slashes and dots are refused because the Claude branch joins the id into a file name, and an id
// such as `../x` must not lead out of the project directory.
bool valid_session_id(std::string_view id) {
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

// Whether lower_case(text) contains the lower-cased query. An ASCII query is first searched in
// place, ignoring ASCII case: lower-casing maps a run of ASCII bytes to a run of ASCII bytes, so a match
// there is a match after lower-casing. Without a match, only a code point that lower-cases to ASCII can give
// one, since every other code point becomes bytes of 0x80 and above.
class LowerMatcher {
  public:
    // Keeps a view of the query, which must outlive the matcher and already be lower-cased: the
    // searched text is folded here, the query is not.
    explicit LowerMatcher(std::string_view lower_query)
        : m_query(lower_query), m_ascii(std::ranges::all_of(lower_query, [](char c) {
              return static_cast<unsigned char>(c) < 0x80;
          })) {}

    bool contains(std::string_view text) const {
        if (m_ascii && find_ascii_folded(text, m_query) != std::string_view::npos)
            return true;
        if (m_ascii && std::ranges::none_of(lowering_to_ascii(), [text](const std::string& cp) {
                return text.find(cp) != std::string_view::npos;
            }))
            return false;
        return lower_case(text).find(m_query) != std::string::npos;
    }

    // Where the first match begins when it is found in place, ignoring ASCII case; npos when it is not.
    std::size_t first_in_place(std::string_view text) const {
        if (!m_ascii)
            return std::string_view::npos;
        // For a two-byte query found at 10, the test below looks at the first 11 bytes, one short
        // of this match's end, so whatever it finds must end earlier.
        const std::size_t at = find_ascii_folded(text, m_query);
        // A match only lower-casing reveals may end before it.
        if (at == std::string_view::npos || contains(text.substr(0, at + m_query.size() - 1)))
            return std::string_view::npos;
        return at;
    }

  private:
    std::string_view m_query;
    bool m_ascii;
};

std::string snippet_around(std::string_view text, const LowerMatcher& matcher);

// Messages are tried in order, each one's text before its parts, and the title last, so the
// snippet and role come from the earliest place that matches. The result points at `record` and
// doesn't own it.
std::optional<SearchResult> search_content(const NativeSessionRecord& record,
                                           const NativeSessionContent& content, const LowerMatcher& matcher) {
    for (const auto& message : content.messages) {
        if (matcher.contains(message.text))
            return SearchResult{&record, snippet_around(message.text, matcher), message.role};
        for (const auto& part : message.parts) {
            if (matcher.contains(part.text))
                return SearchResult{&record, snippet_around(part.text, matcher), part.kind};
        }
    }
    if (matcher.contains(content.title))
        return SearchResult{&record, content.title, "session"};
    return std::nullopt;
}

// The record's hit; its file is read only when its bytes leave a hit possible.
std::optional<SearchResult> search_record(const NativeSessionRecord& record, const LowerMatcher& matcher,
                                          const FileFilter& filter, std::string& buffer,
                                          std::string& lowered) {
    if (!record.session)
        return std::nullopt;
    const NativeSession& session = *record.session;
    // The filter is asked only about a session not read yet; once one is parsed, matching its
    // content directly is exact. Content may still be null after reading, which counts as no hit.
    if (!session.is_read() && !filter.may_hold(session.path(), session.file_bytes(), buffer, lowered))
        return std::nullopt;
    const NativeSessionContent* content = session.content();
    if (content == nullptr)
        return std::nullopt;
    return search_content(record, *content, matcher);
}

std::string snippet_around(std::string_view text, const LowerMatcher& matcher) {
    const auto words = core::text::split_white_space(text);
    // The words are views into `text`, so the pointer difference is each one's byte offset.
    auto offset = [&](std::string_view word) { return static_cast<std::size_t>(word.data() - text.data()); };
    std::size_t hit = 0;
    // The hit is the last word that starts at or before the match. With words starting at 0, 4 and
    // 10 and a match at 6, it is word 1.
    if (const std::size_t at = matcher.first_in_place(text); at != std::string_view::npos) {
        while (hit + 1 < words.size() && offset(words[hit + 1]) <= at)
            ++hit;
    } else {
        // The words where the first match ends and where it begins, a phrase's too: holding a match only
        // grows with the text, so each is found by halving. First the least word up to whose end the text
        // holds one, then the last word from whose start on that much text still holds it.
        std::size_t last = 0;
        // Take five words, counted from 0, and a phrase across words 2 and 3. This loop tests the
        // ends of words 2, 4 and 3 and settles on 3 as the last word needed.
        for (std::size_t low = 0, high = words.size(); low < high;) {
            const std::size_t middle = low + (high - low) / 2;
            if (matcher.contains(text.substr(0, offset(words[middle]) + words[middle].size())))
                high = last = middle;
            else
                low = middle + 1;
        }
        const std::size_t match_end = words.empty() ? 0 : offset(words[last]) + words[last].size();
        // The same example goes on with `hit` 0 and `past` 4: from word 2 the phrase is still
        // there, from word 3 it isn't, so `hit` ends at 2. While the loop runs, the text from
        // `hit` on holds the match and the text from `past` on doesn't.
        for (std::size_t past = last + 1; past - hit > 1;) {
            const std::size_t middle = hit + (past - hit) / 2;
            const std::size_t from = offset(words[middle]);
            (matcher.contains(text.substr(from, match_end - from)) ? hit : past) = middle;
        }
    }
    // The subtraction is unsigned, so a hit at word 7 or earlier starts the window at 0 rather
    // than wrapping round.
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
    // The first file whose head matches both the id and the working directory decides: failing to
    // read it fails the load, and later files aren't tried. Files that are too large, unreadable
    // or without usable metadata at the head are passed over.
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
    const NativeSessionContent* content = record.content();
    return OrderedJson{{"id", record.id},
                       {"title", content ? content->title : std::string()},
                       {"backend", record.backend},
                       {"updatedAt", record.updated_at},
                       {"messageCount", content ? content->messages.size() : 0}};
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

// Length is counted in code points after trimming and lower-casing, so `é`, two bytes long, is one
// character and too short.
std::optional<std::string> search_query(std::string_view query) {
    std::string lower = lower_case(core::text::trim(query));
    const std::size_t characters = core::text::count_code_points(lower);
    if (characters < kMinQueryCharacters || characters > kMaxQueryCharacters)
        return std::nullopt;
    return lower;
}

std::vector<SearchResult> search_records(const std::vector<NativeSessionRecord>& records,
                                         std::string_view lower_query, std::size_t threads) {
    const LowerMatcher matcher(lower_query);
    const FileFilter filter(lower_query);
    // Records are searched on several threads; once the records up to the last result needed are all done,
    // the rest are left.
    std::vector<std::optional<SearchResult>> hits(records.size());
    std::vector<char> done(records.size(), 0);
    // Guards `hits`, `done` and the two counters while the workers run; `enough` is atomic because
    // it is also read outside the lock.
    std::mutex mutex;
    std::size_t done_before = 0; // records [0, done_before) are done
    std::size_t hits_before = 0;
    std::atomic<bool> enough = false;
    on_threads(records.size(), threads, [&] {
        // Each worker made here gets its own pair of buffers, reused from record to record; the
        // shared pointers let copies of a worker keep the same pair.
        return [&, buffer = std::make_shared<PooledBuffer>(),
                lowered = std::make_shared<PooledBuffer>()](std::size_t i) {
            // A stale false only costs one more search, since the results are cut to the maximum
            // afterwards.
            if (enough.load(std::memory_order_relaxed))
                return;
            auto hit = search_record(records[i], matcher, filter, buffer->get(), lowered->get());
            std::lock_guard lock(mutex);
            hits[i] = std::move(hit);
            done[i] = 1;
            // Threads finish out of order, so only an unbroken run from the start counts. If
            // records 0 and 2 are done, `done_before` waits at 1 and moves to 3 once record 1 is
            // done. Counting loose hits instead could stop the search before an earlier record was
            // tried, and the results would vary with timing.
            for (; done_before < records.size() && done[done_before]; ++done_before)
                hits_before += hits[done_before] ? 1 : 0;
            if (hits_before >= kMaxSearchResults)
                enough = true;
        };
    });
    std::vector<SearchResult> results;
    for (auto& hit : hits) {
        if (results.size() >= kMaxSearchResults)
            break;
        if (hit)
            results.push_back(std::move(*hit));
    }
    return results;
}

// A Claude id names its file directly, while a Codex id has to be looked for in the heads of the
// candidate files. `limits` applies to the Claude read alone; the Codex branch takes its limits
// from the context.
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
                                   auto list = [records] {
                                       read_sessions(*records, history_threads());
                                       OrderedJson out = OrderedJson::array();
                                       for (const auto& record : *records) {
                                           // Sessions that gave no content when read are left out
                                           // rather than listed with an empty title.
                                           if (record.content() != nullptr)
                                               out.push_back(summary_json(record));
                                       }
                                       return out;
                                   };
                                   co_return co_await core::run_blocking(app.runtime, std::move(list));
                               }));

    TRY_VOID(
        registry.add_task("search_native_sessions",
                          [](app::AppContext& app, app::CommandArgs args) -> core::Task<app::CommandResult> {
                              CO_TRY(std::string query, args.text("query"));
                              auto lower = search_query(query);
                              // A query out of range answers with an empty list, not an error,
                              // before the records are collected.
                              if (!lower)
                                  co_return OrderedJson::array();
                              const Context context = context_of(app);
                              CO_TRY(Records records, co_await collect_native_session_records(context));
                              auto search = [records, lower = std::move(*lower)] {
                                  OrderedJson list = OrderedJson::array();
                                  // The results become JSON inside the job, while the captured
                                  // `records` they point into is still held.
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
