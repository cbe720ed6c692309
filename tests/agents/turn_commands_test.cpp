/*
 * Covers the path of a turn as the page sees it: the shape of its events, the strict reading of
 * its input, the checks before it starts, and the commands that start, stop and resume it. The
 * first tests call the event and input functions directly. The later ones run scripted agents
 * through the chats and compare what the recorder got. Several depend on order: a test waits for
 * an agent's event before it stops the turn or loads a page, so that it acts on a turn that is
 * really running.
 */
#include "agents/turn_commands.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "agents/agent_stream.h"
#include "app/commands.h"
#include "app/persistence.h"
#include "core/text.h"
#include "platform/fake_desktop.h"
#include "turn_fixture.h"

namespace agents_test {
namespace {

using core::json::Json;

TEST(AgentEvents, KeysInOrderAndAbsentOnesLeftOut) {
    std::vector<std::string> seen;
    std::vector<std::string> captured;
    agents::EventChannel channel{
        .capture =
            [&](std::string_view turn, std::string_view kind, const std::optional<std::string>& text,
                const std::optional<std::string>& session) {
                // An absent text or session is written as "-", which keeps it apart from one that
                // is present but empty.
                captured.push_back(std::string(turn) + "|" + std::string(kind) + "|" + text.value_or("-") +
                                   "|" + session.value_or("-"));
            },
        .emit =
            [&](std::string_view name, const core::json::OrderedJson& payload) {
                seen.push_back(std::string(name) + " " + core::json::dump(payload));
            },
    };
    agents::emit_event(channel, "t1", "end");
    agents::emit_stream_event(
        channel, "t1",
        agents::StreamEvent{.kind = "tool", .text = "Bash", .session_id = {}, .part_id = "tu_1"});
    agents::emit_stream_event(channel, "t1", agents::StreamEvent{.kind = "session", .session_id = "s-9"});
    // The byte 0xff is not valid in UTF-8. The page gets the replacement character U+FFFD, the
    // bytes EF BF BD, in its place, while the recorder keeps the raw byte.
    agents::emit_event(channel, "t1", "error", "bad \xff byte");

    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  R"(agent-event {"turnId":"t1","kind":"end"})",
                  R"(agent-event {"turnId":"t1","kind":"tool","text":"Bash","partId":"tu_1"})",
                  R"(agent-event {"turnId":"t1","kind":"session","sessionId":"s-9"})",
                  "agent-event {\"turnId\":\"t1\",\"kind\":\"error\",\"text\":\"bad \xEF\xBF\xBD byte\"}",
              }));
    // The recorder sees every event first, without the part id.
    EXPECT_EQ(captured, (std::vector<std::string>{"t1|end|-|-", "t1|tool|Bash|-", "t1|session|-|s-9",
                                                  "t1|error|bad \xff byte|-"}));
}

TEST(AgentEvents, LongTextReachesThePageInWholeCharacterPieces) {
    std::vector<std::string> pieces;
    // Counts recorder calls: a long text is one event there, however many pieces the page gets.
    int captured = 0;
    agents::EventChannel channel{
        .capture = [&](std::string_view, std::string_view, const std::optional<std::string>&,
                       const std::optional<std::string>&) { ++captured; },
        .emit =
            [&](std::string_view, const core::json::OrderedJson& payload) {
                pieces.push_back(payload.at("text").get<std::string>());
            },
    };
    // A four-byte character stands across the first cut, a two-byte one across the second.
    const std::size_t limit = agents::kPageTextPiece;
    // The four-byte character takes the offsets limit - 2 to limit + 1, so a cut at the limit
    // would split it. The first piece therefore stops at limit - 2.
    std::string text(limit - 2, 'a');
    text += "\xF0\x9F\x98\x80";
    // The second piece holds the 4 bytes carried over and limit - 5 letters, which makes limit -
    // 1. The next character needs 2 bytes and would end at limit + 1, so it moves to the third
    // piece along with "tail".
    text += std::string(limit - 5, 'b');
    text += "\xC3\xA9tail";
    agents::emit_event(channel, "t1", "text", text);

    EXPECT_EQ(captured, 1);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].size(), limit - 2);
    EXPECT_EQ(pieces[1].size(), limit - 1);
    std::string joined;
    for (const std::string& piece : pieces) {
        EXPECT_TRUE(core::text::is_valid_utf8(piece));
        joined += piece;
    }
    // Joining the pieces gives back the same bytes, so no character is lost or sent twice at a
    // cut.
    EXPECT_EQ(joined, text);

    // Other kinds, and texts within the limit, go whole.
    pieces.clear();
    agents::emit_event(channel, "t1", "thinking", text);
    agents::emit_event(channel, "t1", "text", std::string(limit, 'c'));
    // One payload for each event: the long "thinking" text is not cut, and a "text" of exactly the
    // limit still fits in one piece.
    EXPECT_EQ(pieces.size(), 2u);
}

