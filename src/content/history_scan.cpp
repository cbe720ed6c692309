/*
 * Turns the Claude and Codex conversation files on disk into records, newest first, and parses a
 * file's messages only when they are asked for. A scan lists and sorts files by their metadata,
 * cuts the list by count and size, then opens the remaining files to check that they are UTF-8 and
 * give a message; a Codex file must also name the workspace in its head. NativeSession later reads
 * and parses its file once and keeps the result. Opening goes through open_regular, so links and
 * special files are refused there and not while listing. The coroutines at the end move the
 * blocking work to the runtime.
 */
#include "content/history_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

#include "agents/harness.h"
#include "app/companions.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace content::native_sessions {

namespace {

using core::files::system_error_text;

// Uses lstat, so a link is described by its own time and size and not by its target's. Nothing is
// opened here: a link, or a directory with a matching name, can still become an entry and is
// refused later by open_regular.
std::optional<NativeSessionFile> session_file(const fs::path& path) {
    struct stat metadata {};
    if (::lstat(path.c_str(), &metadata) != 0)
        return std::nullopt;
    return NativeSessionFile{.updated_at = metadata_updated_at(metadata),
                             .path = path,
                             .size = static_cast<std::uint64_t>(metadata.st_size)};
}

bool has_history_extension(const fs::path& path) {
    return path.extension() == ".jsonl";
}

// Files with equal times keep the order in which they were found, as the sort is stable.
void sort_newest_first(std::vector<NativeSessionFile>& files) {
    std::ranges::stable_sort(files, [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
}

// The fallback serves only a conversation without any user message. A first user message that is
// blank still decides the title, and title_from_text then gives kUntitled.
std::string first_user_title(const std::vector<NativeMessage>& messages, std::string_view fallback) {
    for (const auto& message : messages) {
        if (message.role == "user")
            return title_from_text(message.text);
    }
    return std::string(fallback);
}

// Files of the Claude project directory, not descending.
std::vector<NativeSessionFile> claude_files(const fs::path& dir) {
    std::vector<NativeSessionFile> files;
    std::error_code error;
    fs::directory_iterator it(dir, error);
    // A missing or unreadable directory sets the error at once and gives an empty list. An error
    // while advancing ends the walk but keeps the files found so far.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        if (!has_history_extension(it->path()))
            continue;
        if (auto file = session_file(it->path()))
            files.push_back(std::move(*file));
    }
    return files;
}

// Read buffers kept between scans and searches, so that their memory is not mapped anew each time.
class BufferPool {
  public:
    std::string take() {
        std::lock_guard lock(m_mutex);
        if (m_free.empty())
            return {};
        std::string buffer = std::move(m_free.back());
        m_free.pop_back();
        return buffer;
    }
    void give_back(std::string buffer) {
        // A buffer grows with the longest line it had to hold, so one above four blocks (1 MiB) is
        // freed instead of kept. With at most 16 kept, the pool holds no more than 16 MiB.
        if (buffer.capacity() > 4 * kReadBlockBytes)
            return;
        std::lock_guard lock(m_mutex);
        if (m_free.size() < 16)
            m_free.push_back(std::move(buffer));
    }

  private:
    std::mutex m_mutex;
    std::vector<std::string> m_free;
};

BufferPool& buffer_pool() {
    static BufferPool pool;
    return pool;
}

// The length of `bytes` without a multi-byte sequence cut off at its end.
std::size_t complete_prefix(std::string_view bytes) {
    // Walks back over at most three continuation bytes to the lead byte of the last character. For
    // "a" followed by E2 82, the lead byte E2 is found at back = 2 but needs 3 bytes, so 3 - 2 = 1
    // is returned and the two bytes wait for the next block. Three continuation bytes in a row end
    // either a whole four-byte character or invalid text, so the full length is returned and the
    // UTF-8 check decides.
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, n); ++back) {
        const auto c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        const std::size_t needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return needed > back ? n - back : n;
    }
    return n;
}

