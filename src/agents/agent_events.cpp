#include "agents/agent_events.h"

#include <exception>

#include "agents/agent_stream.h"

namespace agents {

core::json::OrderedJson to_json(const AgentEvent& event) {
    core::json::OrderedJson payload = core::json::OrderedJson::object();
    payload["turnId"] = event.turn_id;
    payload["kind"] = event.kind;
    if (event.text)
        payload["text"] = *event.text;
    if (event.session_id)
        payload["sessionId"] = *event.session_id;
    if (event.part_id)
        payload["partId"] = *event.part_id;
    return payload;
}

namespace {

void deliver(const EventChannel& channel, const AgentEvent& event) {
    if (channel.capture)
        channel.capture(event.turn_id, event.kind, event.text, event.session_id);
    if (!channel.emit)
        return;
    // A failed emission is ignored: the turn goes on whether or not a page listens.
    try {
        channel.emit(kAgentEventName, to_json(event));
    } catch (const std::exception&) {
    }
}

} // namespace

void emit_event(const EventChannel& channel, std::string_view turn_id, std::string_view kind,
                std::optional<std::string> text, std::optional<std::string> session_id) {
    deliver(channel, AgentEvent{.turn_id = std::string(turn_id),
                                .kind = std::string(kind),
                                .text = std::move(text),
                                .session_id = std::move(session_id)});
}

void emit_stream_event(const EventChannel& channel, std::string_view turn_id, const StreamEvent& event) {
    deliver(channel, AgentEvent{.turn_id = std::string(turn_id),
                                .kind = std::string(event.kind),
                                .text = event.text,
                                .session_id = event.session_id,
                                .part_id = event.part_id});
}

} // namespace agents
