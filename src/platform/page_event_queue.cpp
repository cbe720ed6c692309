#include "platform/page_event_queue.h"

#include <iterator>

namespace platform {

bool PageEventQueue::push(PageEvent event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
    ++m_pushed;
    return m_events.size() == 1;
}

std::vector<PageEvent> PageEventQueue::take(std::size_t max_bytes) {
    std::vector<PageEvent> events;
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (std::size_t bytes = 0; count < m_events.size(); ++count) {
        bytes += m_events[count].payload.size();
        if (count > 0 && bytes > max_bytes)
            break;
    }
    if (count == m_events.size()) {
        events.swap(m_events);
    } else {
        events.assign(std::make_move_iterator(m_events.begin()),
                      std::make_move_iterator(m_events.begin() + static_cast<std::ptrdiff_t>(count)));
        m_events.erase(m_events.begin(), m_events.begin() + static_cast<std::ptrdiff_t>(count));
    }
    m_taken += events.size();
    return events;
}

bool PageEventQueue::waiting() {
    std::lock_guard lock(m_mutex);
    return !m_events.empty();
}

std::uint64_t PageEventQueue::pushed() {
    std::lock_guard lock(m_mutex);
    return m_pushed;
}

std::uint64_t PageEventQueue::taken() {
    std::lock_guard lock(m_mutex);
    return m_taken;
}

} // namespace platform
