#pragma once

// The "agent-event" channel: one record per event of a turn, shown to the automation recorder first and then
// emitted to the page.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace agents {

struct StreamEvent;
class RunningTurns;

inline constexpr std::string_view kAgentEventName = "agent-event";
// A text longer than this reaches the page as several text events of at most this many bytes.
inline constexpr std::size_t kPageTextPiece = 64 * 1024;

struct AgentEvent {
    std::string turn_id;
    std::string kind; // "session", "text", "thinking", "tool", "error" or "end"
    std::optional<std::string> text;
    std::optional<std::string> session_id;
    std::optional<std::string> part_id;
};

// Keys in the order turnId, kind, text, sessionId, partId; absent values are left out, never null.
core::json::OrderedJson to_json(const AgentEvent& event);

// Where events go. `capture` sees every event before it leaves (the automation recorder; the part id is not
// passed); `emit` delivers one named event to the page and must neither block nor fail loudly.
struct EventChannel {
    std::function<void(std::string_view turn_id, std::string_view kind,
                       const std::optional<std::string>& text, const std::optional<std::string>& session_id)>
        capture;
    std::function<void(std::string_view name, const core::json::OrderedJson& payload)> emit;
    // Delivers a text delta, which the page appends to the one before; `emit` when unset.
    std::function<void(std::string_view name, const core::json::OrderedJson& payload)> emit_text;
    // The page's turns, which record every event of theirs before it is sent; none: events are only sent.
    RunningTurns* turns = nullptr;
};

void emit_event(const EventChannel& channel, std::string_view turn_id, std::string_view kind,
                std::optional<std::string> text = std::nullopt,
                std::optional<std::string> session_id = std::nullopt);
void emit_stream_event(const EventChannel& channel, std::string_view turn_id, const StreamEvent& event);
// Sends `event` to the page as it stands, a long text in pieces: no capture, no record.
void send_to_page(const EventChannel& channel, const AgentEvent& event);

} // namespace agents
