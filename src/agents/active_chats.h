#pragma once

// Busy keys: one running turn per conversation ("chat:{id}") and per agent session
// ("session:{backend}:{id}").

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/result.h"

namespace agents {

inline constexpr std::string_view kConversationBusy = "This conversation is already running.";
inline constexpr std::string_view kInvalidConversation = "Invalid conversation";

class ChatGuard;

// The process-wide set of busy keys. Guards keep the set alive, so it may be dropped before them.
class ActiveChats {
  public:
    ActiveChats();

    // The conversation id must be UUID text; the key is the id exactly as given.
    core::Result<std::shared_ptr<ChatGuard>> claim(std::string_view conversation_id);
    bool contains(std::string_view key) const;
    std::size_t size() const;

  private:
    friend class ChatGuard;
    struct Keys {
        mutable std::mutex lock;
        std::unordered_set<std::string> keys;
    };
    std::shared_ptr<Keys> m_keys;
};

// The keys one turn holds, shared by every holder of the turn; the last holder's release frees them all.
class ChatGuard {
  public:
    ~ChatGuard();
    ChatGuard(const ChatGuard&) = delete;
    ChatGuard& operator=(const ChatGuard&) = delete;

    // Claims "session:{backend}:{session id}" too; without a session id nothing is claimed.
    core::Result<void> bind_session(std::string_view backend, const std::optional<std::string>& session_id);
    std::vector<std::string> keys() const;

  private:
    friend class ActiveChats;
    ChatGuard(std::shared_ptr<ActiveChats::Keys> active, std::string first_key);

    std::shared_ptr<ActiveChats::Keys> m_active;
    mutable std::mutex m_lock;
    std::vector<std::string> m_keys;
};

} // namespace agents
