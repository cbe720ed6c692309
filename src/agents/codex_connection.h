#pragma once

// One running application server as the client sees it: numbered requests with their time limits, the
// writer of whole lines, the output router that completes requests, refuses server requests and routes
// notifications by thread id, the reader of the server's error lines, the exit watcher, and the close that
// reaches every waiting request and route. A connection is never reopened.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "agents/codex_output.h"
#include "agents/codex_protocol.h"
#include "core/channels.h"
#include "core/line_reader.h"
#include "core/process.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/unique_fd.h"

namespace agents::codex {

namespace asio = boost::asio;

inline constexpr std::string_view kNotRunning = "ChatGPT app server is not running.";
inline constexpr std::string_view kRequestChannelClosed = "ChatGPT app server request channel closed.";
inline constexpr std::string_view kClosedUnexpectedly = "ChatGPT app server closed unexpectedly.";
inline constexpr std::string_view kRequestTimedOut = "ChatGPT app server request timed out: ";
inline constexpr std::string_view kOutputFailed = "ChatGPT app server output failed: ";
inline constexpr std::string_view kExitedWith = "ChatGPT app server exited with ";
inline constexpr std::string_view kWaitFailed = "ChatGPT app server wait failed: ";
// Why the other turns of a server end when one of its requests found no answer in time.
inline constexpr std::string_view kStoppedResponding = "ChatGPT app server stopped responding.";
// Why a request or a turn ends when the line that belongs to it was past the reader's limit, or could not be
// read as JSON text: the others on the server go on.
inline constexpr std::string_view kMessageTooLarge = "ChatGPT app server sent a message too large to read.";
inline constexpr std::string_view kMessageUnreadable =
    "ChatGPT app server sent a message that could not be read.";

// What a turn's route receives.
struct Closed {
    std::string reason;
};
// Notifications as the server wrote them, each line ended by "\n"; the turn that receives them reads them
// into values (so that the values are built and freed on the turn's thread).
struct NotificationLines {
    std::string text;
};
// A notification the reader could not keep whole (past the line limit, or not JSON text): its reduced form
// (codex_output.h) and why it was reduced. The turn decides whether the rest was needed.
struct ReducedNotification {
    Json message;
    std::string problem;
};
using ServerMessage = std::variant<Json, NotificationLines, Closed, ReducedNotification>;

// The notifications a message holds, one by one; none for Closed and ReducedNotification. A line that is not
// JSON is skipped.
class NotificationReader {
  public:
    explicit NotificationReader(ServerMessage message) : m_message(std::move(message)) {}
    std::optional<Json> next();

  private:
    ServerMessage m_message;
    std::size_t m_offset = 0;
    bool m_taken = false;
};
using Route = std::shared_ptr<core::AsyncQueue<ServerMessage>>;

struct ConnectionLimits {
    std::size_t max_line = core::LineReader::kDefaultMaxLine;
    std::size_t reported_stderr_lines = 100;
    // After the server has exited, its streams get this long to end before they are closed, so that a
    // descendant holding them cannot keep the connection's tasks alive.
    std::chrono::steady_clock::duration exit_grace = std::chrono::seconds(2);
};

// Where the server's reported error lines go (the application's standard error).
using StderrSink = std::function<void(std::string_view line)>;
void print_to_stderr(std::string_view line);

// The parent's ends of the server's three standard streams.
struct ServerPipes {
    core::UniqueFd input;
    core::UniqueFd output;
    core::UniqueFd error;
};

// Why a connection closed: only the server's own exit leaves its process group alone.
enum class CloseCause { ServerExited, Other };

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    // Starts the writer, the output router, the error reader and (with a child) the exit watcher on one
    // strand of `io`. The exit watcher takes over the child.
    static std::shared_ptr<Connection> start(asio::any_io_executor io, ServerPipes pipes,
                                             std::optional<core::Child> child, ConnectionLimits limits,
                                             StderrSink stderr_sink);
    ~Connection();

    // The server's process id (also its group id); none without a child.
    std::optional<pid_t> pid() const;
    bool alive() const { return m_alive.load(); }