// Whether the file is UTF-8 text that gives at least one message: every byte is checked, and lines are
// parsed until the first one that gives a message.
bool gives_conversation(const fs::path& path, std::uint64_t limit, HistoryFormat format,
                        std::string& buffer) {
    bool found = false;
    bool valid = true;
    std::size_t checked = 0;  // leading kept bytes already checked as UTF-8
    std::size_t searched = 0; // leading kept bytes known to hold no line feed
    const auto take = [&](std::string_view bytes, bool last) -> std::optional<std::size_t> {
        // At the end of the file nothing more can complete a cut-off character, so the whole rest
        // is checked and a cut-off one makes the file invalid.
        const std::size_t complete = last ? bytes.size() : complete_prefix(bytes);
        if (!core::text::is_valid_utf8(bytes.substr(checked, complete - checked))) {
            valid = false;
            return std::nullopt;
        }
        std::size_t line_start = 0;
        for (std::size_t from = searched; !found;) {
            const std::size_t end = bytes.find('\n', from);
            if (end == std::string_view::npos) {
                // A last line without a line feed can only be judged once the file has ended;
                // before that it may be just the start of a longer line.
                if (last && line_start < bytes.size())
                    found = line_gives_message(bytes.substr(line_start), format);
                break;
            }
            std::string_view line = bytes.substr(line_start, end - line_start);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            found = line_gives_message(line, format);
            line_start = from = end + 1;
        }
        // Until a message is found, the unfinished line is kept whole so that the next block can
        // complete it. Afterwards lines no longer matter, and only a cut-off character is kept for
        // the UTF-8 check of the remaining bytes.
        const std::size_t keep = bytes.size() - (found ? complete : line_start);
        // Both positions are moved to where the kept bytes will lie in the next call. With 100
        // bytes, complete = 98 and line_start = 60, 40 bytes are kept, of which the first 38 are
        // already checked and all 40 hold no line feed. This keeps a long line from being checked
        // and searched again from its start with each block.
        checked = complete - (bytes.size() - keep);
        searched = found ? 0 : keep;
        return keep;
    };
    const auto read = read_in_blocks(path, limit, buffer, take);
    // read_in_blocks also succeeds when the callback stops it early, so invalid text shows only in
    // `valid`.
    return read && valid && found;
}

// Which of the files give conversations, checked on up to `threads` threads.
std::vector<char> conversation_files(const std::vector<NativeSessionFile>& files, std::uint64_t file_bytes,
                                     std::size_t threads, HistoryFormat format) {
    // Elements are char and not bool because std::vector<bool> packs several flags into one byte,
    // and threads writing neighbouring flags would then race.
    std::vector<char> found(files.size(), 0);
    on_threads(files.size(), threads, [&] {
        // The outer lambda runs once per thread, so a thread reuses one buffer for all the files
        // it takes. The pointer lets the inner lambda, whose call operator is const, still hand
        // out the buffer for writing.
        return [&, buffer = std::make_shared<PooledBuffer>()](std::size_t i) {
            found[i] = gives_conversation(files[i].path, file_bytes, format, buffer->get()) ? 1 : 0;
        };
    });
    return found;
}

// Repeats the size, UTF-8 and message checks of the scan, because the file may have changed since.
// Any failure, including a file that cannot be read, gives nothing without telling why.
std::optional<NativeSessionContent> read_content(const fs::path& path, HistoryFormat format,
                                                 std::uint64_t limit) {
    auto text = read_whole(path, limit);
    if (!text || !core::text::is_valid_utf8(*text))
        return std::nullopt;
    auto messages = parse_messages(*text, format, LineParsing::Quick);
    if (messages.empty())
        return std::nullopt;
    std::string title = first_user_title(messages, format == HistoryFormat::Claude ? kClaudeFallbackTitle
                                                                                   : kCodexFallbackTitle);
    return NativeSessionContent{.title = std::move(title), .messages = std::move(messages)};
}

