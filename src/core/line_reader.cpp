/*
 * Splits a descriptor's byte stream into lines through one buffer. next_line searches the buffer
 * first and calls fill for another chunk only when no line feed is left in it; take_line then cuts
 * the line out and moves the consumed mark. Between steps m_start <= m_scanned <= the buffer's
 * size. Once m_ended is set no more reads are made, and next_line hands out what is buffered
 * before it gives nullopt.
 */
#include "core/line_reader.h"

#include <utility>

#include "core/files.h"
#include "core/text.h"

namespace core {

LineReader::LineReader(asio::any_io_executor executor, UniqueFd fd, std::size_t max_line, Check check)
    : m_stream(std::move(executor)), m_max_line(max_line), m_check(check) {
    if (fd) {
        m_stream.assign(fd.release());
    } else {
        m_ended = true;
    }
}

LineReader::LineReader(asio::posix::stream_descriptor stream, std::size_t max_line, Check check)
    : m_stream(std::move(stream)), m_max_line(max_line), m_check(check) {
    if (!m_stream.is_open())
        m_ended = true;
}

Task<Result<bool>> LineReader::fill() {
    // Drop the consumed bytes once per read rather than once per line.
    if (m_start > 0) {
        m_buffer.erase(0, m_start);
        m_scanned -= m_start;
        m_start = 0;
    }
    std::size_t old_size = m_buffer.size();
    m_buffer.resize(old_size + kReadChunk);
    auto [error, count] = co_await m_stream.async_read_some(
        asio::buffer(m_buffer.data() + old_size, kReadChunk), asio::as_tuple(asio::use_awaitable));
    // Cuts the buffer back to what arrived; a read that failed or was cancelled adds nothing, so
    // earlier bytes stay.
    m_buffer.resize(old_size + count);
    if (error == asio::error::eof)
        co_return false;
    // Cancellation leaves as an exception, which bypasses the branch in next_line that clears the
    // buffer on a read error.
    if (error == asio::error::operation_aborted)
        throw boost::system::system_error(error);
    if (error)
        co_return fail(files::system_error_text(error));
    co_return true;
}

std::optional<std::string> LineReader::take_line(std::size_t end) {
    std::string_view line(m_buffer.data() + m_start, end - m_start);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    std::string out(line);
    // At the end of the stream no line feed follows the line, so the minimum keeps m_start inside
    // the buffer.
    m_start = std::min(end + 1, m_buffer.size());
    m_scanned = m_start;
    return out;
}

Task<Result<std::optional<std::string>>> LineReader::next_line() {
    for (;;) {
        std::size_t newline = m_buffer.find('\n', m_scanned);
        if (newline != std::string::npos) {
            // A "\r" before the line feed counts here: "ab\r\n" has length 3 when compared with
            // the limit.
            std::size_t length = newline - m_start;
            bool skipped = m_skipping;
            auto line = take_line(newline);
            m_skipping = false;
            if (skipped)
                continue; // the end of an over-long line already reported
            if (length > m_max_line)
                co_return fail(std::string(kLineTooLong));
            if (m_check == Check::Utf8 && !text::is_valid_utf8(*line))
                co_return fail(std::string(kInvalidUtf8));
            co_return line;
        }
        // The next search starts at the new bytes, so a long line isn't rescanned after each
        // chunk.
        m_scanned = m_buffer.size();
        if (m_skipping) {
            m_start = m_scanned = m_buffer.size();
        } else if (m_buffer.size() - m_start > m_max_line) {
            // The error is given before the line's end has arrived: with a limit of 10, 11
            // buffered bytes without a line feed are enough. The rest is dropped chunk by chunk.
            m_start = m_scanned = m_buffer.size();
            m_skipping = true;
            co_return fail(std::string(kLineTooLong));
        }
        if (m_ended) {
            // An over-long line cut off by the end of the stream leaves nothing here, as skipping
            // has moved m_start to the buffer's end.
            if (m_start < m_buffer.size()) {
                auto line = take_line(m_buffer.size());
                if (m_check == Check::Utf8 && !text::is_valid_utf8(*line)) {
                    co_return fail(std::string(kInvalidUtf8));
                }
                co_return line;
            }
            co_return std::optional<std::string>();
        }
        auto more = co_await fill();
        if (!more) {
            m_ended = true;
            m_buffer.clear();
            m_start = m_scanned = 0;
            m_skipping = false;
            co_return fail(more.error());
        }
        if (!*more)
            m_ended = true;
    }
}

Task<void> LineReader::drain() {
    m_buffer.clear();
    m_start = m_scanned = 0;
    m_skipping = false;
    while (!m_ended) {
        auto more = co_await fill();
        m_buffer.clear();
        m_start = m_scanned = 0;
        if (!more || !*more)
            m_ended = true;
    }
}

void LineReader::close() {
    boost::system::error_code ignored;
    m_stream.close(ignored);
    m_ended = true;
    m_buffer.clear();
    m_start = m_scanned = 0;
    m_skipping = false;
}

} // namespace core
