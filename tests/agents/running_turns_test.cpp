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

    // A new turn of the conversation keeps its ended one beside it.
    turns.begin(turn("t3", "c1"), 0);
    EXPECT_EQ(turns.size(), 3u);
    turns.finish("t3", {}, page.send());
    now += 59s;
    turns.finish("t2", {}, page.send());
    EXPECT_EQ(turns.size(), 3u);
    now += 1s;
    EXPECT_EQ(turns.take_up(1, page.send()).size(), 1u);
    EXPECT_EQ(page.seen, (std::vector<std::string>{"t2 resumed", "t2 settled"}));
    now += 60s;
    EXPECT_EQ(turns.take_up(1, page.send()).size(), 0u);
}

// Every turn of a conversation is taken up, the ended one with the one that began after it, in the order they
// began (not their ids').
TEST(RunningTurns, TurnsAreTakenUpInTheOrderTheyBegan) {
    RunningTurns turns;
    Page page;
    turns.begin(turn("z-first", "c1"), 0);
    turns.begin(turn("m-other", "c2"), 0);
    turns.finish("z-first", {}, page.send());
    turns.begin(turn("a-next", "c1"), 1);
    turns.begin(turn("b-later", "c1"), 2);
    std::vector<std::string> ids;
    for (const auto& listed : turns.take_up(2, page.send()))
        ids.push_back(listed["turnId"].get<std::string>());
    EXPECT_EQ(ids, (std::vector<std::string>{"z-first", "m-other", "a-next"}));
    EXPECT_EQ(page.seen, (std::vector<std::string>{"z-first resumed", "z-first settled", "m-other resumed",
                                                   "a-next resumed"}));
}

// A turn counts as stored once its conversation is in a stored document, whether that save came before the
// turn began or after; a later document without it (a removal) leaves it stored.
TEST(RunningTurns, ATurnIsStoredOnceItsConversationIsInAStoredDocument) {
    RunningTurns turns;
    Page page;
    turns.conversations_stored({"c-old"});
    turns.begin(turn("t-old", "c-old"), 0);
    turns.begin(turn("t-new", "c-new"), 0);
    turns.begin(turn("t-lost", "c-lost"), 0);
    auto stored = [&] {
        std::vector<std::string> flags;
        for (const auto& listed : turns.take_up(1, page.send()))
            flags.push_back(listed["turnId"].get<std::string>() + "=" +
                            (listed["stored"].get<bool>() ? "stored" : "not"));
        return flags;
    };
    EXPECT_EQ(stored(), (std::vector<std::string>{"t-old=stored", "t-new=not", "t-lost=not"}));
    turns.conversations_stored({"c-new", "c-old"});
    turns.conversations_stored({"c-old"});
    EXPECT_EQ(stored(), (std::vector<std::string>{"t-old=stored", "t-new=stored", "t-lost=not"}));
}

agents::QueuedMessage queued(std::string id, std::string conversation) {
    return {.id = std::move(id), .conversation_id = std::move(conversation), .prompt = "next"};
}

std::vector<std::string> queued_ids(const core::json::OrderedJson& list) {
    std::vector<std::string> ids;
    for (const auto& message : list)
        ids.push_back(message["id"].get<std::string>() + "@" + message["conversationId"].get<std::string>());
    return ids;
}