// The session metadata in the heads of candidates [from, to), read on several threads; nothing for a file
// that is too large or has none.
std::vector<std::optional<CodexMeta>> codex_metas(const std::vector<NativeSessionFile>& candidates,
                                                  std::size_t from, std::size_t to,
                                                  const ScanLimits& limits) {
    std::vector<std::optional<CodexMeta>> metas(to - from);
    // Results are stored relative to `from`, one slot per file, so the threads need no lock.
    // on_threads joins its helpers before it returns, so the slots are complete when they are
    // handed back.
    on_threads(to - from, limits.parse_threads, [&] {
        return [&](std::size_t i) {
            const auto& file = candidates[from + i];
            if (file.size > limits.file_bytes)
                return;
            if (auto head = read_file_prefix(file.path, limits.head_bytes))
                metas[i] = codex_meta(*head, limits.head_lines);
        };
    });
    return metas;
}

void scan_claude(const Places& places, const ScanLimits& limits, std::vector<NativeSessionRecord>& records) {
    auto files = claude_files(places.claude_project_dir);
    sort_newest_first(files);
    if (files.size() > limits.claude_files)
        files.resize(limits.claude_files);

    // The files read follow from their sizes alone.
    std::vector<NativeSessionFile> selected;
    std::uint64_t budget = 0;
    for (auto& file : files) {
        if (file.size > limits.file_bytes)
            continue;
        // The budget stops the selection at the first file that does not fit, even if a smaller,
        // older one would. With the default limits two files of 32 MiB fill the 64 MiB exactly and
        // are both taken; the next file that is not empty ends the loop.
        if (budget + file.size > limits.provider_bytes)
            break;
        budget += file.size;
        selected.push_back(std::move(file));
    }
    const auto found =
        conversation_files(selected, limits.file_bytes, limits.parse_threads, HistoryFormat::Claude);
    for (std::size_t i = 0; i < selected.size(); ++i) {
        std::string id = selected[i].path.stem().string();
        // The id is the file name without its extension, and a name that is not valid UTF-8 drops
        // the record.
        if (!found[i] || !core::text::is_valid_utf8(id))
            continue;
        records.push_back(
            NativeSessionRecord{.updated_at = selected[i].updated_at,
                                .id = std::move(id),
                                .backend = "claude",
                                .session = std::make_shared<const NativeSession>(
                                    selected[i].path, HistoryFormat::Claude, limits.file_bytes)});
    }
}

// Works in rounds until enough records are found, the budget is spent or the candidates run out.
// If 50 are wanted and a batch of 50 files gives 45 conversations, the next round collects 5 more
// files. The budget runs across the rounds and counts the sizes of files of this workspace, not
// the heads read to find them.
void scan_codex(const Places& places, const ScanLimits& limits, std::vector<NativeSessionRecord>& records) {
    const auto candidates = find_codex_session_files(places, limits);
    std::uint64_t budget = 0;
    std::size_t count = 0;
    std::size_t next = 0;
    bool budget_spent = false;
    while (count < limits.codex_records && !budget_spent && next < candidates.size()) {
        // The next files of the workspace within the budget, as many as records are still wanted: each
        // gives at most one record, so none of them is read in vain.
        std::vector<NativeSessionFile> batch;
        std::vector<std::string> ids;
        // Heads are read ahead, as many as files are still wanted.
        std::vector<std::optional<CodexMeta>> metas;
        std::size_t metas_from = next;
        while (batch.size() < limits.codex_records - count && next < candidates.size()) {
            // True at the start of a round, when `metas` is empty, and whenever the heads read
            // ahead are used up. If 20 of the first 50 heads match, 30 more are read. A batch
            // cannot be full before its last group of heads is used up, so no head is left over
            // for the next round.
            if (next >= metas_from + metas.size()) {
                metas_from = next;
                const std::size_t wanted = limits.codex_records - count - batch.size();
                metas = codex_metas(candidates, next, std::min(candidates.size(), next + wanted), limits);
            }
            auto& meta = metas[next - metas_from];
            const auto& file = candidates[next++];
            // There is no metadata for a file that is too large, unreadable or without a session
            // line. The directory must equal the workspace text exactly; a subdirectory does not
            // count.
            if (!meta || meta->cwd != places.workspace_text)
                continue;
            if (budget + file.size > limits.provider_bytes) {
                // Ends the outer loop too, but only after the files already in the batch have been
                // checked and recorded.
                budget_spent = true;
                break;
            }
            budget += file.size;
            batch.push_back(file);
            ids.push_back(std::move(meta->id));
        }
        const auto found =
            conversation_files(batch, limits.file_bytes, limits.parse_threads, HistoryFormat::Codex);
        for (std::size_t i = 0; i < batch.size() && count < limits.codex_records; ++i) {
            if (!found[i])
                continue;
            ++count;
            records.push_back(
                NativeSessionRecord{.updated_at = batch[i].updated_at,
                                    .id = std::move(ids[i]),
                                    .backend = "codex",
                                    .session = std::make_shared<const NativeSession>(
                                        batch[i].path, HistoryFormat::Codex, limits.file_bytes)});
        }
    }
}

