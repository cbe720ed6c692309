#include "agents/starting_turns.h"

namespace agents {

StartingTurns::Entry::Entry(StartingTurns& turns, std::string turn_id)
    : m_turns(turns), m_turn_id(std::move(turn_id)) {
    std::lock_guard lock(m_turns.m_lock);
    m_turns.m_turns.try_emplace(m_turn_id, false);
}

StartingTurns::Entry::~Entry() {
    std::lock_guard lock(m_turns.m_lock);
    m_turns.m_turns.erase(m_turn_id);
}

bool StartingTurns::ask_stop(std::string_view turn_id) {
    std::lock_guard lock(m_lock);
    auto found = m_turns.find(turn_id);
    if (found == m_turns.end())
        return false;
    found->second = true;
    return true;
}

bool StartingTurns::stop_asked(std::string_view turn_id) const {
    std::lock_guard lock(m_lock);
    auto found = m_turns.find(turn_id);
    return found != m_turns.end() && found->second;
}

} // namespace agents
