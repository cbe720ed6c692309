/*
 * Keeps a sliding window of granted reload times and drops the expired ones before counting.
 */
#include "platform/page_reloads.h"

namespace platform {

bool PageReloads::allow(Clock::time_point now) {
    // With 3 reloads per 60 s, grants at 0, 10 and 20 s mean refusal at 59 s and a new grant at 60
    // s.
    while (!m_recent.empty() && now - m_recent.front() >= m_window)
        m_recent.pop_front();
    if (m_recent.size() >= m_max_reloads)
        return false;
    m_recent.push_back(now);
    return true;
}

} // namespace platform