// Opens a history file for reading: no link followed, no blocking on a FIFO, regular files only.
std::expected<core::UniqueFd, HistoryReadError> open_regular(const fs::path& path, struct stat& metadata) {
    using Kind = HistoryReadError::Kind;
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer; the type
    // check below then refuses it. O_NOFOLLOW concerns only the last part of the path, so links
    // among the parent directories are still followed.
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(HistoryReadError{Kind::Open, system_error_text(errno)});
    // The type and size are taken from the open descriptor, so they belong to the file that will
    // be read even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &metadata) != 0)
        return std::unexpected(HistoryReadError{Kind::Open, system_error_text(errno)});
    if (!S_ISREG(metadata.st_mode))
        return std::unexpected(HistoryReadError{Kind::NotRegular, {}});
    return fd;
}

// `open_regular`, refusing a file larger than `limit` bytes.
std::expected<core::UniqueFd, HistoryReadError> open_within(const fs::path& path, std::uint64_t limit,
                                                            struct stat& metadata) {
    auto fd = open_regular(path, metadata);
    // This is the size at opening. The file can still grow, so the readers count the bytes they
    // really get as well.
    if (fd && static_cast<std::uint64_t>(metadata.st_size) > limit)
        return std::unexpected(HistoryReadError{HistoryReadError::Kind::TooLarge, {}});
    return fd;
}

// Reads up to `cap` bytes into `content` (its old text dropped, its memory kept); the buffer grows with what
// the file really holds.
std::expected<std::string, HistoryReadError> read_up_to(int fd, std::size_t cap, std::size_t expected,
                                                        std::string content = {}) {
    // The extra byte leaves room for the read that reports the end. A file of 1000 bytes gets
    // 1001: the first read can fill 1000 and the next returns 0 without the buffer having to grow.
    // `expected` is only a hint, and a wrong one costs more reads or memory but no data.
    content.resize(std::min(cap, expected + 1));
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) {
            // Reaching the cap ends the reading without an error; read_whole tells from the length
            // whether the file went beyond its limit.
            if (used >= cap)
                break;
            content.resize(std::min(cap, std::max<std::size_t>(used * 2, 4096)));
        }
        const ssize_t n = ::read(fd, content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(HistoryReadError{HistoryReadError::Kind::Read, system_error_text(errno)});
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    content.resize(used);
    return content;
}

} // namespace

PooledBuffer::PooledBuffer() : m_buffer(buffer_pool().take()) {}

PooledBuffer::~PooledBuffer() {
    buffer_pool().give_back(std::move(m_buffer));
}

NativeSession::NativeSession(fs::path path, HistoryFormat format, std::uint64_t file_bytes)
    : m_path(std::move(path)), m_format(format), m_file_bytes(file_bytes) {}

NativeSession::NativeSession(NativeSessionContent content) : m_read(true), m_content(std::move(content)) {}

// The returned pointer is valid as long as the session lives, since the content does not change
// once set. Callers that arrive during the first read wait in call_once.
const NativeSessionContent* NativeSession::content() const {
    if (!m_read.load(std::memory_order_acquire)) {
        std::call_once(m_once, [this] {
            m_content = read_content(m_path, m_format, m_file_bytes);
            // Stored after the content, with release order, so a thread that sees true through the
            // acquire load also sees the finished content. It is set for a failed read too:
            // nothing is then the lasting answer and the file is not tried again.
            m_read.store(true, std::memory_order_release);
        });
    }
    return m_content ? &*m_content : nullptr;
}

bool NativeSession::is_read() const {
    return m_read.load(std::memory_order_acquire);
}

