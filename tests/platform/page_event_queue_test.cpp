/*
 * Exercises the queue that carries events and call answers to the page. A push returns true when
 * nothing was waiting, which tells the caller to arrange one delivery, and take then removes the
 * waiting events in order, stopping after an answer. page_event_batch turns the taken events into
 * the text of one script call. The tests cover this order, the size limit, the joining of
 * neighbouring texts, the filtering of a batch and pushes from several threads.
 */
#include "platform/page_event_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

std::vector<std::string> payloads(const std::vector<PageEvent>& events) {
    std::vector<std::string> texts;
    for (const PageEvent& event : events)
        texts.push_back(event.payload);
    return texts;
}

TEST(PageEventQueue, AsksForOneDeliveryPerBatchAndKeepsTheOrder) {
    PageEventQueue queue;
    EXPECT_TRUE(queue.push({"agent-event", "1"}));
    EXPECT_FALSE(queue.push({"menu:view", "2"}));
    EXPECT_FALSE(queue.push({"agent-event", "3"}));
    const std::vector<PageEvent> batch = queue.take();
    EXPECT_EQ(payloads(batch), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(batch[1].name, "menu:view");
    EXPECT_TRUE(queue.take().empty());
    EXPECT_FALSE(queue.waiting());
    EXPECT_TRUE(queue.push({"agent-event", "4"})); // a new batch needs its own delivery
    EXPECT_TRUE(queue.waiting());
}

TEST(PageEventQueue, TakesUpToASize) {
    PageEventQueue queue;
    for (const char* payload : {"aaaa", "bbbb", "cccc", "dddddddddddd"})
        queue.push({"e", payload});
    // Two payloads make 8 bytes, within 9, and a third would make 12. The next take stops after
    // "cccc" because the 12-byte payload would pass 5.
    EXPECT_EQ(payloads(queue.take(9)), (std::vector<std::string>{"aaaa", "bbbb"}));
    EXPECT_EQ(payloads(queue.take(5)), (std::vector<std::string>{"cccc"}));
    // One event larger than the size is still taken alone.
    EXPECT_EQ(payloads(queue.take(5)), (std::vector<std::string>{"dddddddddddd"}));
    EXPECT_FALSE(queue.waiting());
}

// An answer keeps its place among the events and ends a take, so that the page settles the call before it
// sees the events pushed after the answer.
TEST(PageEventQueue, AnAnswerEndsATakeAndIsNeverJoined) {
    using core::json::OrderedJson;
    auto text = [](std::string value) {
        return appendable_page_event("agent-event",
                                     OrderedJson{{"turnId", "t"}, {"kind", "text"}, {"text", value}});
    };
    PageEventQueue queue;
    EXPECT_TRUE(queue.push(text("a")));
    // The text pushed first is still at the head, so the waiting answers do not count until they
    // get there.
    EXPECT_FALSE(queue.answer_first());
    EXPECT_FALSE(queue.push(page_answer(7, 1, R"({"ok":true,"value":null})")));
    EXPECT_FALSE(queue.push(text("b")));
    EXPECT_FALSE(queue.push(page_answer(8, 1, R"({"ok":false,"error":"no"})")));
    EXPECT_FALSE(queue.push(page_answer(9, 1, R"({"ok":true,"value":1})")));

    // Five events wait, but this take stops at the answer to call 7. The text "b" is not joined to
    // "a", though the two are alike, because the answer lies between them.
    std::vector<PageEvent> batch = queue.take();
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0].payload, R"({"turnId":"t","kind":"text","text":"a"})");
    EXPECT_EQ(batch[1].call, 7u);
    EXPECT_EQ(payloads(queue.take()), (std::vector<std::string>{R"({"turnId":"t","kind":"text","text":"b"})",
                                                                R"({"ok":false,"error":"no"})"}));
    // The previous take ended with the answer to call 8, which leaves the answer to call 9 at the
    // head.
    EXPECT_TRUE(queue.answer_first());
    batch = queue.take();
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].call, 9u);
    EXPECT_FALSE(queue.waiting());
    EXPECT_FALSE(queue.answer_first());

    // The parts of a long answer: each ends a take, and none settles the call.
    EXPECT_TRUE(queue.push(page_answer(10, 1, R"({"ok":true,"part":[1]})", true)));
    EXPECT_FALSE(queue.push(page_answer(10, 1, R"({"ok":true,"value":[2]})")));
    // A part at the head is reported by part_first and not by answer_first. Once it is taken, the
    // closing answer for the same call moves up and the two results swap.
    EXPECT_FALSE(queue.answer_first());
    EXPECT_TRUE(queue.part_first());
    EXPECT_EQ(payloads(queue.take()), std::vector<std::string>{R"({"ok":true,"part":[1]})"});
    EXPECT_TRUE(queue.answer_first());
    EXPECT_FALSE(queue.part_first());
    EXPECT_EQ(payloads(queue.take()), std::vector<std::string>{R"({"ok":true,"value":[2]})"});
}

