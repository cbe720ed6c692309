#pragma once

// The turns the page started, kept so that a page loaded again (its web process ended) can take them up: for
// each, its input, the page load that started it, its events so far (texts joined, the trace bounded as the
// page bounds it), and after its end, for a while, its result. A page takes up the turns of the loads before
// its own with one call that places, in the event stream, a "resumed" event and the events so far of each
// turn before the events that follow; a turn taken up ends with a "settled" event that carries its result,
// since the reply of its start went to the page that is gone. The messages a page queued behind its running
// turns are kept the same way, for the page that comes back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_events.h"
#include "agents/turn_input.h"
#include "core/json.h"
#include "core/result.h"

namespace agents {

inline constexpr std::string_view kResumedKind = "resumed";
inline constexpr std::string_view kSettledKind = "settled";

struct TurnRecordLimits {
    // How long a finished turn stays, for a page that comes back after its end but before it stored it.
    std::chrono::steady_clock::duration kept_after_end = std::chrono::seconds(60);
    // Thinking and tool events kept per turn (the page keeps the last 100 trace parts).
    std::size_t trace_events = 400;
    // A thinking part of the page takes up to 20,000 UTF-16 units; a run of thinking this long in UTF-8
    // (3 bytes at most per unit) fills it, and the page drops what follows until the next tool event.
    std::size_t thinking_run_bytes = 3 * 20'001;
    // Consecutive thinking pieces are joined up to this many bytes, which stay below the page's limit.
    std::size_t thinking_join_bytes = 16 * 1024;
};

// One event as it is emitted, not copied unless it is kept.
struct AgentEventView {
    std::string_view turn_id;
    std::string_view kind;
    const std::optional<std::string>& text;
    const std::optional<std::string>& session_id;
    const std::optional<std::string>& part_id;
};

class RunningTurns {
  public:
    using Clock = std::chrono::steady_clock;
    // Sends one event to the page as it stands (no automation capture, no record).
    using Send = std::function<void(const AgentEvent& event)>;

    explicit RunningTurns(TurnRecordLimits limits = {}, std::function<Clock::time_point()> now = Clock::now);

    // A turn started by page load `page` (counted from 0). A finished turn of the same conversation stays
    // (until its time is up), and a queued message with the turn's id leaves the queue: its turn began.
    void begin(const StartAgentTurnInput& input, std::uint64_t page);
    // One event of `event.turn_id`: recorded when the turn is kept, and sent under the same lock as the
    // take-up, so that a page taking the turn up gets every event once.
    void record(const AgentEventView& event, const std::function<void()>& send);
    // The turn's start settled with `result`; a turn taken up gets its "settled" event.
    void finish(std::string_view turn_id, const core::Result<void>& result, const Send& send);
    // For page load `page`: sends, for every turn kept of the loads before it, "resumed" and its events so
    // far ("settled" too once finished), and returns those turns in the order they began: {turnId,
    // conversationId, backend, automationId, prompt, attachments, running, stored}.
    core::json::OrderedJson take_up(std::uint64_t page, const Send& send);

    // The messages page load `page` holds queued behind its turns, in its order, in place of those kept; a
    // message whose turn began is left out.
    void keep_queue(std::vector<QueuedMessage> queue, std::uint64_t page);
    // For page load `page`: the queue kept of a load before it, {id, conversationId, prompt, attachments}
    // each.
    core::json::OrderedJson queued_before(std::uint64_t page) const;

    // What a quit leaves for the next start, {turns, queued}: the finished turns kept, {input, stored, error,
    // events} each, and the messages queued and not begun (a page's, and those left unsent by the quit
    // before).
    core::json::OrderedJson left_at_quit() const;
    // At start, what the last quit left: its turns are kept as finished turns of a page before every page
    // (for as long as a finished turn is kept), its messages as unsent. Entries that cannot be read are left
    // out.
    void carry(const core::json::Json& left);
    // The messages the last quit left queued, {id, conversationId, prompt, attachments} each: a page puts
    // them back in their conversations' drafts. They are given to every page until a drafts document is
    // stored after one took them.
    core::json::OrderedJson unsent();
    // A drafts document was stored.
    void drafts_stored();

    // The ids of the conversations the stored conversations document holds after a save: a kept turn of one
    // of them counts as stored from then on, so that a page coming back that misses its conversation knows it
    // was removed rather than never stored.
    void conversations_stored(std::vector<std::string> ids);

    // The turns not ended yet.
    std::vector<std::string> running() const;
    std::size_t size() const;

  private:
    struct Turn {
        StartAgentTurnInput input;
        std::uint64_t page = 0;
        std::uint64_t order = 0; // turns begun before it
        std::deque<AgentEvent> events;
        std::size_t trace_events = 0;
        std::size_t thinking_run = 0; // bytes of thinking since the last tool event
        bool finished = false;
        std::optional<std::string> error;
        Clock::time_point finished_at{};
        bool taken_up = false;
        bool stored = false; // its conversation was in a stored document since it began
    };

    void prune(Clock::time_point now);
    void append(Turn& turn, const AgentEventView& event) const;
    static void send_settled(const Turn& turn, const Send& send);

    TurnRecordLimits m_limits;
    std::function<Clock::time_point()> m_now;
    mutable std::mutex m_lock;
    std::map<std::string, Turn, std::less<>> m_turns;
    std::uint64_t m_begun = 0;
    std::vector<QueuedMessage> m_queue;
    std::uint64_t m_queue_page = 0;
    std::set<std::string, std::less<>> m_stored; // the conversations of the last stored document
    std::vector<QueuedMessage> m_unsent;         // left queued by the last quit
    bool m_unsent_taken = false;                 // given to a page
};

} // namespace agents