TEST(StartAgentTurnInput, StrictReading) {
    const Json attachment = {
        {"name", "a.txt"}, {"mediaType", "text/plain"}, {"path", "/w/a.txt"}, {"size", 5}};
    // The smallest input that is accepted. The prompt has to be present but may be empty, whereas
    // null is refused further down.
    const Json base = {{"turnId", "t"}, {"conversationId", "c"}, {"backend", "claude"}, {"prompt", ""}};
    // Both helpers change a copy, so each row differs from the accepted input in one key only.
    auto with = [&](std::string key, Json value) {
        Json out = base;
        out[key] = std::move(value);
        return out;
    };
    auto without = [&](std::string key) {
        Json out = base;
        out.erase(key);
        return out;
    };
    Json extra_in_attachment = attachment;
    extra_in_attachment["extra"] = 1;
    Json attachment_without_size = attachment;
    attachment_without_size.erase("size");
    Json attachment_with_null_size = attachment;
    attachment_with_null_size["size"] = nullptr;
    struct Case {
        std::string name;
        Json value;
        std::optional<std::string> error; // nullopt: accepted
    };
    // Null counts as absent for an optional text or an attachment's size, but not for the
    // attachments list, which has to be an array when its key is present.
    std::vector<Case> cases{
        {"minimal", base, {}},
        {"optional texts as null", with("sessionId", nullptr), {}},
        {"attachments", with("attachments", Json::array({attachment})), {}},
        {"attachment without size", with("attachments", Json::array({attachment_without_size})), {}},
        {"attachment with null size", with("attachments", Json::array({attachment_with_null_size})), {}},
        {"missing turnId", without("turnId"), "missing field `turnId`"},
        {"null prompt", with("prompt", nullptr), "invalid type: null, expected a string"},
        {"model as a number", with("model", 3), "invalid type: integer, expected a string"},
        {"attachments null", with("attachments", nullptr), "invalid type: null, expected an array"},
        {"unknown key", with("extra", true), "unknown field `extra`"},
        {"unknown key in an attachment", with("attachments", Json::array({extra_in_attachment})),
         "unknown field `extra`"},
        {"not an object", Json::array(), "invalid type: array, expected an object"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto read = agents::read_start_agent_turn_input(row.value);
        if (!row.error) {
            EXPECT_TRUE(read) << read.error();
            continue;
        }
        ASSERT_FALSE(read);
        // Only the start is compared, so the reader may add more after the reason.
        EXPECT_TRUE(read.error().starts_with(*row.error)) << read.error();
    }
    auto full = agents::read_start_agent_turn_input(with("attachments", Json::array({attachment})));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->turn_id, "t");
    // A missing sessionId reads as no value rather than as an empty text.
    EXPECT_FALSE(full->session_id);
    ASSERT_EQ(full->attachments.size(), 1u);
    EXPECT_EQ(full->attachments[0].media_type, "text/plain");
}

