#include "agents/agent_events.h"

#include <exception>

#include "agents/agent_stream.h"
#include "agents/running_turns.h"
#include "core/text.h"

namespace agents {

namespace {

using core::json::OrderedJson;

// The payload with its members in their fixed order, built in place.
OrderedJson payload_of(std::string_view turn_id, std::string_view kind,
                       const std::optional<std::string>& text, const std::optional<std::string>& session_id,
                       const std::optional<std::string>& part_id) {
    OrderedJson payload(OrderedJson::value_t::object);
    auto& members = payload.get_ref<OrderedJson::object_t&>();
    members.reserve(2 + (text ? 1 : 0) + (session_id ? 1 : 0) + (part_id ? 1 : 0));
    members.emplace_back("turnId", std::string(turn_id));
    members.emplace_back("kind", std::string(kind));
    if (text)
        members.emplace_back("text", *text);
    if (session_id)
        members.emplace_back("sessionId", *session_id);
    if (part_id)
        members.emplace_back("partId", *part_id);
    return payload;
}

void send(const EventChannel& channel, std::string_view turn_id, std::string_view kind,
          const std::optional<std::string>& text, const std::optional<std::string>& session_id,
          const std::optional<std::string>& part_id) {
    const auto& emit = kind == "text" && channel.emit_text ? channel.emit_text : channel.emit;
    if (!emit)
        return;
    // A failed emission is ignored: the turn goes on whether or not a page listens.
    try {
        if (kind != "text" || !text || text->size() <= kPageTextPiece) {
            emit(kAgentEventName, payload_of(turn_id, kind, text, session_id, part_id));
            return;
        }
        // The page joins consecutive texts: a long one goes in pieces, each taken within a frame or so.
        for (std::string_view rest = *text; !rest.empty();) {
            const std::string_view piece = core::text::take_bytes_on_boundary(rest, kPageTextPiece);
            emit(kAgentEventName, payload_of(turn_id, kind, std::string(piece), session_id, part_id));
            rest.remove_prefix(piece.size());
        }
    } catch (const std::exception&) {
    }
}

void deliver(const EventChannel& channel, std::string_view turn_id, std::string_view kind,
             const std::optional<std::string>& text, const std::optional<std::string>& session_id,
             const std::optional<std::string>& part_id) {
    if (channel.capture)
        channel.capture(turn_id, kind, text, session_id);
    if (!channel.turns) {
        send(channel, turn_id, kind, text, session_id, part_id);
        return;
    }
    try {
        channel.turns->record(AgentEventView{turn_id, kind, text, session_id, part_id},
                              [&] { send(channel, turn_id, kind, text, session_id, part_id); });
    } catch (const std::exception&) {
    }
}

} // namespace

core::json::OrderedJson to_json(const AgentEvent& event) {
    return payload_of(event.turn_id, event.kind, event.text, event.session_id, event.part_id);
}

void emit_event(const EventChannel& channel, std::string_view turn_id, std::string_view kind,
                std::optional<std::string> text, std::optional<std::string> session_id) {
    deliver(channel, turn_id, kind, text, session_id, std::nullopt);
}

void emit_stream_event(const EventChannel& channel, std::string_view turn_id, const StreamEvent& event) {
    deliver(channel, turn_id, event.kind, event.text, event.session_id, event.part_id);
}

void send_to_page(const EventChannel& channel, const AgentEvent& event) {
    send(channel, event.turn_id, event.kind, event.text, event.session_id, event.part_id);
}

} // namespace agents
