#include "agents/running_turns.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using agents::AgentEvent;
using agents::RunningTurns;
using namespace std::chrono_literals;

agents::StartAgentTurnInput turn(std::string id, std::string conversation) {
    return {.turn_id = std::move(id),
            .conversation_id = std::move(conversation),
            .backend = "claude",
            .prompt = "count"};
}

AgentEvent ev(std::string kind, std::optional<std::string> text = {}, std::optional<std::string> session = {},
              std::string turn_id = "t1") {
    return {.turn_id = std::move(turn_id),
            .kind = std::move(kind),
            .text = std::move(text),
            .session_id = session};
}

// The page's side: what reached it, as "turn kind text".
struct Page {
    std::vector<std::string> seen;
    RunningTurns::Send send() {
        return [this](const AgentEvent& event) { seen.push_back(line(event)); };
    }
    static std::string line(const AgentEvent& event) {
        return event.turn_id + " " + event.kind + (event.text ? " " + *event.text : "") +
               (event.session_id ? " @" + *event.session_id : "");
    }
};

// Records `events` of their turns, each also sent to `page` as it is recorded.
void emit(RunningTurns& turns, Page& page, const std::vector<AgentEvent>& events) {
    for (const auto& event : events)
        turns.record({event.turn_id, event.kind, event.text, event.session_id, event.part_id},
                     [&] { page.seen.push_back(Page::line(event)); });
}

TEST(RunningTurns, ATurnTakenUpGetsItsEventsSoFarFoldedThenTheRestThenItsResult) {
    RunningTurns turns;
    Page old_page;
    Page page;
    turns.begin(turn("t1", "c1"), 0);
    emit(turns, old_page,
         {ev("session", {}, "s1"), ev("text", "a"), ev("text", "b"), ev("thinking", "x"), ev("thinking", "y"),
          ev("text", "c"), ev("session", {}, "s2"), ev("text", "z", {}, "other-turn")});
    EXPECT_EQ(old_page.seen.size(), 8u);                 // every event goes out as it comes
    EXPECT_EQ(turns.take_up(0, page.send()).size(), 0u); // the page that started it has it
    EXPECT_TRUE(page.seen.empty());

    const auto listed = turns.take_up(1, page.send());
    EXPECT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["turnId"], "t1");
    EXPECT_EQ(listed[0]["conversationId"], "c1");
    EXPECT_EQ(listed[0]["backend"], "claude");
    EXPECT_TRUE(listed[0]["automationId"].is_null());
    EXPECT_EQ(listed[0]["prompt"], "count");
    EXPECT_TRUE(listed[0]["running"].get<bool>());
    EXPECT_EQ(page.seen, (std::vector<std::string>{"t1 resumed", "t1 session @s2", "t1 text ab",
                                                   "t1 thinking xy", "t1 text c"}));

    page.seen.clear();
    emit(turns, page, {ev("text", "d"), ev("end")});
    turns.finish("t1", core::fail(std::string("Stopped")), page.send());
    EXPECT_EQ(page.seen, (std::vector<std::string>{"t1 text d", "t1 end", "t1 settled Stopped"}));

    // Ended, the turn is still there for a page that comes back before it stored the end.
    page.seen.clear();
    const auto again = turns.take_up(1, page.send());
    EXPECT_FALSE(again[0]["running"].get<bool>());
    EXPECT_EQ(page.seen,
              (std::vector<std::string>{"t1 resumed", "t1 session @s2", "t1 text ab", "t1 thinking xy",
                                        "t1 text cd", "t1 end", "t1 settled Stopped"}));
}

TEST(RunningTurns, OnlyTurnsTakenUpGetSettledAndEndedTurnsGoInTime) {
    auto now = RunningTurns::Clock::time_point{};
    RunningTurns turns({.kept_after_end = 60s}, [&] { return now; });
    Page page;
    turns.begin(turn("t1", "c1"), 0);
    turns.begin(turn("t2", "c2"), 0);
    turns.finish("t1", {}, page.send());
    EXPECT_TRUE(page.seen.empty());

    // A new turn of the conversation replaces its ended one.
    turns.begin(turn("t3", "c1"), 0);
    EXPECT_EQ(turns.size(), 2u);
    turns.finish("t3", {}, page.send());
    now += 59s;
    turns.finish("t2", {}, page.send());
    EXPECT_EQ(turns.size(), 2u);
    now += 1s;
    EXPECT_EQ(turns.take_up(1, page.send()).size(), 1u);
    EXPECT_EQ(page.seen, (std::vector<std::string>{"t2 resumed", "t2 settled"}));
    now += 60s;
    EXPECT_EQ(turns.take_up(1, page.send()).size(), 0u);
}

TEST(RunningTurns, TheTraceIsKeptAsThePageKeepsIt) {
    RunningTurns turns({.trace_events = 2, .thinking_run_bytes = 4, .thinking_join_bytes = 2});
    Page page;
    turns.begin(turn("t1", "c1"), 0);
    // Thinking joins up to two bytes; a run of four bytes fills the page's part, which drops the rest until a
    // tool event; beyond two trace events the oldest goes, and the texts around it join.
    emit(turns, page,
         {ev("text", "0"), ev("thinking", "a"), ev("thinking", "b"), ev("thinking", "cd"), ev("text", "1"),
          ev("thinking", "e"), ev("tool", "Bash"), ev("text", "2"), ev("thinking", "f")});
    page.seen.clear();
    turns.take_up(1, page.send());
    EXPECT_EQ(page.seen, (std::vector<std::string>{"t1 resumed", "t1 text 01", "t1 tool Bash", "t1 text 2",
                                                   "t1 thinking f"}));
}

} // namespace