TEST_F(TurnWorld, ConsentIsCheckedFirstAndRefusalsSendNothing) {
    const std::string conversation = "00000000-0000-4000-8000-00000000000a";
    // Takes the conversation id apart from the turn id, so a row can pair either state of the
    // consent with a good or a bad conversation.
    auto start_turn = [&](std::string turn, std::string conversation_id) {
        auto in = input(std::move(turn), "hello");
        in.conversation_id = std::move(conversation_id);
        return run(agents::start_agent_turn(*m_chats, std::move(in)));
    };

    // No consent: refused before the conversation id is even looked at.
    fs::remove(app_home() / "state" / "legal-consent.json");
    auto missing = start_turn("t1", "not-a-uuid");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), agents::kReviewAcknowledgements);

    // The stream is a temporary and closes at the end of the statement, so the text is in the file
    // before the next start reads it. Consent to this version gets the same answer as no consent
    // at all.
    std::ofstream(app_home() / "state" / "legal-consent.json") << R"({"version":"2026-01-01"})";
    auto rejected = start_turn("t2", conversation);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error(), agents::kReviewAcknowledgements);

    fs::remove(app_home() / "state" / "legal-consent.json");
    // A directory at the file's path is a different failure from a missing file. The file has to
    // go first, because create_directory does not replace it.
    fs::create_directory(app_home() / "state" / "legal-consent.json");
    auto unreadable = start_turn("t3", conversation);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("persisted state path is not a regular file" +
                                               std::string(persistence::kKeptAside)))
        << unreadable.error();
    // Kept aside, the consent is missing: the acknowledgements are asked for again.
    EXPECT_EQ(start_turn("t3b", conversation).error(), agents::kReviewAcknowledgements);
    // The directory was moved aside by the failed read, so the path is free for a real consent
    // file again.
    accept_legal_notice();

    // The same bad id that was hidden behind the missing consent at "t1" is now what the start is
    // refused for, which proves the order of the two checks.
    auto invalid = start_turn("t4", "not-a-uuid");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), agents::kInvalidConversation);

    // A scheduled turn goes to the automations, which refuse it until they exist.
    auto scheduled = input("t5", "hello");
    scheduled.automation_id = "a-1";
    auto refused = run(agents::start_agent_turn(*m_chats, scheduled));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), agents::kScheduledTurnsUnavailable);

    // None of the refused starts sent an event or left a conversation marked as active. "t6" can
    // therefore start on the conversation that "t2" and "t3" were refused on.
    EXPECT_TRUE(m_recorder.events().empty());
    EXPECT_EQ(m_chats->active_chats().size(), 0u);
    EXPECT_TRUE(start_turn("t6", conversation));
}

TEST_F(TurnWorld, OneRunningTurnPerConversationAndSession) {
    // Two starts on one conversation at once: one runs, the other fails at once and sends nothing.
    const std::string conversation = "00000000-0000-4000-8000-0000000000b1";
    // Both turns would hang once started, so the one that is ready first can only be the refused
    // one.
    auto first = input("t-first", "@scenario:hang");
    auto second = input("t-second", "@scenario:hang");
    first.conversation_id = second.conversation_id = conversation;
    first.session_id = "sess-1";
    second.session_id = "sess-1";
    auto a = start(agents::start_agent_turn(*m_chats, first));
    auto b = start(agents::start_agent_turn(*m_chats, second));
    // Which start wins depends on scheduling, so the test finds the loser first and names both
    // turns from it.
    Pending<core::Result<void>>* refused = nullptr;
    ASSERT_TRUE(wait_until([&] {
        // A wait of zero only looks at the future. Calling get() here would block for good on the
        // turn that hangs.
        if (a.wait_for(0ms) == std::future_status::ready)
            refused = &a;
        else if (b.wait_for(0ms) == std::future_status::ready)
            refused = &b;
        return refused != nullptr;
    })) << "neither start was refused";
    auto& running = refused == &a ? b : a;
    const std::string running_turn = refused == &a ? "t-second" : "t-first";
    const std::string refused_turn = refused == &a ? "t-first" : "t-second";
    EXPECT_EQ(refused->get().error(), agents::kConversationBusy);
    ASSERT_TRUE(m_recorder.wait_for(running_turn));

    // Another conversation resuming the same session: refused, and its conversation key is free again.
    auto resumer = input("t-resume", "hello");
    resumer.session_id = "sess-1";
    // This conversation is not the busy one, so only the session can be the reason for the
    // refusal.
    const std::string resumer_conversation = resumer.conversation_id;
    auto same_session = run(agents::start_agent_turn(*m_chats, resumer));
    ASSERT_FALSE(same_session);
    EXPECT_EQ(same_session.error(), agents::kConversationBusy);
    // A start claims its conversation as well as its session. When the session turns out to be
    // taken, the conversation has to be given back, or it would stay busy with no turn in it.
    EXPECT_FALSE(m_chats->active_chats().contains("chat:" + resumer_conversation));

    // The same session id under the other agent is another key: that turn runs.
    auto other_agent = input("t-codex", "hello", "codex");
    other_agent.session_id = "sess-1";
    EXPECT_TRUE(run(agents::start_agent_turn(*m_chats, other_agent)));

    EXPECT_TRUE(m_recorder.turn(refused_turn).empty());
    EXPECT_TRUE(m_recorder.turn("t-resume").empty());
    // The refused starts left no trace in the running turn's events either.
    EXPECT_EQ(m_recorder.turn(running_turn).size(), 1u); // only its "session" so far

    EXPECT_TRUE(run(m_chats->stop_agent_turn(running_turn)));
    EXPECT_EQ(running.get().error(), "Stopped");
    // Ending a turn frees its conversation and its session, so nothing is left after the stop.
    EXPECT_EQ(m_chats->active_chats().size(), 0u);
}