NativeSessionRecord record_with_messages(std::uint64_t updated_at, std::string id, std::string title,
                                         std::string backend, std::vector<NativeMessage> messages) {
    return NativeSessionRecord{.updated_at = updated_at,
                               .id = std::move(id),
                               .backend = std::move(backend),
                               .session = std::make_shared<const NativeSession>(NativeSessionContent{
                                   .title = std::move(title), .messages = std::move(messages)})};
}

// Called for its side effect: content() keeps what it reads inside the session, so later calls
// return without touching the disk. A failed read is not reported here and shows as a null
// content.
void read_sessions(const std::vector<NativeSessionRecord>& records, std::size_t threads) {
    on_threads(records.size(), threads, [&] {
        return [&](std::size_t i) {
            if (records[i].session)
                records[i].session->content();
        };
    });
}

std::expected<void, HistoryReadError>
read_in_blocks(const fs::path& path, std::uint64_t limit, std::string& buffer,
               const std::function<std::optional<std::size_t>(std::string_view bytes, bool last)>& take) {
    struct stat metadata {};
    auto fd = open_within(path, limit, metadata);
    if (!fd)
        return std::unexpected(std::move(fd.error()));
    std::size_t kept = 0;
    std::uint64_t total = 0;
    for (;;) {
        // The kept bytes lie at the front and a full block must fit behind them, so the buffer
        // grows when a line is longer than a block. It does not shrink, and a larger buffer is
        // filled whole.
        if (buffer.size() < kept + kReadBlockBytes)
            buffer.resize(kept + kReadBlockBytes);
        std::size_t used = kept;
        bool last = false;
        // A read may return less than asked for, so this repeats until the buffer is full or the
        // file ends. A file that ends exactly with the buffer gets one more round, in which `last`
        // is true and only the kept bytes are passed.
        while (used < buffer.size()) {
            const ssize_t n = ::read(fd->get(), buffer.data() + used, buffer.size() - used);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return std::unexpected(
                    HistoryReadError{HistoryReadError::Kind::Read, system_error_text(errno)});
            }
            if (n == 0) {
                last = true;
                break;
            }
            used += static_cast<std::size_t>(n);
        }
        // Only new bytes are counted, as the kept ones were counted in an earlier round. The limit
        // is tested before `take`, so the callback does not see bytes of a block that goes beyond
        // it.
        total += used - kept;
        if (total > limit)
            return std::unexpected(HistoryReadError{HistoryReadError::Kind::TooLarge, {}});
        const auto keep = take(std::string_view(buffer.data(), used), last);
        if (!keep || last)
            return {};
        kept = std::min(*keep, used);
        // The regions can overlap, hence memmove. It also overwrites what the last view showed, so
        // `take` must not hold on to its view after returning.
        std::memmove(buffer.data(), buffer.data() + used - kept, kept);
    }
}

NativeSessionCache& native_session_cache() {
    static NativeSessionCache cache;
    return cache;
}

// places_for appends the application's directory name itself, so it must be given the parent and
// not the application's home.
core::Result<fs::path> user_home_from_environment() {
    TRY(fs::path app_home, app::app_home());
    return app_home.parent_path();
}

// For example, "/home/u/.brisal-desktop/workspace" becomes "-home-u--brisal-desktop-workspace",
// with two dashes where "/" and "." meet. A different mapping would point the scan at a directory
// that does not exist, and it would find no Claude files without any error.
std::string mapped_workspace(std::string_view workspace_text) {
    // Claude names a project folder by its path with every UTF-16 unit that is not an ASCII letter or digit
    // replaced by "-": a character beyond U+FFFF gives two.
    std::string out;
    out.reserve(workspace_text.size());
    for (std::string_view rest = workspace_text; !rest.empty();) {
        const auto decoded = core::text::decode_next(rest);
        const char32_t c = decoded.value; // U+FFFD for an invalid byte
        const bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (ascii_alnum)
            out.push_back(static_cast<char>(c));
        else
            out.append(c > 0xFFFF ? 2 : 1, '-');
        rest.remove_prefix(decoded.length);
    }
    return out;
}