// The page's queue is kept for the pages after it; a message leaves it when its turn begins, whichever of the
// two the application hears first.
TEST(RunningTurns, TheQueueIsKeptForTheNextPageUntilItsTurnsBegin) {
    RunningTurns turns;
    Page page;
    EXPECT_TRUE(turns.queued_before(1).empty());
    turns.begin(turn("t1", "c1"), 0);
    turns.keep_queue({queued("q1", "c1"), queued("q2", "c1"), queued("q3", "c2")}, 0);
    EXPECT_TRUE(turns.queued_before(0).empty()); // the page that queued them has them
    EXPECT_EQ(queued_ids(turns.queued_before(1)), (std::vector<std::string>{"q1@c1", "q2@c1", "q3@c2"}));
    const auto listed = turns.queued_before(1);
    EXPECT_EQ(listed[0]["prompt"], "next");
    EXPECT_TRUE(listed[0]["attachments"].is_array());

    // q2's turn begins, then a queue that still holds it (and no longer q1) is kept.
    turns.begin(turn("q2", "c1"), 0);
    EXPECT_EQ(queued_ids(turns.queued_before(1)), (std::vector<std::string>{"q1@c1", "q3@c2"}));
    turns.keep_queue({queued("q2", "c1"), queued("q3", "c2")}, 0);
    EXPECT_EQ(queued_ids(turns.queued_before(1)), (std::vector<std::string>{"q3@c2"}));

    // The page that took them up keeps its own queue; a page after it reads that one.
    turns.keep_queue({queued("q3", "c2"), queued("q4", "c1")}, 1);
    EXPECT_TRUE(turns.queued_before(1).empty());
    EXPECT_EQ(queued_ids(turns.queued_before(2)), (std::vector<std::string>{"q3@c2", "q4@c1"}));
    turns.keep_queue({}, 1);
    EXPECT_TRUE(turns.queued_before(2).empty());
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

namespace {

// What one quit leaves, through JSON text as the file holds it, carried into the next start's `next`.
void carry_over(const RunningTurns& quitting, RunningTurns& next) {
    next.carry(core::json::parse(core::json::dump(quitting.left_at_quit())).value());
}

} // namespace

// A quit hands the next start its ended turns (a running one ends by the quit and is not among them) and the
// messages queued and not begun; the first page takes the turns up and puts the messages back in drafts.
TEST(RunningTurns, AQuitHandsItsEndedTurnsAndUnsentMessagesToTheNextStart) {
    RunningTurns turns;
    Page page;
    turns.conversations_stored({"c1"});
    turns.begin(turn("t1", "c1"), 1);
    emit(turns, page, {ev("session", {}, "s1"), ev("text", "Hel"), ev("text", "lo"), ev("end")});
    turns.finish("t1", {}, page.send());
    turns.begin(turn("t2", "c2"), 1);
    emit(turns, page, {ev("text", "partial", {}, "t2")});
    turns.finish("t2", core::fail(std::string("Stopped")), page.send());
    turns.begin(turn("t3", "c3"), 1); // running at the quit
    turns.keep_queue({queued("q1", "c1"), queued("t3", "c3"), queued("q2", "c2")}, 1);

    RunningTurns next;
    carry_over(turns, next);
    Page first;
    const auto listed = next.take_up(1, first.send());
    std::vector<std::string> flags;
    for (const auto& entry : listed)
        flags.push_back(entry["turnId"].get<std::string>() +
                        (entry["running"].get<bool>() ? " running" : "") +
                        (entry["stored"].get<bool>() ? " stored" : ""));
    EXPECT_EQ(flags, (std::vector<std::string>{"t1 stored", "t2"}));
    EXPECT_EQ(first.seen, (std::vector<std::string>{"t1 resumed", "t1 session @s1", "t1 text Hello", "t1 end",
                                                    "t1 settled", "t2 resumed", "t2 text partial",
                                                    "t2 settled Stopped"}));
    EXPECT_TRUE(next.queued_before(1).empty()); // not queued again: they go to the drafts

    // They are given to every page until a drafts document is stored after one took them; a quit meanwhile
    // hands them on with the queue of its own page, each once.
    next.drafts_stored();
    EXPECT_EQ(queued_ids(next.unsent()), (std::vector<std::string>{"q1@c1", "q2@c2"}));
    EXPECT_EQ(queued_ids(next.unsent()), (std::vector<std::string>{"q1@c1", "q2@c2"}));
    next.keep_queue({queued("q1", "c1"), queued("q3", "c1")}, 1);
    EXPECT_EQ(queued_ids(next.left_at_quit()["queued"]),
              (std::vector<std::string>{"q1@c1", "q2@c2", "q3@c1"}));
    EXPECT_EQ(next.left_at_quit()["turns"].size(), 2u);
    next.drafts_stored();
    EXPECT_TRUE(next.unsent().empty());
    EXPECT_EQ(queued_ids(next.left_at_quit()["queued"]), (std::vector<std::string>{"q1@c1", "q3@c1"}));
}

TEST(RunningTurns, WhatAQuitLeftIsReadEntryByEntry) {
    using core::json::Json;
    const Json event = {{"turnId", "t1"}, {"kind", "text"}, {"text", "a"}};
    const Json input = {{"turnId", "t1"}, {"conversationId", "c1"}, {"backend", "claude"}, {"prompt", "p"}};
    const Json good = {
        {"input", input}, {"stored", false}, {"error", nullptr}, {"events", Json::array({event})}};
    Json other_turns_event = good;
    other_turns_event["events"][0]["turnId"] = "t2";
    Json no_input = good;
    no_input.erase("input");
    Json extra = good;
    extra["more"] = 1;
    const Json message = {
        {"id", "q1"}, {"conversationId", "c1"}, {"prompt", "p"}, {"attachments", Json::array()}};

    for (const Json& left : {Json(nullptr), Json::array(), Json{{"turns", 1}, {"queued", "x"}}}) {
        RunningTurns turns;
        turns.carry(left);
        EXPECT_EQ(turns.size(), 0u);
        EXPECT_TRUE(turns.unsent().empty());
    }
    RunningTurns turns;
    turns.carry({{"turns", Json::array({other_turns_event, no_input, extra, 7, good})},
                 {"queued", Json::array({Json{{"id", 1}}, message})}});
    EXPECT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns.running(), std::vector<std::string>{});
    EXPECT_EQ(queued_ids(turns.unsent()), (std::vector<std::string>{"q1@c1"}));
}