// What a page that took a turn up sees of it: the events from the take-up's "resumed" on, their texts joined.
struct TakenUp {
    std::vector<std::string> events;
    std::string text;
};

// Without a "resumed" event the result is empty. The check against end() is needed because
// std::next must not step past it. The "resumed" event itself is left out, so the first entry is
// the first thing the page is given after it.
TakenUp taken_up(const std::vector<std::string>& events, const std::string& turn) {
    TakenUp seen;
    auto resumed = std::ranges::find(events, event(turn, "resumed"));
    for (auto it = resumed == events.end() ? resumed : std::next(resumed); it != events.end(); ++it) {
        auto payload = core::json::parse(*it, core::json::DuplicateKeys::Allow);
        // The events are matched as the recorded JSON text, and only those of kind "text" add to
        // the joined text.
        if (payload && (*payload)["kind"] == "text")
            seen.text += (*payload)["text"].get<std::string>();
        seen.events.push_back(*it);
    }
    return seen;
}

TEST_F(TurnWorld, APageTakingUpRunningTurnsGetsEveryEventOnceAndTheirResults) {
    // A Claude turn that streams a "." four times a second, and a ChatGPT turn that hangs until stopped.
    auto claude = start(agents::start_agent_turn(*m_chats, input("t-drip", "@scenario:drip-1")));
    auto chatgpt = start(agents::start_agent_turn(*m_chats, input("t-chat", "@scenario:hang", "codex")));
    // Both turns have sent text before the page loads, so the take-up has something to repeat as
    // well as something still to come.
    ASSERT_TRUE(m_recorder.wait_for(event("t-drip", "text", ".")));
    ASSERT_TRUE(m_recorder.wait_for(event("t-chat", "text", "working")));

    EXPECT_EQ(m_chats->take_up_turns().size(), 0u); // the page that started them has them
    // Tells the chats that a new page is there. Until then the list is empty, and afterwards both
    // running turns are handed to it.
    m_chats->page_loaded();
    const auto listed = m_chats->take_up_turns();
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& turn : listed)
        EXPECT_TRUE(turn["running"].get<bool>()) << turn.dump();
    // Lets the streaming turn run to its own end after the take-up, while the hanging one has to
    // be stopped.
    EXPECT_TRUE(claude.get());
    EXPECT_TRUE(run(m_chats->stop_agent_turn("t-chat")));
    EXPECT_EQ(chatgpt.get().error(), "Stopped");

    const auto drip = taken_up(m_recorder.turn("t-drip"), "t-drip");
    // The first "." was sent before the page loaded, so it has to be repeated after "resumed". A
    // lost event would shorten this text, and one sent twice would lengthen it.
    EXPECT_EQ(drip.text, "....late");
    ASSERT_GE(drip.events.size(), 3u);
    // The session event also came before the take-up and is repeated first, so the new page learns
    // the session id.
    EXPECT_EQ(drip.events.front(), event("t-drip", "session", {}, "sess-1"));
    // "end" is the agent's own last event. "settled" follows it with the turn's result, as the new
    // page does not have the call that started the turn.
    EXPECT_EQ(drip.events[drip.events.size() - 2], event("t-drip", "end"));
    EXPECT_EQ(drip.events.back(), event("t-drip", "settled"));

    const auto chat = taken_up(m_recorder.turn("t-chat"), "t-chat");
    EXPECT_EQ(chat.text, "working");
    // For a turn that failed, "settled" carries the error text, the same one its starter got.
    EXPECT_EQ(chat.events.back(), event("t-chat", "settled", "Stopped"));
    EXPECT_EQ(m_chats->active_chats().size(), 0u);
}

