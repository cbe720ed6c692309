#pragma once

// The application server's line protocol and the meaning of its notifications: the lines the client writes,
// the classification of the lines the server writes, response outcomes, the readers of ids in results and
// notifications, the request parameters of threads and turns, the notification parser and the report of
// the server's error lines. Pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_stream.h"
#include "core/json.h"
#include "core/result.h"

namespace agents::codex {

using core::json::Json;

inline constexpr std::string_view kRefusalMessage = "Interactive approval is not available in Brisal Desktop";
inline constexpr int kRefusalCode = -32601;
inline constexpr std::string_view kGenericResponseError = "ChatGPT app server returned an error";
inline constexpr std::string_view kReturnedError = "ChatGPT returned an error";
inline constexpr std::string_view kTurnFailed = "ChatGPT turn failed";
inline constexpr std::string_view kStderrPrefix = "[codex-app-server] ";
inline constexpr std::size_t kStderrCharacters = 2000;

// One JSON object on one line, members in ascending name order, ended by "\n".
std::string request_line(std::uint64_t id, std::string_view method, const Json& params);
std::string notification_line(std::string_view method, const Json& params);
// The refusal of a server request; `id` is copied unchanged.
std::string refusal_line(const Json& id);

enum class MessageKind { Response, ServerRequest, Notification, Ignored };
MessageKind classify(const Json& message);

// A response's outcome: its "result" (null when absent), or the error text when it has an "error" member.
core::Result<Json> response_outcome(const Json& response);

// The handshake's parameters, naming the application's version.
Json initialize_params(std::string_view version);

// A notification read without building its value: the thread id extract_thread_id_from_notification would
// give. nullopt for any other message and for a line the quick parser declines (core/quick_json.h), which
// the caller then parses.
struct NotificationRouting {
    std::optional<std::string> thread_id;
};
std::optional<NotificationRouting> skim_notification(std::string_view line);

// The first candidate that is a string, in the order the protocol lists them.
std::optional<std::string> extract_thread_id_from_notification(const Json& message);
std::optional<std::string> extract_turn_id_from_notification(const Json& message);
std::optional<std::string> extract_thread_id_from_result(const Json& result);
std::optional<std::string> extract_turn_id_from_result(const Json& result);

// "thread/start" parameters; "thread/resume" adds the thread id.
Json base_thread_params(std::string_view cwd, const std::optional<std::string>& model);
Json resume_thread_params(std::string_view cwd, const std::optional<std::string>& model,
                          std::string_view thread_id);
Json turn_start_params(std::string_view thread_id, std::string_view prompt,
                       const std::optional<std::string>& model, const std::optional<std::string>& effort);
Json interrupt_params(std::string_view thread_id, std::string_view turn_id);

// The text shown for a command item: the script of a shell wrapper, the words of a list, else compact JSON;
// "Command" without a command.
std::string command_detail(const Json& item);

struct ParsedNotification {
    std::vector<StreamEvent> events;
    std::optional<std::string> error; // the notification ends the turn with this failure
    bool done = false;                // the notification ends the turn
};

// One per turn: remembers which answer and reasoning items streamed, so that their completion is not
// repeated.
class NotificationParser {
  public:
    ParsedNotification parse(const Json& message);
    // A notification the reader could keep only in its reduced form: read as usual unless it held answer
    // text not streamed before (ids, states, thinking and commands are read from what is left), which fails
    // the turn with `problem`.
    ParsedNotification parse_reduced(const Json& message, std::string_view problem);

  private:
    std::set<std::string> m_streamed_messages;
    std::set<std::string> m_streamed_reasoning;
};

// What is printed for one of the server's error lines (without the prefix): hidden when it holds a
// credential marker, else bounded, with control characters escaped.
std::string stderr_report(std::string_view line);

} // namespace agents::codex
