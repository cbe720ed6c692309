#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace platform {

// An event, or the answer to a command: both reach the page in the order pushed.
struct PageEvent {
    std::string name;
    std::string payload; // JSON text; for an answer, its envelope
    // For an event whose payload ends in the string member "text", which the page appends to the one before:
    // where that string's characters start. A waiting event with the same name and payload up to there takes
    // in the next one. 0: never joined.
    std::size_t join_at = 0;
    // For an answer: the page's number of the call it settles (from 1), and the document that made the call.
    std::uint64_t call = 0;
    std::uint64_t document = 0;
    // For an answer: a part of a long answer (reply_envelopes), which does not settle the call.
    bool part = false;
};

// The answer with `envelope` to call `call` of document `document`; with `part`, one of its parts before the
// last.
PageEvent page_answer(std::uint64_t call, std::uint64_t document, std::string envelope, bool part = false);

// `payload` as an event the queue may join, when it is an object whose last member is the string "text";
// else as a plain event.
PageEvent appendable_page_event(std::string_view name, const core::json::OrderedJson& payload);

// The argument of one script call that carries `events` to the page: a JSON array of pairs, [name, payload]
// for an event (the name a JSON string, the payload its JSON text as it stands) and [call, envelope] for an
// answer (the call a number). What `wanted` refuses is left out; empty when nothing is left.
std::string page_event_batch(const std::vector<PageEvent>& events,
                             const std::function<bool(const PageEvent&)>& wanted);

// Events and answers bound for the page, gathered between main-loop turns so that one script call carries
// them all: a stream of thousands of small events costs the page a few calls rather than one each.
// Thread-safe.
class PageEventQueue {
  public:
    // Joined events carry up to this many bytes of payload.
    static constexpr std::size_t kJoinLimit = 64 * 1024;

    // Adds `event` after those already waiting, or into the last one when both are appendable alike; true
    // when the queue was empty, so that the caller schedules the one `take` that delivers it.
    bool push(PageEvent event);
    // The oldest waiting events, in the order pushed, whose payloads hold up to `max_bytes` together (always
    // at least one); the rest wait for the next take. An answer ends a take, so that the page settles its
    // call before it sees what was pushed after it.
    std::vector<PageEvent> take(std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
    // Whether an event waits to be taken.
    bool waiting();
    // Whether the oldest waiting event is an answer that settles its call (not a part of one).
    bool answer_first();
    // Whether the oldest waiting event is a part of a long answer.
    bool part_first();

  private:
    std::mutex m_mutex;
    std::vector<PageEvent> m_events;
};

} // namespace platform