    // Sends one request and waits for its response; the write and the wait each get `limit`. A server that
    // lets either pass is taken for hung: the connection closes with kStoppedResponding.
    core::Task<core::Result<Json>> request(std::string method, Json params,
                                           std::chrono::steady_clock::duration limit);
    core::Task<core::Result<void>> notify(std::string method, Json params,
                                          std::chrono::steady_clock::duration limit);
    // Writes one whole line; `what` names it in a time-out.
    core::Task<core::Result<void>> write(std::string line, std::chrono::steady_clock::duration limit,
                                         std::string_view what);

    // A later route of the same thread replaces (and ends) the earlier one. On a closed connection the route
    // receives Closed at once.
    void register_route(const std::string& thread_id, Route route);
    void unregister_route(const std::string& thread_id);

    // Ends the service once: every waiting request fails with `reason`, every route receives Closed. Unless
    // the server exited on its own, its process group is killed.
    void close(const std::string& reason, CloseCause cause = CloseCause::Other);
    // Kills the server's group and closes with `reason`, which wins over the end of output the kill causes.
    // When the group cannot be killed the connection stays open and the error is returned.
    core::Result<void> discard(const std::string& reason);

    std::size_t pending_count() const;
    std::size_t route_count() const;

    // The threads started or resumed on this server: the server keeps them loaded, and a turn of one needs
    // no resume (whose answer holds the thread's whole history).
    void note_loaded(const std::string& thread_id);
    void forget_loaded(const std::string& thread_id);
    bool has_loaded(const std::string& thread_id) const;

  private:
    struct WriteJob {
        std::string line;
        core::OneShotSender<core::Result<void>> done;
        std::shared_ptr<std::atomic<bool>> abandoned;
    };

    Connection(asio::any_io_executor strand, ServerPipes pipes, std::optional<core::ChildHandle> child,
               ConnectionLimits limits, StderrSink stderr_sink);

    core::Task<void> run_writer();
    core::Task<void> read_stdout();
    core::Task<void> read_stderr();
    core::Task<void> wait_child(core::Child child);
    void handle_line(std::string line);
    // A line that could not be kept whole, as its reduced form: its request, its thread's turn or its server
    // request learns of it. False for a line that names none of these (the caller drops it or closes).
    bool handle_reduced(Json message, std::string_view problem);
    void complete_request(std::uint64_t id, core::Result<Json> outcome);
    // Stages a notification for its routes; flush_routes() hands the staged ones over, so that the lines of
    // one read reach a turn in one push.
    void route(ServerMessage message, const std::optional<std::string>& thread_id);
    void stage(const Route& route, ServerMessage message);
    void flush_routes();
    void remove_pending(std::uint64_t id);
    // Writes without waiting (the router's refusals).
    void write_detached(std::string line);
    // Closes the streams on the strand.
    void shut_streams();
    // SIGKILL to the server's group; success without a child, or once it has been reaped.
    core::Result<void> kill_group();
    void finish_close(const std::string& reason, CloseCause cause);

    asio::any_io_executor m_strand;
    asio::posix::stream_descriptor m_input;
    OutputReader m_output;
    core::LineReader m_error;
    std::optional<core::ChildHandle> m_child;
    ConnectionLimits m_limits;
    StderrSink m_stderr_sink;

    core::AsyncQueue<WriteJob> m_writes;
    std::atomic<std::uint64_t> m_next_id{1};
    std::atomic<bool> m_alive{true};
    std::mutex m_close_mutex; // holds other closes back while a discard kills the group

    mutable std::mutex m_pending_mutex;
    std::map<std::uint64_t, core::OneShotSender<core::Result<Json>>> m_pending;
    std::optional<std::string> m_pending_closed; // the close reason, once closed

    mutable std::mutex m_routes_mutex;
    std::map<std::string, Route> m_routes;
    std::optional<std::string> m_routes_closed;
    std::vector<std::pair<Route, std::vector<ServerMessage>>> m_staged; // the reader's, on the strand

    mutable std::mutex m_loaded_mutex;
    std::set<std::string> m_loaded;
};

} // namespace agents::codex
