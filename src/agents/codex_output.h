#pragma once

// The server's output as lines: whole lines up to a limit, and past it only the line's reduced form, read
// as the line streams by, so that a line of any length costs at most the limit in memory.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/unique_fd.h"

namespace agents::codex {

namespace asio = boost::asio;
using core::json::Json;

// The small members of one JSON object line: the scalars of its objects up to kDepth levels, strings of at
// most kValue bytes; arrays and what lies in them are left out. The ids, methods and states the client
// reads are all such members. Fed in pieces; a line cut short or not JSON keeps what was read before the
// fault.
class LineSkim {
  public:
    static constexpr std::size_t kDepth = 4;
    static constexpr std::size_t kValue = 4096;
    static constexpr std::size_t kKey = 256;

    void feed(std::string_view bytes);
    // The reduced object; empty when the line did not start as an object.
    Json finish();

  private:
    enum class Expect { Key, Colon, Value, CommaOrEnd };
    enum class Token { None, String, Literal };
    // One object being kept, named by its member path from the top.
    struct Level {
        std::vector<std::string> path;
        Expect expect = Expect::Key;
        std::optional<std::string> key; // the member whose value comes next; none when it is not kept
    };

    // False once the line can be read no further.
    bool step(char c);
    bool structural(char c);
    void end_token();
    void keep(const Level& level, Json value);

    Json m_root = Json::object();
    bool m_started = false;
    bool m_over = false;
    std::vector<Level> m_levels;
    // A value that is not kept (an array, an object too deep): its nesting, and its strings skipped.
    std::size_t m_skip_depth = 0;
    bool m_skip_in_string = false;
    bool m_skip_escape = false;
    // The token being read at a kept level.
    Token m_token = Token::None;
    bool m_token_is_key = false;
    bool m_escape = false;
    bool m_overflow = false;
    std::string m_text;
};

Json skim_line(std::string_view line);

// A line past the reader's limit, as its reduced form.
struct OversizedLine {
    Json reduced;
    std::size_t size = 0;
};
using OutputLine = std::variant<std::string, OversizedLine>;

class OutputReader {
  public:
    static constexpr std::size_t kReadChunk = 64 * 1024;

    OutputReader(asio::any_io_executor executor, core::UniqueFd fd, std::size_t max_line);

    // The next line without its "\n" (and one "\r" before it); a last line without "\n" counts. A line
    // longer than max_line bytes comes as an OversizedLine. nullopt at the end of the stream; a read error
    // is the system's text, and the stream has ended. Cancellable; a cancelled call loses no buffered byte.
    core::Task<core::Result<std::optional<OutputLine>>> next_line();
    bool has_buffered_line() const;
    // Reads and discards everything up to the end of the stream (or a read error). Cancellable.
    core::Task<void> drain();
    void close();

  private:
    core::Task<core::Result<bool>> fill();

    asio::posix::stream_descriptor m_stream;
    std::size_t m_max_line;
    std::string m_buffer;
    std::size_t m_start = 0;        // bytes at the front of m_buffer already consumed
    std::size_t m_scanned = 0;      // m_buffer from m_start up to here holds no "\n"
    std::optional<LineSkim> m_skim; // inside an over-long line: what was read of it
    std::size_t m_skipped = 0;      // its bytes already fed to m_skim
    bool m_ended = false;
};

} // namespace agents::codex