Places places_for(const fs::path& user_home) {
    const fs::path app_home = user_home / ".brisal-desktop";
    Places places;
    places.workspace = app_home / "workspace";
    places.workspace_text = core::text::decode_lossy(places.workspace.native());
    places.claude_project_dir =
        app_home / "claude-home" / "projects" / mapped_workspace(places.workspace_text);
    places.codex_roots.push_back(user_home / ".codex" / "sessions");
    const agents::HarnessPaths harness{
        .app_home = [app_home]() -> core::Result<fs::path> { return app_home; }, .bundled_sidecar = {}};
    // When this directory cannot be determined, the scan goes on with the root under the user's
    // home alone.
    if (auto codex_home = agents::state_home(harness, agents::Harness::Codex))
        places.codex_roots.push_back(*codex_home / "sessions");
    return places;
}

// Gives milliseconds: 5 s and 250,000,000 ns become 5250. A time before 1970 becomes 0 and sorts
// as oldest, while a plain cast to unsigned would make it a huge number that sorts as newest.
std::uint64_t metadata_updated_at(const struct stat& metadata) {
    if (metadata.st_mtim.tv_sec < 0)
        return 0;
    return static_cast<std::uint64_t>(metadata.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(metadata.st_mtim.tv_nsec) / 1'000'000;
}

// Every run of white space becomes one space, so a message of several lines gives a title on one
// line. The cut comes after the joining, so indentation and blank lines use up none of the title's
// length.
std::string title_from_text(std::string_view text) {
    std::string joined;
    for (auto word : core::text::split_white_space(text)) {
        if (!joined.empty())
            joined.push_back(' ');
        joined.append(word);
    }
    std::string title = core::text::cut_with_marker(joined, kTitleCharacters);
    return title.empty() ? std::string(kUntitled) : title;
}

std::optional<CodexMeta> codex_meta(std::string_view head, std::size_t max_lines) {
    for (auto line : history_lines(head, max_lines)) {
        auto value = core::json::parse(line, core::json::DuplicateKeys::Allow);
        // Lines that do not parse are passed over, among them a last line cut short by the byte
        // limit of the head. A session line longer than the head therefore gives no metadata.
        if (!value || !value->is_object())
            continue;
        const auto type = value->find("type");
        if (type == value->end() || *type != "session_meta")
            continue;
        const auto payload = value->find("payload");
        if (payload == value->end() || !payload->is_object())
            continue;
        const auto id = payload->find("id");
        const auto cwd = payload->find("cwd");
        if (id != payload->end() && id->is_string() && cwd != payload->end() && cwd->is_string())
            return CodexMeta{.id = id->get<std::string>(), .cwd = cwd->get<std::string>()};
    }
    return std::nullopt;
}

std::string HistoryReadError::describe() const {
    switch (kind) {
    case Kind::NotRegular:
        return "not a regular file";
    case Kind::TooLarge:
        return "file is too large";
    case Kind::Open:
    case Kind::Read:
        break;
    }
    return text;
}

std::expected<std::string, HistoryReadError> read_head(const fs::path& path, std::size_t limit) {
    struct stat metadata {};
    auto fd = open_regular(path, metadata);
    if (!fd)
        return std::unexpected(std::move(fd.error()));
    // A file longer than `limit` is no error here, unlike in read_whole: its first bytes are
    // returned.
    return read_up_to(fd->get(), limit, std::min<std::size_t>(limit, metadata.st_size));
}

std::expected<std::string, HistoryReadError> read_whole(const fs::path& path, std::uint64_t limit,
                                                        std::string buffer) {
    struct stat metadata {};
    auto fd = open_within(path, limit, metadata);
    if (!fd)
        return std::unexpected(std::move(fd.error()));
    // One byte beyond the limit shows a file that grew after fstat.
    const std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX - 1)) + 1;
    auto content = read_up_to(fd->get(), cap, static_cast<std::size_t>(metadata.st_size), std::move(buffer));
    if (content && content->size() > limit)
        return std::unexpected(HistoryReadError{HistoryReadError::Kind::TooLarge, {}});
    return content;
}

