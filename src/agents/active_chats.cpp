#include "agents/active_chats.h"

#include "core/ids.h"

namespace agents {

ActiveChats::ActiveChats() : m_keys(std::make_shared<Keys>()) {}

core::Result<std::shared_ptr<ChatGuard>> ActiveChats::claim(std::string_view conversation_id) {
    if (!core::ids::parse_uuid(conversation_id))
        return core::fail(std::string(kInvalidConversation));
    std::string key = "chat:" + std::string(conversation_id);
    std::lock_guard lock(m_keys->lock);
    if (!m_keys->keys.insert(key).second)
        return core::fail(std::string(kConversationBusy));
    return std::shared_ptr<ChatGuard>(new ChatGuard(m_keys, std::move(key)));
}

bool ActiveChats::contains(std::string_view key) const {
    std::lock_guard lock(m_keys->lock);
    return m_keys->keys.contains(std::string(key));
}

std::size_t ActiveChats::size() const {
    std::lock_guard lock(m_keys->lock);
    return m_keys->keys.size();
}

ChatGuard::ChatGuard(std::shared_ptr<ActiveChats::Keys> active, std::string first_key)
    : m_active(std::move(active)), m_keys{std::move(first_key)} {}

ChatGuard::~ChatGuard() {
    std::lock_guard active(m_active->lock);
    for (const auto& key : m_keys)
        m_active->keys.erase(key);
}

core::Result<void> ChatGuard::bind_session(std::string_view backend,
                                           const std::optional<std::string>& session_id) {
    if (!session_id)
        return {};
    std::string key = "session:" + std::string(backend) + ":" + *session_id;
    // Lock order: the set, then the guard's list.
    std::lock_guard active(m_active->lock);
    if (!m_active->keys.insert(key).second)
        return core::fail(std::string(kConversationBusy));
    std::lock_guard own(m_lock);
    m_keys.push_back(std::move(key));
    return {};
}

std::vector<std::string> ChatGuard::keys() const {
    std::lock_guard own(m_lock);
    return m_keys;
}

} // namespace agents
