/*
 * Keeps one record per turn and, under one mutex, turns the records into event replays for a newer
 * page load and into JSON for the next start. A record is opened when the turn begins, grows as
 * events are folded into it, and is closed with the turn's result; a take-up replays it, and a
 * turn that ends after that is announced to the page. What is written at a quit has the shape that
 * is read back at start. The send callbacks run with the mutex held, so they must not call back
 * into this class.
 */
#include "agents/running_turns.h"

#include <algorithm>
#include <iterator>

#include "attachments/attachments.h"

namespace agents {

namespace {

// These two kinds count towards the trace limit and can be dropped from a record; text and session
// events are not dropped by it.
bool is_trace(const AgentEvent& event) {
    return event.kind == "thinking" || event.kind == "tool";
}

using core::json::Json;
using core::json::OrderedJson;

// An absent value is written as null, so the key is there either way.
OrderedJson optional_text(const std::optional<std::string>& text) {
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

OrderedJson attachments_json(const StartAgentTurnInput& input) {
    OrderedJson attachments = OrderedJson::array();
    for (const auto& staged : input.attachments)
        attachments.push_back(content::attachments::to_json(staged));
    return attachments;
}

// The input as start_agent_turn reads it.
OrderedJson input_json(const StartAgentTurnInput& input) {
    OrderedJson out(OrderedJson::value_t::object);
    out["turnId"] = input.turn_id;
    out["conversationId"] = input.conversation_id;
    out["automationId"] = optional_text(input.automation_id);
    out["backend"] = input.backend;
    out["prompt"] = input.prompt;
    out["sessionId"] = optional_text(input.session_id);
    out["model"] = optional_text(input.model);
    out["effort"] = optional_text(input.effort);
    out["attachments"] = attachments_json(input);
    return out;
}

core::Result<AgentEvent> read_event(const Json& value, std::string_view turn_id) {
    core::json::RecordReader reader(value);
    AgentEvent event;
    TRY(event.turn_id, reader.required_string("turnId"));
    TRY(event.kind, reader.required_string("kind"));
    TRY(event.text, reader.optional_string("text"));
    TRY(event.session_id, reader.optional_string("sessionId"));
    TRY(event.part_id, reader.optional_string("partId"));
    TRY_VOID(reader.finish());
    // The record is replayed under its own turn's id, so an event that names another turn makes
    // the whole carried turn unreadable.
    if (event.turn_id != turn_id)
        return core::fail("event of another turn");
    return event;
}

// One entry of `turns` as left_at_quit writes it; a field added there has to be read here too.
struct CarriedTurn {
    StartAgentTurnInput input;
    bool stored = false;
    std::optional<std::string> error;
    std::deque<AgentEvent> events;
};

core::Result<CarriedTurn> read_carried_turn(const Json& value) {
    core::json::RecordReader reader(value);
    CarriedTurn turn;
    TRY(const Json* input, reader.required_object("input"));
    TRY(turn.stored, reader.required_bool("stored"));
    TRY(turn.error, reader.optional_string("error"));
    TRY(const Json* events, reader.required_array("events"));
    TRY_VOID(reader.finish());
    TRY(turn.input, read_start_agent_turn_input(*input));
    // One event that cannot be read fails the whole turn, so a turn is not replayed with a gap in
    // its answer.
    for (const Json& element : *events) {
        TRY(auto event, read_event(element, turn.input.turn_id));
        turn.events.push_back(std::move(event));
    }
    return turn;
}

} // namespace

RunningTurns::RunningTurns(TurnRecordLimits limits, std::function<Clock::time_point()> now)
    : m_limits(limits), m_now(std::move(now)) {}

void RunningTurns::begin(const StartAgentTurnInput& input, std::uint64_t page) {
    std::lock_guard lock(m_lock);
    prune(m_now());
    std::erase_if(m_queue, [&](const QueuedMessage& message) { return message.id == input.turn_id; });
    // An id that is already kept gets a fresh record, without the old events and result. `stored`
    // starts from the last saved set, because the conversation may have been saved before this
    // turn began.
    m_turns.insert_or_assign(input.turn_id, Turn{.input = input,
                                                 .page = page,
                                                 .order = m_begun++,
                                                 .stored = m_stored.contains(input.conversation_id)});
}

void RunningTurns::record(const AgentEventView& event, const std::function<void()>& send) {
    std::lock_guard lock(m_lock);
    // An event of a turn that is not kept is still sent; it just leaves no trace in the records.
    if (auto found = m_turns.find(event.turn_id); found != m_turns.end())
        append(found->second, event);
    send();
}

void RunningTurns::finish(std::string_view turn_id, const core::Result<void>& result, const Send& send) {
    std::lock_guard lock(m_lock);
    const auto now = m_now();
    // Only the first end counts: a second call for the same turn changes neither the result nor
    // the end time, and sends no second "settled" event.
    if (auto found = m_turns.find(turn_id); found != m_turns.end() && !found->second.finished) {
        Turn& turn = found->second;
        turn.finished = true;
        turn.finished_at = now;
        if (!result)
            turn.error = result.error();
        // For a turn nobody has taken up nothing is sent here; if a page takes it up later,
        // take_up finds it finished and sends the event itself.
        if (turn.taken_up)
            send_settled(turn, send);
    }
    // The turn that just ended has an age of zero here, so it stays for any positive
    // `kept_after_end`.
    prune(now);
}

core::json::OrderedJson RunningTurns::take_up(std::uint64_t page, const Send& send) {
    using core::json::OrderedJson;
    std::lock_guard lock(m_lock);
    prune(m_now());
    std::vector<std::pair<const std::string, Turn>*> taken;
    for (auto& kept : m_turns) {
        // A take-up leaves `page` as it was, so the same turn can be taken up again: a turn of
        // load 0 goes to load 1 and, if that page is lost as well, in full to load 2.
        if (kept.second.page < page) // not a turn of this page, or of a later one
            taken.push_back(&kept);
    }
    // The map iterates by turn id, so the order of beginning has to be restored. The pointers stay
    // valid because nothing is added to or removed from the map while the lock is held.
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
        OrderedJson entry(OrderedJson::value_t::object);
        entry["turnId"] = input.turn_id;
        entry["conversationId"] = input.conversation_id;
        entry["backend"] = input.backend;
        entry["automationId"] = optional_text(input.automation_id);
        entry["prompt"] = input.prompt;
        entry["attachments"] = attachments_json(input);
        entry["running"] = !turn.finished;
        entry["stored"] = turn.stored;
        turns.push_back(std::move(entry));
    }
    return turns;
}

void RunningTurns::keep_queue(std::vector<QueuedMessage> queue, std::uint64_t page) {
    std::lock_guard lock(m_lock);
    // The page may have put its list together before one of the messages began as a turn; keeping
    // that message would offer it to the next page as still waiting.
    std::erase_if(queue, [&](const QueuedMessage& message) { return m_turns.contains(message.id); });
    m_queue = std::move(queue);
    m_queue_page = page;
}

core::json::OrderedJson RunningTurns::queued_before(std::uint64_t page) const {
    std::lock_guard lock(m_lock);
    core::json::OrderedJson queued = core::json::OrderedJson::array();
    // A page that asks after it stored its own queue gets an empty list, since it holds those
    // messages already.
    if (m_queue_page >= page)
        return queued;
    for (const QueuedMessage& message : m_queue) {
        if (!m_turns.contains(message.id))
            queued.push_back(to_json(message));
    }
    return queued;
}

OrderedJson RunningTurns::left_at_quit() const {
    std::lock_guard lock(m_lock);
    OrderedJson turns = OrderedJson::array();
    for (const auto& [turn_id, turn] : m_turns) {
        // A turn still running has no result to hand on, so a turn must be finished before this
        // call to be carried over.
        if (!turn.finished)
            continue;
        OrderedJson events = OrderedJson::array();
        for (const AgentEvent& event : turn.events)
            events.push_back(to_json(event));
        OrderedJson entry(OrderedJson::value_t::object);
        entry["input"] = input_json(turn.input);
        entry["stored"] = turn.stored;
        entry["error"] = optional_text(turn.error);
        entry["events"] = std::move(events);
        turns.push_back(std::move(entry));
    }
    OrderedJson queued = OrderedJson::array();
    std::set<std::string_view> listed;
    // The first message with an id wins: if "a" is in both lists, it is written once, from
    // `m_unsent`. The views in `listed` point into the two lists, which the lock keeps unchanged.
    for (const auto* messages : {&m_unsent, &m_queue}) {
        for (const QueuedMessage& message : *messages) {
            if (!m_turns.contains(message.id) && listed.insert(message.id).second)
                queued.push_back(to_json(message));
        }
    }
    OrderedJson left(OrderedJson::value_t::object);
    left["turns"] = std::move(turns);
    left["queued"] = std::move(queued);
    return left;
}

void RunningTurns::carry(const Json& left) {
    // Null, which take_left_at_quit returns when there is nothing to read, ends here without a
    // change.
    if (!left.is_object())
        return;
    std::lock_guard lock(m_lock);
    // The file holds no end times, so the keep time starts anew: with the default of 60 seconds, a
    // turn that ended 50 seconds before the quit is kept for another 60 from here.
    const auto now = m_now();
    if (auto turns = left.find("turns"); turns != left.end() && turns->is_array()) {
        for (const Json& element : *turns) {
            auto carried = read_carried_turn(element);
            if (!carried || m_turns.contains(carried->input.turn_id))
                continue;
            // Copied before the call, because the input is moved into the Turn within the same
            // argument list, whose evaluation order is not fixed.
            std::string turn_id = carried->input.turn_id;
            m_turns.emplace(std::move(turn_id), Turn{.input = std::move(carried->input),
                                                     .page = 0, // before every page load
                                                     .order = m_begun++,
                                                     .events = std::move(carried->events),
                                                     .finished = true,
                                                     .error = std::move(carried->error),
                                                     .finished_at = now,
                                                     .stored = carried->stored});
        }
    }
    if (auto queued = left.find("queued"); queued != left.end() && queued->is_array()) {
        for (const Json& element : *queued) {
            if (auto message = read_queued_message(element))
                m_unsent.push_back(std::move(*message));
        }
    }
}

OrderedJson RunningTurns::unsent() {
    std::lock_guard lock(m_lock);
    OrderedJson messages = OrderedJson::array();
    for (const QueuedMessage& message : m_unsent)
        messages.push_back(to_json(message));
    // Set only when messages were really handed out, which is what allows the next drafts save to
    // clear them.
    m_unsent_taken = !m_unsent.empty();
    return messages;
}

void RunningTurns::drafts_stored() {
    std::lock_guard lock(m_lock);
    // A save made before any page took the messages cannot contain them. In the order carry, save,
    // unsent, save, only the second save clears the list.
    if (!m_unsent_taken)
        return;
    m_unsent.clear();
    m_unsent_taken = false;
}

void RunningTurns::conversations_stored(std::vector<std::string> ids) {
    std::lock_guard lock(m_lock);
    m_stored = std::set<std::string, std::less<>>(std::make_move_iterator(ids.begin()),
                                                  std::make_move_iterator(ids.end()));
    // The flag is only ever raised here: a conversation that is in one save and missing from the
    // next leaves its turns marked as stored.
    for (auto& [turn_id, turn] : m_turns) {
        if (m_stored.contains(turn.input.conversation_id))
            turn.stored = true;
    }
}

std::vector<std::string> RunningTurns::running() const {
    std::lock_guard lock(m_lock);
    std::vector<std::string> ids;
    // The ids come in the map's order, sorted by id, not in the order the turns began.
    for (const auto& [turn_id, turn] : m_turns) {
        if (!turn.finished)
            ids.push_back(turn_id);
    }
    return ids;
}

std::size_t RunningTurns::size() const {
    std::lock_guard lock(m_lock);
    // Finished turns count too, even those past their time until the next prune.
    return m_turns.size();
}

// The caller must hold `m_lock`. Running turns stay however old they are; with 60 seconds, a turn
// that ended at second 10 is still there at 69 and goes at 70.
void RunningTurns::prune(Clock::time_point now) {
    std::erase_if(m_turns, [&](const auto& entry) {
        return entry.second.finished && now - entry.second.finished_at >= m_limits.kept_after_end;
    });
}

void RunningTurns::send_settled(const Turn& turn, const Send& send) {
    // A turn that succeeded has no error, so its event carries no text; a text means failure.
    send(AgentEvent{.turn_id = turn.input.turn_id, .kind = std::string(kSettledKind), .text = turn.error});
}

// The events as the page would fold them: texts joined, one session event, thinking joined and dropped where
// the page drops it, the oldest trace events dropped beyond the limit.
void RunningTurns::append(Turn& turn, const AgentEventView& event) const {
    auto& events = turn.events;
    AgentEvent* last = events.empty() ? nullptr : &events.back();
    if (event.kind == "text") {
        // Empty pieces are left out, so a text event added here has a value that later joins can
        // dereference.
        if (!event.text || event.text->empty())
            return;
        // Only direct neighbours are joined: text, tool, text stays three events, which keeps the
        // answer's order.
        if (last && last->kind == "text") {
            *last->text += *event.text;
            return;
        }
    } else if (event.kind == "session") {
        // A later session event overwrites the first where it stands, so a record gains no second
        // one and the replay order does not change.
        auto session = std::ranges::find(events, std::string_view("session"), &AgentEvent::kind);
        if (session != events.end()) {
            session->text = event.text;
            session->session_id = event.session_id;
            return;
        }
    } else if (event.kind == "thinking") {
        // The run is checked before the piece is added, so the piece that crosses the limit is
        // kept whole. With the default of 60,003 bytes, a run of 60,000 still takes a piece of
        // 500; at 60,500, what follows is dropped.
        if (!event.text || event.text->empty() || turn.thinking_run >= m_limits.thinking_run_bytes)
            return;
        turn.thinking_run += event.text->size();
        // With the default of 16,384 bytes, a piece of 500 after 16,000 starts a new event. A
        // single piece above the limit is kept as an event of its own.
        if (last && last->kind == "thinking" &&
            last->text->size() + event.text->size() <= m_limits.thinking_join_bytes) {
            *last->text += *event.text;
            return;
        }
    } else if (event.kind == "tool") {
        // Only a tool event starts a new run; text between two thinking pieces does not reset the
        // count.
        turn.thinking_run = 0;
    }
    events.push_back(AgentEvent{std::string(event.turn_id), std::string(event.kind), event.text,
                                event.session_id, event.part_id});
    // Joined thinking has returned above, so `trace_events` counts events, not pieces. With the
    // default limit, the 401st trace event pushes out the oldest.
    if (!is_trace(events.back()) || ++turn.trace_events <= m_limits.trace_events)
        return;
    // This search always finds one, since the event just added is itself a trace event.
    auto oldest = std::ranges::find_if(events, is_trace);
    auto after = events.erase(oldest);
    --turn.trace_events;
    // Dropping the event between two texts makes them neighbours, so they are joined as if it had
    // never been there: "A", tool, "B" becomes "AB". The check against begin() keeps std::prev
    // inside the deque.
    if (after != events.begin() && after != events.end() && after->kind == "text" &&
        std::prev(after)->kind == "text") {
        *std::prev(after)->text += *after->text;
        events.erase(after);
    }
}

} // namespace agents
