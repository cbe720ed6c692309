/*
 * Cuts a descriptor's byte stream into lines and, for a line past a set limit, gives a small JSON
 * object in place of the text. fill appends one read to m_buffer and next_line takes lines out of
 * it, with m_start and m_scanned as offsets that move together when consumed bytes are dropped.
 * Once an unfinished line passes the limit, a LineSkim takes its bytes as they arrive, so the
 * buffer can be emptied while the line goes on. LineSkim works one character at a time and holds
 * its state in members, so the pieces may be cut anywhere.
 */
#include "agents/codex_output.h"

#include <utility>

#include "core/files.h"

namespace agents::codex {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

// ---- the reduced form ----

void LineSkim::feed(std::string_view bytes) {
    for (char c : bytes) {
        if (m_over)
            return;
        // A fault is final: later pieces are ignored, and what m_root already holds stays.
        if (!step(c))
            m_over = true;
    }
}

bool LineSkim::step(char c) {
    // Only the nesting is counted, brackets and braces alike. Strings are followed because a
    // bracket inside one must not count: for [1,"]",{}] the depth goes 1, 2, 1, 0.
    if (m_skip_depth > 0) {
        if (m_skip_in_string) {
            if (m_skip_escape)
                m_skip_escape = false;
            else if (c == '\\')
                m_skip_escape = true;
            else if (c == '"')
                m_skip_in_string = false;
            return true;
        }
        if (c == '"')
            m_skip_in_string = true;
        else if (c == '{' || c == '[')
            ++m_skip_depth;
        else if (c == '}' || c == ']')
            --m_skip_depth;
        return true;
    }
    if (m_token == Token::String) {
        const std::size_t limit = m_token_is_key ? kKey : kValue;
        // The quotes count towards the limit, so a key fits with up to 254 raw bytes between them.
        // Past the limit bytes are dropped, but escapes are still followed so that the closing
        // quote is recognised.
        if (m_text.size() < limit)
            m_text += c;
        else
            m_overflow = true;
        if (m_escape)
            m_escape = false;
        else if (c == '\\')
            m_escape = true;
        else if (c == '"')
            end_token();
        return true;
    }
    if (m_token == Token::Literal) {
        if (is_space(c) || c == ',' || c == '}' || c == ']') {
            // A literal ends at the character after it, which also belongs to the object around
            // it: in {"id":12} the brace first stores 12 and then closes the level. A literal cut
            // off by the end of the input is not stored, so a 12 that was the start of 123 cannot
            // pass for the value.
            end_token();
            return structural(c);
        }
        if (m_text.size() < kValue)
            m_text += c;
        else
            m_overflow = true;
        return true;
    }
    return structural(c);
}

bool LineSkim::structural(char c) {
    if (is_space(c))
        return true;
    if (!m_started) {
        if (c != '{')
            return false;
        m_started = true;
        m_levels.emplace_back();
        return true;
    }
    if (m_levels.empty())
        return false; // past the end of the object
    Level& level = m_levels.back();
    switch (level.expect) {
    case Expect::Key:
        if (c == '}') {
            m_levels.pop_back();
            return true;
        }
        if (c != '"')
            return false;
        m_token = Token::String;
        m_token_is_key = true;
        m_text = "\"";
        return true;
    case Expect::Colon:
        if (c != ':')
            return false;
        level.expect = Expect::Value;
        return true;
    case Expect::Value:
        // Set before the value is read, so that the level is ready for its comma or brace once the
        // token, inner object or skipped part ends.
        level.expect = Expect::CommaOrEnd;
        if (c == '{') {
            // The top object is the first level, so with kDepth 4 in {"a":{"b":{"c":{"d":{}}}}}
            // the object of c is the last one kept, and d leaves no member.
            if (level.key && m_levels.size() < kDepth) {
                // Stored empty at once, because keep finds the parents of later members by walking
                // down from the root.
                keep(level, Json::object());
                Level inner{.path = level.path};
                inner.path.push_back(*level.key);
                // This may move the vector's storage, so level must not be used after it.
                m_levels.push_back(std::move(inner));
            } else {
                m_skip_depth = 1;
            }
            return true;
        }
        if (c == '[') {
            m_skip_depth = 1;
            return true;
        }
        if (c == ',' || c == '}' || c == ']' || c == ':')
            return false;
        m_token = c == '"' ? Token::String : Token::Literal;
        m_token_is_key = false;
        m_text.assign(1, c);
        return true;
    case Expect::CommaOrEnd:
        if (c == ',') {
            level.expect = Expect::Key;
            return true;
        }
        if (c == '}') {
            m_levels.pop_back();
            return true;
        }
        return false;
    }
    return false;
}

// m_text is the raw token with its quotes and escapes, so the JSON parser unescapes it and rejects
// a malformed literal. A key that is too long or does not parse leaves level.key empty, and its
// value is then read but not stored.
void LineSkim::end_token() {
    Level& level = m_levels.back();
    const bool whole = !m_overflow;
    if (m_token_is_key) {
        level.key.reset();
        if (whole) {
            if (auto parsed = core::json::parse(m_text); parsed && parsed->is_string())
                level.key = parsed->get<std::string>();
        }
        level.expect = Expect::Colon;
    } else if (level.key && whole) {
        if (auto parsed = core::json::parse(m_text))
            keep(level, std::move(*parsed));
    }
    m_token = Token::None;
    m_text.clear();
    m_overflow = false;
    m_escape = false;
}

// Requires level.key to be set, which both callers check. A repeated name replaces the earlier
// value.
void LineSkim::keep(const Level& level, Json value) {
    Json* node = &m_root;
    for (const auto& name : level.path) {
        auto found = node->find(name);
        if (found == node->end() || !found->is_object())
            return;
        node = &*found;
    }
    (*node)[*level.key] = std::move(value);
}

// Moves the root out, so it is meant to be called once, after the last piece.
Json LineSkim::finish() {
    return std::move(m_root);
}

Json skim_line(std::string_view line) {
    LineSkim skim;
    skim.feed(line);
    return skim.finish();
}

// ---- the reader ----

OutputReader::OutputReader(asio::any_io_executor executor, core::UniqueFd fd, std::size_t max_line)
    : m_stream(std::move(executor)), m_max_line(max_line) {
    // The buffer never holds more than a line at the limit and a read: reserved once, it is never copied to
    // a larger one (which would hold both for a moment), and only the bytes written to it take memory.
    m_buffer.reserve(max_line + 2 * kReadChunk);
    // release hands ownership of the descriptor to the stream. Without a descriptor the reader
    // starts out ended, and next_line gives nullopt.
    if (fd)
        m_stream.assign(fd.release());
    else
        m_ended = true;
}

// When true, next_line can return without a read. A last line without "\n" does not count.
bool OutputReader::has_buffered_line() const {
    return m_buffer.find('\n', m_scanned) != std::string::npos;
}

core::Task<core::Result<bool>> OutputReader::fill() {
    // Drop the consumed bytes once per read rather than once per line.
    if (m_start > 0) {
        m_buffer.erase(0, m_start);
        m_scanned -= m_start;
        m_start = 0;
    }
    const std::size_t old_size = m_buffer.size();
    m_buffer.resize(old_size + kReadChunk);
    auto [error, count] = co_await m_stream.async_read_some(
        asio::buffer(m_buffer.data() + old_size, kReadChunk), asio::as_tuple(asio::use_awaitable));
    // The error arrives as a value, so the unused part of the chunk is cut off before the error is
    // acted on; otherwise filler bytes would pass for input.
    m_buffer.resize(old_size + count);
    if (error == asio::error::eof)
        co_return false;
    if (error == asio::error::operation_aborted)
        throw boost::system::system_error(error);
    if (error)
        co_return core::fail(core::files::system_error_text(error));
    co_return true;
}

core::Task<core::Result<std::optional<OutputLine>>> OutputReader::next_line() {
    // The bytes from m_start to `end` fed to the skim of the over-long line, consumed.
    auto skip_to = [this](std::size_t end) {
        m_skim->feed(std::string_view(m_buffer).substr(m_start, end - m_start));
        m_skipped += end - m_start;
        m_start = m_scanned = end;
    };
    auto oversized = [this] {
        OversizedLine line{.reduced = m_skim->finish(), .size = m_skipped};
        m_skim.reset();
        m_skipped = 0;
        return OutputLine{std::move(line)};
    };
    for (;;) {
        const std::size_t newline = m_buffer.find('\n', m_scanned);
        if (newline != std::string::npos) {
            if (m_skim) {
                skip_to(newline);
                m_start = m_scanned = newline + 1;
                co_return oversized();
            }
            std::string_view line(m_buffer.data() + m_start, newline - m_start);
            m_start = m_scanned = newline + 1;
            // A long line can also arrive whole, its last read bringing the newline, before m_skim
            // was ever started. The length is taken before "\r" is removed, so that byte counts
            // towards the limit.
            if (line.size() > m_max_line)
                co_return OutputLine{OversizedLine{.reduced = skim_line(line), .size = line.size()}};
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            co_return OutputLine{std::string(line)};
        }
        // The next search starts at the new bytes, so a line spread over many reads is not
        // searched again from its start.
        m_scanned = m_buffer.size();
        if (!m_skim && m_buffer.size() - m_start > m_max_line)
            m_skim.emplace();
        if (m_skim)
            skip_to(m_buffer.size());
        if (m_ended) {
            if (m_skim)
                co_return oversized();
            if (m_start < m_buffer.size()) {
                std::string line = m_buffer.substr(m_start);
                m_start = m_scanned = m_buffer.size();
                if (line.ends_with('\r'))
                    line.pop_back();
                co_return OutputLine{std::move(line)};
            }
            co_return std::optional<OutputLine>();
        }
        auto more = co_await fill();
        if (!more) {
            // The unfinished line is given up, and the next call returns nullopt. A cancelled read
            // throws past this block, leaving the buffer and m_skim for a later call to go on
            // with.
            m_ended = true;
            m_buffer.clear();
            m_start = m_scanned = 0;
            m_skim.reset();
            m_skipped = 0;
            co_return core::fail(more.error());
        }
        // No return yet: one more round hands out a last line that had no "\n".
        if (!*more)
            m_ended = true;
    }
}

core::Task<void> OutputReader::drain() {
    m_buffer.clear();
    m_start = m_scanned = 0;
    m_skim.reset();
    while (!m_ended) {
        auto more = co_await fill();
        // Emptied after each read, so draining holds no more than one chunk however much arrives.
        m_buffer.clear();
        m_start = m_scanned = 0;
        if (!more || !*more)
            m_ended = true;
    }
}

void OutputReader::close() {
    boost::system::error_code ignored;
    // The overload with an error code does not throw, so the state below is reset even if closing
    // fails.
    m_stream.close(ignored);
    m_ended = true;
    m_buffer.clear();
    m_start = m_scanned = 0;
    m_skim.reset();
}

} // namespace agents::codex
