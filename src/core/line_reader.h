#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/runtime.h"
#include "core/unique_fd.h"

namespace core {

inline constexpr std::string_view kLineTooLong = "line too long";
inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// Reads lines from a pipe (or any stream descriptor) on the task's executor. Bytes after a line feed stay
// buffered for the next call. Not for concurrent use by two tasks.
class LineReader {
  public:
    static constexpr std::size_t kDefaultMaxLine = 16 * 1024 * 1024;
    static constexpr std::size_t kReadChunk = 8192;
    enum class Check { None, Utf8 };

    LineReader(asio::any_io_executor executor, UniqueFd fd, std::size_t max_line = kDefaultMaxLine,
               Check check = Check::None);
    LineReader(asio::posix::stream_descriptor stream, std::size_t max_line = kDefaultMaxLine,
               Check check = Check::None);

    // The next line without its "\n" (and one "\r" before it); a last line without "\n" counts. nullopt at
    // the end of the stream. Errors:
    //   kLineTooLong  a line longer than max_line bytes; it is skipped up to its "\n" and the next call
    //                 continues after it;
    //   kInvalidUtf8  (Check::Utf8) the line is not valid UTF-8; the next call continues after it;
    //   a read error  the system's text; the stream has ended and later calls give nullopt.
    // Cancellable; a cancelled call loses no buffered bytes.
    Task<Result<std::optional<std::string>>> next_line();

    // True when a whole line is already buffered, so that next_line() returns without reading.
    bool has_buffered_line() const { return m_buffer.find('\n', m_scanned) != std::string::npos; }

    // Reads and discards everything up to the end of the stream (or a read error). Cancellable.
    Task<void> drain();

    // Closes the descriptor; later calls give nullopt.
    void close();

    asio::posix::stream_descriptor& stream() { return m_stream; }

  private:
    // Reads one chunk into m_buffer; false at the end of the stream.
    Task<Result<bool>> fill();
    // The line from m_start to `end` (a "\n" or the end of the buffer), consumed.
    std::optional<std::string> take_line(std::size_t end);

    asio::posix::stream_descriptor m_stream;
    std::size_t m_max_line;
    Check m_check;
    std::string m_buffer;
    std::size_t m_start = 0;   // bytes at the front of m_buffer already consumed
    std::size_t m_scanned = 0; // m_buffer up to here holds no "\n" (from m_start on)
    bool m_skipping = false;   // inside an over-long line, discarding to its end
    bool m_ended = false;
};

} // namespace core
