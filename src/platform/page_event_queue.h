#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct PageEvent {
    std::string name;
    std::string payload; // JSON text
};

// Events bound for the page, gathered between main-loop turns so that one script call carries them all: a
// stream of thousands of small events costs the page a few calls rather than one each. Thread-safe.
class PageEventQueue {
  public:
    // Adds `event` after those already waiting; true when the queue was empty, so that the caller schedules
    // the one `take` that delivers it.
    bool push(PageEvent event);
    // The oldest waiting events, in the order pushed, whose payloads hold up to `max_bytes` together (always
    // at least one); the rest wait for the next take.
    std::vector<PageEvent> take(std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
    // Whether an event waits to be taken.
    bool waiting();
    // Events pushed, and taken, since the queue was made.
    std::uint64_t pushed();
    std::uint64_t taken();

  private:
    std::mutex m_mutex;
    std::vector<PageEvent> m_events;
    std::uint64_t m_pushed = 0;
    std::uint64_t m_taken = 0;
};

} // namespace platform