core::Result<std::string> read_file_prefix(const fs::path& path, std::size_t limit) {
    auto head = read_head(path, limit);
    if (!head) {
        // A file that is not regular is reported as an opening error, since open_regular finds
        // that out before any byte is read.
        const bool opening = head.error().kind != HistoryReadError::Kind::Read;
        return core::fail((opening ? "open session metadata: " : "read session metadata: ") +
                          head.error().describe());
    }
    // The limit may fall inside a multi-byte character, so invalid bytes are replaced instead of
    // making the whole head unusable.
    return core::text::decode_lossy(*head);
}

std::vector<NativeSessionFile> find_codex_session_files(const Places& places, const ScanLimits& limits) {
    std::vector<NativeSessionFile> files;
    // Depth first, the directory added last taken first.
    std::vector<fs::path> stack(places.codex_roots.begin(), places.codex_roots.end());
    while (!stack.empty()) {
        const fs::path dir = std::move(stack.back());
        stack.pop_back();
        std::error_code error;
        fs::directory_iterator it(dir, error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            std::error_code type_error;
            // Does not follow links, so a linked directory is not entered and a link to a parent
            // cannot make the walk endless.
            const fs::file_status status = it->symlink_status(type_error);
            if (type_error)
                continue;
            if (fs::is_directory(status)) {
                stack.push_back(it->path());
            } else if (has_history_extension(it->path())) {
                if (auto file = session_file(it->path()))
                    files.push_back(std::move(*file));
            }
        }
    }
    // Sorting must come before the cut, because the walk visits directories in no order of time
    // and the cut is meant to drop the oldest files.
    sort_newest_first(files);
    if (files.size() > limits.codex_candidates)
        files.resize(limits.codex_candidates);
    return files;
}

std::vector<NativeSessionRecord> scan_records(const Places& places, const ScanLimits& limits) {
    std::vector<NativeSessionRecord> records;
    std::vector<NativeSessionRecord> codex;
    {
        // The providers at once: neither waits for the other's slowest file.
        std::jthread claude_scan([&] { scan_claude(places, limits, records); });
        // Fills its own vector while the other thread fills `records`, so no lock is needed. The
        // jthread is joined at the end of this block, and only then may `records` be touched. Each
        // provider uses up to `parse_threads` threads of its own.
        scan_codex(places, limits, codex);
    }
    std::ranges::move(codex, std::back_inserter(records));
    // Claude records stand first in the vector, so they come before Codex records of the same
    // time.
    std::ranges::stable_sort(records,
                             [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
    if (records.size() > limits.records)
        records.resize(limits.records);
    return records;
}

core::Task<core::Result<std::vector<NativeSessionFile>>> codex_session_files(const Context& context) {
    CO_TRY(fs::path home, context.user_home());
    // The lambda owns copies of the places and limits, so the work on the blocking pool does not
    // reach into `context`. The coroutine itself holds `context` by reference, and the caller must
    // keep it alive until the task ends.
    auto find = [places = places_for(home), limits = context.limits] {
        return find_codex_session_files(places, limits);
    };
    co_return co_await core::run_blocking(context.runtime, std::move(find));
}

core::Task<core::Result<Records>> collect_native_session_records(const Context& context) {
    // Held across the scan, so callers arriving together cause one scan: the others wait here and
    // then find fresh records.
    core::AsyncLock lock = co_await context.cache.mutex.lock();
    if (context.cache.records && context.now() - context.cache.finished_at < context.limits.cache_reuse)
        co_return context.cache.records;

    CO_TRY(fs::path home, context.user_home());
    auto scan = [places = places_for(home), limits = context.limits] { return scan_records(places, limits); };
    // A failure returns before the cache is changed. The old records and their time stay, and the
    // next caller tries again.
    CO_TRY(auto records, co_await core::run_blocking(context.runtime, std::move(scan)));
    // A new list replaces the pointer and leaves the old list as it was, so callers still holding
    // that one are not disturbed. The new records have new sessions, so messages read through the
    // old ones are read again when needed.
    context.cache.records = std::make_shared<const std::vector<NativeSessionRecord>>(std::move(records));
    // Taken after the scan, so a slow scan does not use up the time during which its result may be
    // reused.
    context.cache.finished_at = context.now();
    co_return context.cache.records;
}

} // namespace content::native_sessions
