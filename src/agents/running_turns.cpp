#include "agents/running_turns.h"

#include <algorithm>
#include <iterator>

#include "attachments/attachments.h"

namespace agents {

namespace {

bool is_trace(const AgentEvent& event) {
    return event.kind == "thinking" || event.kind == "tool";
}

} // namespace

RunningTurns::RunningTurns(TurnRecordLimits limits, std::function<Clock::time_point()> now)
    : m_limits(limits), m_now(std::move(now)) {}

void RunningTurns::begin(const StartAgentTurnInput& input, std::uint64_t page) {
    std::lock_guard lock(m_lock);
    prune(m_now());
    std::erase_if(m_queue, [&](const QueuedMessage& message) { return message.id == input.turn_id; });
    m_turns.insert_or_assign(input.turn_id, Turn{.input = input,
                                                 .page = page,
                                                 .order = m_begun++,
                                                 .stored = m_stored.contains(input.conversation_id)});
}

void RunningTurns::record(const AgentEventView& event, const std::function<void()>& send) {
    std::lock_guard lock(m_lock);
    if (auto found = m_turns.find(event.turn_id); found != m_turns.end())
        append(found->second, event);
    send();
}

void RunningTurns::finish(std::string_view turn_id, const core::Result<void>& result, const Send& send) {
    std::lock_guard lock(m_lock);
    const auto now = m_now();
    if (auto found = m_turns.find(turn_id); found != m_turns.end() && !found->second.finished) {
        Turn& turn = found->second;
        turn.finished = true;
        turn.finished_at = now;
        if (!result)
            turn.error = result.error();
        if (turn.taken_up)
            send_settled(turn, send);
    }
    prune(now);
}

core::json::OrderedJson RunningTurns::take_up(std::uint64_t page, const Send& send) {
    using core::json::OrderedJson;
    std::lock_guard lock(m_lock);
    prune(m_now());
    std::vector<std::pair<const std::string, Turn>*> taken;
    for (auto& kept : m_turns) {
        if (kept.second.page < page) // not a turn of this page, or of a later one
            taken.push_back(&kept);
    }
    std::ranges::sort(taken, {}, [](const auto* kept) { return kept->second.order; });
    OrderedJson turns = OrderedJson::array();
    for (auto* kept : taken) {
        const std::string& turn_id = kept->first;
        Turn& turn = kept->second;
        turn.taken_up = true;
        send(AgentEvent{.turn_id = turn_id, .kind = std::string(kResumedKind)});
        for (const AgentEvent& event : turn.events)
            send(event);
        if (turn.finished)
            send_settled(turn, send);
        const StartAgentTurnInput& input = turn.input;
        OrderedJson attachments = OrderedJson::array();
        for (const auto& staged : input.attachments)
            attachments.push_back(content::attachments::to_json(staged));
        OrderedJson entry(OrderedJson::value_t::object);
        entry["turnId"] = input.turn_id;
        entry["conversationId"] = input.conversation_id;
        entry["backend"] = input.backend;
        entry["automationId"] =
            input.automation_id ? OrderedJson(*input.automation_id) : OrderedJson(nullptr);
        entry["prompt"] = input.prompt;
        entry["attachments"] = std::move(attachments);
        entry["running"] = !turn.finished;
        entry["stored"] = turn.stored;
        turns.push_back(std::move(entry));
    }
    return turns;
}

void RunningTurns::keep_queue(std::vector<QueuedMessage> queue, std::uint64_t page) {
    std::lock_guard lock(m_lock);
    std::erase_if(queue, [&](const QueuedMessage& message) { return m_turns.contains(message.id); });
    m_queue = std::move(queue);
    m_queue_page = page;
}

core::json::OrderedJson RunningTurns::queued_before(std::uint64_t page) const {
    std::lock_guard lock(m_lock);
    core::json::OrderedJson queued = core::json::OrderedJson::array();
    if (m_queue_page >= page)
        return queued;
    for (const QueuedMessage& message : m_queue) {
        if (!m_turns.contains(message.id))
            queued.push_back(to_json(message));
    }
    return queued;
}

void RunningTurns::conversations_stored(std::vector<std::string> ids) {
    std::lock_guard lock(m_lock);
    m_stored = std::set<std::string, std::less<>>(std::make_move_iterator(ids.begin()),
                                                  std::make_move_iterator(ids.end()));
    for (auto& [turn_id, turn] : m_turns) {
        if (m_stored.contains(turn.input.conversation_id))
            turn.stored = true;
    }
}

std::vector<std::string> RunningTurns::running() const {
    std::lock_guard lock(m_lock);
    std::vector<std::string> ids;
    for (const auto& [turn_id, turn] : m_turns) {
        if (!turn.finished)
            ids.push_back(turn_id);
    }
    return ids;
}

std::size_t RunningTurns::size() const {
    std::lock_guard lock(m_lock);
    return m_turns.size();
}

void RunningTurns::prune(Clock::time_point now) {
    std::erase_if(m_turns, [&](const auto& entry) {
        return entry.second.finished && now - entry.second.finished_at >= m_limits.kept_after_end;
    });
}

void RunningTurns::send_settled(const Turn& turn, const Send& send) {
    send(AgentEvent{.turn_id = turn.input.turn_id, .kind = std::string(kSettledKind), .text = turn.error});
}

// The events as the page would fold them: texts joined, one session event, thinking joined and dropped where
// the page drops it, the oldest trace events dropped beyond the limit.
void RunningTurns::append(Turn& turn, const AgentEventView& event) const {
    auto& events = turn.events;
    AgentEvent* last = events.empty() ? nullptr : &events.back();
    if (event.kind == "text") {
        if (!event.text || event.text->empty())
            return;
        if (last && last->kind == "text") {
            *last->text += *event.text;
            return;
        }
    } else if (event.kind == "session") {
        auto session = std::ranges::find(events, std::string_view("session"), &AgentEvent::kind);
        if (session != events.end()) {
            session->text = event.text;
            session->session_id = event.session_id;
            return;
        }
    } else if (event.kind == "thinking") {
        if (!event.text || event.text->empty() || turn.thinking_run >= m_limits.thinking_run_bytes)
            return;
        turn.thinking_run += event.text->size();
        if (last && last->kind == "thinking" &&
            last->text->size() + event.text->size() <= m_limits.thinking_join_bytes) {
            *last->text += *event.text;
            return;
        }
    } else if (event.kind == "tool") {
        turn.thinking_run = 0;
    }
    events.push_back(AgentEvent{std::string(event.turn_id), std::string(event.kind), event.text,
                                event.session_id, event.part_id});
    if (!is_trace(events.back()) || ++turn.trace_events <= m_limits.trace_events)
        return;
    auto oldest = std::ranges::find_if(events, is_trace);
    auto after = events.erase(oldest);
    --turn.trace_events;
    if (after != events.begin() && after != events.end() && after->kind == "text" &&
        std::prev(after)->kind == "text") {
        *std::prev(after)->text += *after->text;
        events.erase(after);
    }
}

} // namespace agents