TEST(PageEventQueue, JoinsAppendableTextsThatWaitAlike) {
    using core::json::OrderedJson;
    auto text = [](std::string turn, std::string value) {
        return appendable_page_event("agent-event",
                                     OrderedJson{{"turnId", turn}, {"kind", "text"}, {"text", value}});
    };
    PageEventQueue queue;
    // These two wait side by side and differ in their text alone, so they become one event. The
    // quotes, the two-byte letter and the newline must still be valid JSON after joining.
    EXPECT_TRUE(queue.push(text("t1", "He said \"hi")));
    EXPECT_FALSE(queue.push(text("t1", "\" \xC3\xA9\n")));
    EXPECT_FALSE(queue.push(text("t2", "other turn")));
    // This event separates the texts of t2. Joining across it would move "after the end" ahead of
    // the end, so that text starts a new event, which "!" then joins.
    EXPECT_FALSE(queue.push({"agent-event", R"({"turnId":"t2","kind":"end"})"}));
    EXPECT_FALSE(queue.push(text("t2", "after the end")));
    EXPECT_FALSE(queue.push(text("t2", "!")));
    // Not appendable: another member last, or no text at all.
    EXPECT_EQ(appendable_page_event("e", OrderedJson{{"text", "a"}, {"partId", "p"}}).join_at, 0u);
    EXPECT_EQ(appendable_page_event("e", OrderedJson{{"text", 1}}).join_at, 0u);
    EXPECT_EQ(appendable_page_event("e", OrderedJson::array()).join_at, 0u);

    const std::vector<PageEvent> batch = queue.take();
    EXPECT_EQ(payloads(batch), (std::vector<std::string>{
                                   R"({"turnId":"t1","kind":"text","text":"He said \"hi\" é\n"})",
                                   R"({"turnId":"t2","kind":"text","text":"other turn"})",
                                   R"({"turnId":"t2","kind":"end"})",
                                   R"({"turnId":"t2","kind":"text","text":"after the end!"})",
                               }));
    // A taken event takes in nothing more; nor does one that would grow past the limit.
    EXPECT_TRUE(queue.push(text("t2", "!")));
    // With the waiting "!" the joined text would exceed kJoinLimit by one byte, so it stays
    // separate and the take returns two events.
    EXPECT_FALSE(queue.push(text("t2", std::string(PageEventQueue::kJoinLimit, 'x'))));
    EXPECT_EQ(queue.take().size(), 2u);
}

// One script call carries the batch as a JSON array of [name, payload] pairs: a name with a quote, a
// backslash or a control character breaks none of the events around it. An answer is [call, envelope].
TEST(PageEventQueue, BatchTextCarriesEveryNameAsAJsonStringAndEveryCallAsANumber) {
    // The first call number is 2^53 - 1, the largest integer up to which JavaScript numbers are
    // exact, so it must come through unrounded.
    const std::vector<PageEvent> events = {
        {"agent-event", R"({"turnId":"t1","text":"a \"b\""})"},
        {"say \"hi\"", "1"},
        page_answer(9007199254740991, 3, R"({"ok":true,"value":"v"})"),
        {"back\\slash\nline", "[true,null]"},
        {"not listened to", "2"},
        page_answer(4, 2, R"({"ok":true,"value":null})"), // an earlier document's
        {"menu:view", R"("x")"},
    };
    // Answers have a nonzero call and are kept by document, and other events are kept by name. Of
    // the seven, the unlistened event and the answer for document 2 drop out, leaving five with no
    // gap in the array.
    const std::string text = page_event_batch(events, [](const PageEvent& event) {
        return event.call != 0 ? event.document == 3 : event.name != "not listened to";
    });
    const auto batch = core::json::parse(text);
    ASSERT_TRUE(batch) << text;
    // The parsed value is compared, so spacing in the batch text does not matter.
    const core::json::Json expected = core::json::Json::array({
        {"agent-event", {{"turnId", "t1"}, {"text", "a \"b\""}}},
        {"say \"hi\"", 1},
        {9007199254740991, {{"ok", true}, {"value", "v"}}},
        {"back\\slash\nline", {true, nullptr}},
        {"menu:view", "x"},
    });
    EXPECT_EQ(*batch, expected) << text;
    // When nothing passes the filter, or nothing was given, the text is empty rather than "[]".
    EXPECT_EQ(page_event_batch(events, [](const PageEvent&) { return false; }), "");
    EXPECT_EQ(page_event_batch({}, [](const PageEvent&) { return true; }), "");
}

TEST(PageEventQueue, EveryEventFromManyThreadsIsDeliveredOnce) {
    PageEventQueue queue;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&queue, t] {
            for (int i = 0; i < 1000; ++i)
                queue.push({"e", std::to_string(t) + ":" + std::to_string(i)});
        });
    std::vector<PageEvent> seen;
    for (bool running = true; running;) {
        // Evaluated before the take, so one more take follows after 4000 events have been seen and
        // would pick up a duplicate.
        running = seen.size() < 4000;
        for (PageEvent& event : queue.take())
            seen.push_back(std::move(event));
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(seen.size(), 4000u);
    // The next number expected from each thread. Events of different threads may interleave
    // freely, but those of one thread must arrive in the order it pushed them.
    std::vector<int> next(4, 0);
    for (const PageEvent& event : seen) {
        const int thread = event.payload[0] - '0';
        EXPECT_EQ(event.payload, std::to_string(thread) + ":" + std::to_string(next[thread]++));
    }
}

} // namespace
} // namespace platform
