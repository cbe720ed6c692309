#pragma once

// The turns whose start has begun and whose agent is not listed yet (no Claude child, no ChatGPT
// registration): a stop asked meanwhile is kept, and the start stops its agent once it has listed it. A stop
// marks first and then looks for the listed agent; a start lists its agent first and then looks for the mark:
// one of them always sees the other.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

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

    // Marks a starting turn as asked to stop; false when no start of it is under way.
    bool ask_stop(std::string_view turn_id);
    // Whether a stop was asked while the turn was starting.
    bool stop_asked(std::string_view turn_id) const;

  private:
    mutable std::mutex m_lock;
    std::map<std::string, bool, std::less<>> m_turns; // turn id -> asked to stop
};

} // namespace agents
