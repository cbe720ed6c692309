#pragma once

// The turns whose start has begun and whose agent is not listed yet (no Claude child, no ChatGPT
// registration): a stop asked meanwhile is kept, and the start stops its agent once it has listed it. A stop
// marks first and then looks for the listed agent; a start lists its agent first and then looks for the mark:
// one of them always sees the other. The page posts a turn's start after a round trip, so its stop may come
// first: the latest stops of turns not starting are kept for a start that follows.

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace agents {

class StartingTurns {
  public:
    // Keeps `turn_id` as starting for as long as it lives.
    class Entry {
      public:
        Entry(StartingTurns& turns, std::string turn_id);
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        ~Entry();

      private:
        StartingTurns& m_turns;
        std::string m_turn_id;
    };

    // How many stops of turns not starting are kept.
    static constexpr std::size_t kEarlyStops = 64;

    // How a starting turn was asked to stop; a forced stop outranks one without force.
    enum class Stop { None, Asked, Forced };

    // Marks a starting turn as asked to stop; false when no start of it is under way (the stop is then kept
    // for a start of it that follows).
    bool ask_stop(std::string_view turn_id, bool force = false);
    // Whether a stop was asked while the turn was starting.
    bool stop_asked(std::string_view turn_id) const;
    // How it was asked: the signal the turn's agent gets once listed follows it.
    Stop stop_of(std::string_view turn_id) const;

  private:
    mutable std::mutex m_lock;
    std::map<std::string, Stop, std::less<>> m_turns; // turn id -> how it was asked to stop
    std::deque<std::pair<std::string, Stop>> m_early; // stops of turns not starting, the latest last
};

} // namespace agents
