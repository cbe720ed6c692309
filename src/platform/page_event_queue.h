#pragma once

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
    // Everything waiting, in the order pushed; the queue starts empty again.
    std::vector<PageEvent> take();
    // Whether an event waits to be taken.
    bool waiting();

  private:
    std::mutex m_mutex;
    std::vector<PageEvent> m_events;
};

} // namespace platform
