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

struct PageEvent {
    std::string name;
    std::string payload; // JSON text
    // For an event whose payload ends in the string member "text", which the page appends to the one before:
    // where that string's characters start. A waiting event with the same name and payload up to there takes
    // in the next one. 0: never joined.
    std::size_t join_at = 0;
    std::uint64_t count = 1; // events pushed that this one carries
};

// `payload` as an event the queue may join, when it is an object whose last member is the string "text";
// else as a plain event.
PageEvent appendable_page_event(std::string_view name, const core::json::OrderedJson& payload);

// The argument of one script call that carries `events` to the page: a JSON array of [name, payload] pairs,
// each name a JSON string and each payload its JSON text as it stands. Events whose name `wanted` refuses are
// left out; empty when none is left.
std::string page_event_batch(const std::vector<PageEvent>& events,
                             const std::function<bool(std::string_view)>& wanted);

// Events bound for the page, gathered between main-loop turns so that one script call carries them all: a
// stream of thousands of small events costs the page a few calls rather than one each. Thread-safe.
class PageEventQueue {
  public:
    // Joined events carry up to this many bytes of payload.
    static constexpr std::size_t kJoinLimit = 64 * 1024;

    // Adds `event` after those already waiting, or into the last one when both are appendable alike; true
    // when the queue was empty, so that the caller schedules the one `take` that delivers it.
    bool push(PageEvent event);
    // The oldest waiting events, in the order pushed, whose payloads hold up to `max_bytes` together (always
    // at least one); the rest wait for the next take.
    std::vector<PageEvent> take(std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
    // Whether an event waits to be taken.
    bool waiting();
    // Events pushed, and taken, since the queue was made (an event joined to another counts).
    std::uint64_t pushed();
    std::uint64_t taken();

  private:
    std::mutex m_mutex;
    std::vector<PageEvent> m_events;
    std::uint64_t m_pushed = 0;
    std::uint64_t m_taken = 0;
};

} // namespace platform
