#include "agents/active_chats.h"

#include <gtest/gtest.h>

namespace agents {
namespace {

const std::string kConversation = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(ActiveChats, ConversationKeys) {
    ActiveChats active;
    auto invalid = active.claim("not-a-uuid");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), kInvalidConversation);
    EXPECT_EQ(active.size(), 0u);

    auto first = active.claim(kConversation);
    ASSERT_TRUE(first);
    auto second = active.claim(kConversation);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kConversationBusy);

    // The key is the id as sent: upper-case digits make another key.
    auto upper = active.claim("0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_TRUE(upper);
    EXPECT_EQ(active.size(), 2u);
}

TEST(ActiveChats, SessionKeysAndTheLastHolder) {
    ActiveChats active;
    auto guard = *active.claim(kConversation);
    ASSERT_TRUE(guard->bind_session("claude", std::nullopt));
    EXPECT_EQ(guard->keys(), std::vector<std::string>{"chat:" + kConversation});
    ASSERT_TRUE(guard->bind_session("claude", "s-1"));

    // Another conversation resuming the same session is refused; the same id under another agent is not.
    auto other = *active.claim("1f8fad5b-d9cb-469f-a165-70867728950e");
    auto busy = other->bind_session("claude", "s-1");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), kConversationBusy);
    EXPECT_TRUE(other->bind_session("codex", "s-1"));
    other.reset();
    EXPECT_FALSE(active.contains("chat:1f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_FALSE(active.contains("session:codex:s-1"));

    // A second holder (a scheduled run's task) keeps every key until it lets go too.
    auto holder = guard;
    guard.reset();
    EXPECT_TRUE(active.contains("chat:" + kConversation));
    EXPECT_TRUE(active.contains("session:claude:s-1"));
    holder.reset();
    EXPECT_EQ(active.size(), 0u);
}

} // namespace
} // namespace agents
