#include "platform/page_event_queue.h"

namespace platform {

bool PageEventQueue::push(PageEvent event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
    return m_events.size() == 1;
}

std::vector<PageEvent> PageEventQueue::take() {
    std::vector<PageEvent> events;
    std::lock_guard lock(m_mutex);
    events.swap(m_events);
    return events;
}

bool PageEventQueue::waiting() {
    std::lock_guard lock(m_mutex);
    return !m_events.empty();
}

} // namespace platform