TEST_F(TurnWorld, TheTurnsOfAPageGoneForGoodAreStoppedAsByItsStop) {
    auto hang = start(agents::start_agent_turn(*m_chats, input("t-hang", "@scenario:hang")));
    ASSERT_TRUE(m_recorder.wait_for("t-hang"));
    m_chats->stop_page_turns();
    // Waiting for the turn's result first makes sure the signal has been sent before the signals
    // are compared.
    EXPECT_EQ(hang.get().error(), "Stopped");
    EXPECT_EQ(signals(), std::vector<int>{SIGTERM});
    m_chats->stop_page_turns(); // nothing runs: nothing to stop
    EXPECT_EQ(signals().size(), 1u);
}

TEST_F(TurnWorld, CommandsReadTheirArgumentsAndSettleWithNull) {
    app::CommandRegistry registry;
    ASSERT_TRUE(agents::register_turn_commands(registry));
    // The bodies are looked up by the names the page calls them by, and checked before use because
    // each is dereferenced below.
    auto* start_body = registry.task_body("start_agent_turn");
    auto* stop_body = registry.task_body("stop_agent_turn");
    auto* resume_body = registry.task_body("resume_agent_turns");
    ASSERT_TRUE(start_body && stop_body && resume_body);

    platform::testing::FakeApplication desktop;
    app::AppContext context{m_runtime, desktop, m_processes};
    context.chats = m_chats;
    Json good = {{"input",
                  {{"turnId", "t-cmd"},
                   {"conversationId", next_conversation()},
                   {"backend", "claude"},
                   {"prompt", "hello"}}}};
    auto done = run((*start_body)(context, app::CommandArgs("start_agent_turn", good)));
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(done->is_null());
    // No page has taken this turn up, so "end" is its last event and no "settled" comes after it.
    EXPECT_EQ(m_recorder.turn("t-cmd").back(), event("t-cmd", "end"));

    Json bad = good;
    bad["input"]["extra"] = 1;
    auto refused = run((*start_body)(context, app::CommandArgs("start_agent_turn", bad)));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("unknown field `extra`"), std::string::npos) << refused.error();
    // The error names the argument as well as the key, so the caller can tell which part of the
    // call was wrong.
    EXPECT_NE(refused.error().find("input"), std::string::npos) << refused.error();

    // Stopping a turn that is not running is no error and settles with null like any other stop.
    auto stopped =
        run((*stop_body)(context, app::CommandArgs("stop_agent_turn", Json{{"turnId", "nothing"}})));
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->is_null());

    // The page's queue, read strictly.
    auto* keep_body = registry.task_body("keep_queued_messages");
    ASSERT_TRUE(keep_body);
    Json message = {
        {"id", "q-1"}, {"conversationId", "c-q"}, {"prompt", "next"}, {"attachments", Json::array()}};
    // Each row breaks one rule of the list: its type, a required key or an unknown key. The
    // refusal has to contain the matching reason.
    for (const auto& [messages, error] : std::vector<std::pair<Json, std::string>>{
             {Json::object(), "invalid type: object, expected a list"},
             {Json::array({Json{{"id", "q-2"}, {"prompt", "p"}}}), "missing field `conversationId`"},
             {Json::array({Json{{"id", "q-2"}, {"conversationId", "c"}, {"prompt", "p"}, {"extra", 1}}}),
              "unknown field `extra`"},
         }) {
        auto refused =
            run((*keep_body)(context, app::CommandArgs("keep_queued_messages", {{"messages", messages}})));
        ASSERT_FALSE(refused) << messages.dump();
        EXPECT_NE(refused.error().find(error), std::string::npos) << refused.error();
    }
    auto kept = run((*keep_body)(
        context, app::CommandArgs("keep_queued_messages", {{"messages", Json::array({message})}})));
    ASSERT_TRUE(kept) << kept.error();

    // The ended turn and the queue, kept for a page that comes back.
    m_chats->page_loaded();
    auto resumed = run((*resume_body)(context, app::CommandArgs("resume_agent_turns", Json::object())));
    ASSERT_TRUE(resumed) << resumed.error();
    const auto& turns = (*resumed)["turns"];
    // Only the turn that ran is listed. The start refused for its extra key left nothing to
    // resume.
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0]["turnId"], "t-cmd");
    // The turn is already over, yet it is still handed to the new page, marked as not running.
    EXPECT_FALSE(turns[0]["running"].get<bool>());
    // Compared as text, so the order of the keys counts along with the values.
    EXPECT_EQ((*resumed)["queued"].dump(),
              R"([{"id":"q-1","conversationId":"c-q","prompt":"next","attachments":[]}])");
}

} // namespace
} // namespace agents_test
