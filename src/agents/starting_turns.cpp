#include "agents/starting_turns.h"

#include <algorithm>

namespace agents {

StartingTurns::Entry::Entry(StartingTurns& turns, std::string turn_id)
    : m_turns(turns), m_turn_id(std::move(turn_id)) {
    std::lock_guard lock(m_turns.m_lock);
    auto early = std::ranges::find(m_turns.m_early, m_turn_id);
    const bool stopped = early != m_turns.m_early.end();
    if (stopped)
        m_turns.m_early.erase(early);
    m_turns.m_turns.try_emplace(m_turn_id, stopped);
}

StartingTurns::Entry::~Entry() {
    std::lock_guard lock(m_turns.m_lock);
    m_turns.m_turns.erase(m_turn_id);
}

bool StartingTurns::ask_stop(std::string_view turn_id) {
    std::lock_guard lock(m_lock);
    if (auto found = m_turns.find(turn_id); found != m_turns.end()) {
        found->second = true;
        return true;
    }
    if (std::ranges::find(m_early, turn_id) == m_early.end()) {
        m_early.emplace_back(turn_id);
        if (m_early.size() > kEarlyStops)
            m_early.pop_front();
    }
    return false;
}

bool StartingTurns::stop_asked(std::string_view turn_id) const {
    std::lock_guard lock(m_lock);
    auto found = m_turns.find(turn_id);
    return found != m_turns.end() && found->second;
}

} // namespace agents
