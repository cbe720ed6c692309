/*
 * Pairs stop requests with turn starts under one mutex, whichever comes first. An Entry moves a
 * waiting stop from the early queue into the map of starting turns, and its destructor erases that
 * record, so a start has to read stop_of while its Entry is alive.
 */
#include "agents/starting_turns.h"

#include <algorithm>

namespace agents {

StartingTurns::Entry::Entry(StartingTurns& turns, std::string turn_id)
    : m_turns(turns), m_turn_id(std::move(turn_id)) {
    std::lock_guard lock(m_turns.m_lock);
    auto early = std::ranges::find(m_turns.m_early, m_turn_id, &std::pair<std::string, Stop>::first);
    Stop stop = Stop::None;
    if (early != m_turns.m_early.end()) {
        stop = early->second;
        m_turns.m_early.erase(early);
    }
    m_turns.m_turns.try_emplace(m_turn_id, stop);
}

StartingTurns::Entry::~Entry() {
    std::lock_guard lock(m_turns.m_lock);
    m_turns.m_turns.erase(m_turn_id);
}

bool StartingTurns::ask_stop(std::string_view turn_id, bool force) {
    const Stop asked = force ? Stop::Forced : Stop::Asked;
    std::lock_guard lock(m_lock);
    if (auto found = m_turns.find(turn_id); found != m_turns.end()) {
        // The enumerators' order makes max keep the stronger stop: an unforced request after a
        // forced one leaves Forced.
        found->second = std::max(found->second, asked);
        return true;
    }
    if (auto early = std::ranges::find(m_early, turn_id, &std::pair<std::string, Stop>::first);
        early != m_early.end()) {
        early->second = std::max(early->second, asked);
    } else {
        m_early.emplace_back(turn_id, asked);
        // A repeated id was updated in place above, so only a 65th distinct id drops the oldest.
        if (m_early.size() > kEarlyStops)
            m_early.pop_front();
    }
    return false;
}

bool StartingTurns::stop_asked(std::string_view turn_id) const {
    return stop_of(turn_id) != Stop::None;
}

StartingTurns::Stop StartingTurns::stop_of(std::string_view turn_id) const {
    std::lock_guard lock(m_lock);
    auto found = m_turns.find(turn_id);
    return found == m_turns.end() ? Stop::None : found->second;
}

} // namespace agents
