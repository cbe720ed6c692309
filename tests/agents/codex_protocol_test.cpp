/*
 * Checks the text side of the Codex protocol in both directions: the JSON lines sent to the
 * server, and the way incoming lines are classified, routed and turned into stream events. Most
 * tests are tables of literal JSON whose rows each go through one stateless call and can be read
 * alone. The two notification parser tests differ: their rows share one parser that remembers
 * which items have already streamed text, so the order of the rows is part of the test. The last
 * tests cover the cleaning of stderr lines and the default limits.
 */
#include "agents/codex_protocol.h"

#include <gtest/gtest.h>

#include "agents/codex_appserver.h"

namespace {

using agents::StreamEvent;
using agents::codex::Json;
using agents::codex::MessageKind;

// Gives the parsed value that the classifier, the id readers and the notification parser take. The
// skim and the stderr report are handed the raw text instead, since malformed input is part of
// what they must handle.
Json json(std::string_view text) {
    return Json::parse(text);
}

// The comparisons are on whole strings, so a new member, a space or a different member order fails
// here even when the JSON means the same.
TEST(CodexProtocol, LinesAreCompactWithMembersInNameOrder) {
    using namespace agents::codex;
    // The newline belongs to the result because messages are framed one per line; a caller must
    // not add a second one. The version argument ends up in `clientInfo`.
    EXPECT_EQ(request_line(1, "initialize", initialize_params("0.1.24")),
              R"({"id":1,"method":"initialize","params":{"capabilities":{"experimentalApi":true},)"
              R"("clientInfo":{"name":"brisal-desktop","title":"Brisal Desktop","version":"0.1.24"}}})"
              "\n");
    EXPECT_EQ(notification_line("initialized", Json::object()),
              "{\"method\":\"initialized\",\"params\":{}}\n");
    struct Case {
        Json params;
        std::string line;
    };
    // An absent model or effort leaves its key out instead of writing null: the two turn rows
    // differ by exactly `effort` and `model`, apart from the prompt. Resuming is the base set plus
    // `threadId`, while an interrupt carries the two ids and none of the policy members. These
    // values are dumped without the trailing newline that the line builders add.
    std::vector<Case> cases{
        {base_thread_params("/w", std::nullopt),
         R"({"approvalPolicy":"never","cwd":"/w","permissions":"brisal-desktop","serviceTier":"flex"})"},
        {resume_thread_params("/w", "gpt-5", "thr-9"),
         R"({"approvalPolicy":"never","cwd":"/w","model":"gpt-5","permissions":"brisal-desktop",)"
         R"("serviceTier":"flex","threadId":"thr-9"})"},
        {turn_start_params("thr-1", "hi \"you\"", std::nullopt, std::nullopt),
         R"({"approvalPolicy":"never","input":[{"text":"hi \"you\"","type":"text"}],)"
         R"("permissions":"brisal-desktop","serviceTier":"flex","threadId":"thr-1"})"},
        {turn_start_params("thr-1", "p", "gpt-5", "high"),
         R"({"approvalPolicy":"never","effort":"high","input":[{"text":"p","type":"text"}],"model":"gpt-5",)"
         R"("permissions":"brisal-desktop","serviceTier":"flex","threadId":"thr-1"})"},
        {interrupt_params("thr-1", "turn-1"), R"({"threadId":"thr-1","turnId":"turn-1"})"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(core::json::dump(row.params), row.line);
    // The server matches a refusal to its request by the id, so the id goes back with its own JSON
    // type: a string stays quoted, and null and 7 stay bare.
    for (auto id : {R"("apr-1")", "null", "7"}) {
        EXPECT_EQ(refusal_line(json(id)),
                  std::string(R"({"error":{"code":-32601,"message":"Interactive approval )"
                              R"(is not available in Brisal Desktop"},"id":)") +
                      id + "}\n");
    }
}

TEST(CodexProtocol, IncomingLinesAreClassifiedInRuleOrder) {
    struct Case {
        std::string line;
        MessageKind kind;
    };
    // The presence of a key decides before its value does. With `method` present, an `id` of any
    // type, null included, makes a server request, so id 7 with method 7 is not taken for a
    // response. Without `method`, only a non-negative integer id makes a response, with or without
    // a result: 0 counts, while "3", -1, 1.5 and even 1.0 are ignored. A value that is not an
    // object is ignored too.
    std::vector<Case> cases{
        {R"({"id":3,"result":{}})", MessageKind::Response},
        {R"({"id":0})", MessageKind::Response},
        {R"({"id":"3","result":{}})", MessageKind::Ignored},
        {R"({"id":-1,"result":{}})", MessageKind::Ignored},
        {R"({"id":1.5})", MessageKind::Ignored},
        {R"({"id":1.0})", MessageKind::Ignored},
        {R"({"id":"apr-1","method":"x"})", MessageKind::ServerRequest},
        {R"({"id":null,"method":"x"})", MessageKind::ServerRequest},
        {R"({"id":7,"method":7})", MessageKind::ServerRequest},
        {R"({"method":"turn/started","params":{}})", MessageKind::Notification},
        {R"({"method":null})", MessageKind::Notification},
        {R"({"result":{}})", MessageKind::Ignored},
        {R"([1,2])", MessageKind::Ignored},
    };
    for (const auto& row : cases)
        EXPECT_EQ(agents::codex::classify(json(row.line)), row.kind) << row.line;
}

TEST(CodexProtocol, ResponseOutcomes) {
    struct Case {
        std::string line;
        core::Result<Json> outcome;
    };
    const std::string generic(agents::codex::kGenericResponseError);
    // An `error` key means failure even when it is null and a result stands beside it. Its text is
    // the error itself if that is a string, else its `message` if that is a string, else the
    // generic text. With neither `error` nor `result` the outcome is a success holding null.
    std::vector<Case> cases{
        {R"({"id":1,"result":{"a":1}})", json(R"({"a":1})")},
        {R"({"id":1})", Json()},
        {R"({"id":1,"error":null,"result":{}})", core::fail(generic)},
        {R"({"id":1,"error":"plain"})", core::fail("plain")},
        {R"({"id":1,"error":{"code":1}})", core::fail(generic)},
        {R"({"id":1,"error":{"message":"boom"}})", core::fail("boom")},
        {R"({"id":1,"error":{"message":5}})", core::fail(generic)},
    };
    for (const auto& row : cases)
        EXPECT_EQ(agents::codex::response_outcome(json(row.line)), row.outcome) << row.line;
}

TEST(CodexProtocol, IdReadersTakeTheFirstStringCandidate) {
    using namespace agents::codex;
    struct Case {
        std::string message;
        std::optional<std::string> thread;
    };
    // A candidate that is not a string is passed over rather than ending the search: `threadId` 1
    // falls through to `thread.id`, giving "b". The top level is read only when there is no
    // `params` key at all, so a null `params` hides the outer "e" and yields nothing.
    std::vector<Case> notifications{
        {R"({"method":"m","params":{"threadId":"a","thread":{"id":"b"}}})", "a"},
        {R"({"method":"m","params":{"threadId":1,"thread":{"id":"b"}}})", "b"},
        {R"({"method":"m","params":{"turn":{"threadId":"c"}}})", "c"},
        {R"({"method":"m","params":{"item":{"threadId":"d"}}})", "d"},
        {R"({"method":"m","threadId":"e"})", "e"},
        {R"({"method":"m","params":null,"threadId":"e"})", std::nullopt},
        {R"({"method":"m","params":{}})", std::nullopt},
    };
    for (const auto& row : notifications)
        EXPECT_EQ(extract_thread_id_from_notification(json(row.message)), row.thread) << row.message;

    // Results prefer the nested object, `thread.id` before `threadId`, which is the reverse of the
    // order used for notifications. A bare `id` comes last.
    EXPECT_EQ(extract_thread_id_from_result(json(R"({"thread":{"id":"t"},"threadId":"u"})")), "t");
    EXPECT_EQ(extract_thread_id_from_result(json(R"({"threadId":"u","id":"v"})")), "u");
    EXPECT_EQ(extract_thread_id_from_result(json(R"({"id":"v"})")), "v");
    EXPECT_EQ(extract_thread_id_from_result(json("{}")), std::nullopt);
    EXPECT_EQ(extract_turn_id_from_result(json(R"({"turn":{"id":"t"},"turnId":"u"})")), "t");
    EXPECT_EQ(extract_turn_id_from_result(json(R"({"turnId":"u"})")), "u");
    // The turn readers differ in the same way: a notification gives "x" from `turnId` before
    // `turn.id`, while a result holding both gives the nested one.
    EXPECT_EQ(extract_turn_id_from_notification(json(R"({"params":{"turnId":"x","turn":{"id":"y"}}})")), "x");
    EXPECT_EQ(extract_turn_id_from_notification(json(R"({"params":{"turn":{"id":"y"}}})")), "y");
}

// The skim routes a notification as the parsed value would be routed, and leaves every other line (and
// every line outside its common form) to the parser.
TEST(CodexProtocol, SkimRoutesNotificationsAsTheParsedValue) {
    using namespace agents::codex;
    // No expected ids are listed, because the loop takes them from the full parser. In the
    // repeated key rows the last value replaces the earlier one whole: `threadId` "a" then 2
    // leaves no string there, so the answer is "c" from `turn`, and a second `thread` without an
    // id also discards the first one's "b". The `threadId` inside an array must not count, and
    // members may come in any order, with `method` last.
    const std::vector<std::string> routed{
        R"({"method":"m","params":{"threadId":"a","thread":{"id":"b"}}})",
        R"({"method":"m","params":{"threadId":1,"thread":{"id":"b"}}})",
        R"({"method":"m","params":{"turn":{"threadId":"c"}}})",
        R"({"method":"m","params":{"item":{"threadId":"d","x":[1,{"threadId":"no"}]}}})",
        R"({"method":"m","threadId":"e"})",
        R"({"method":"m","params":null,"threadId":"e"})",
        R"({"method":"m","params":{}})",
        R"({"params":{"threadId":"late"},"method":["any"]})",
        R"( { "method" : "m" , "params" : { "threadId" : "sp\"ace\/d" } } )",
        // A key given twice counts with its last value.
        R"({"method":"m","params":{"threadId":"a","threadId":2,"turn":{"threadId":"c"}}})",
        R"({"method":"m","params":{"threadId":"a"},"params":{"item":{"threadId":"d"}}})",
        R"({"method":"m","params":{"threadId":"a"},"params":3})",
        R"({"method":"m","params":{"thread":{"id":"b"},"thread":{"x":1}}})",
        R"({"method":"m","params":{"thread":{"id":"b","id":null}}})",
        R"({"method":"m","threadId":"e","thread":{"id":"f"},"params":{"turn":5}})",
        R"({"method":"m","params":{"threadId":"t","n":-0,"f":false,"t":true,"z":null,"a":[]}})",
        R"({"method":"m","params":{"threadId":"\u0061\ud83d\ude00","n":[1.5,1e3,1234567890123456789]}})",
        R"({"method":"m","params":{"th\u0072eadId":"escaped key"}})",
    };
    for (const auto& line : routed) {
        // Must be an ASSERT: the optional is dereferenced just below, and an empty one would make
        // that undefined behaviour.
        auto skim = skim_notification(line);
        ASSERT_TRUE(skim) << line;
        EXPECT_EQ(skim->thread_id, extract_thread_id_from_notification(json(line))) << line;
        // Guards the table itself: a row that was not a notification would make the comparison
        // above meaningless.
        EXPECT_EQ(classify(json(line)), MessageKind::Notification) << line;
    }
    // Declining does not mean the line is invalid. Responses, server requests and the 30-digit
    // number are well-formed JSON, and so are the arrays nested 300 deep, which shows that the
    // skim bounds its depth. Others are malformed: a leading zero, a lone surrogate, trailing
    // text, a trailing comma, an unterminated string, a raw tab inside a string and a misspelt
    // literal.
    const std::vector<std::string> declined{
        R"({"id":1,"result":{}})",
        R"({"id":1,"method":"approve","params":{"threadId":"a"}})",
        R"({"params":{"threadId":"a"}})",
        R"(["method"])",
        // Beyond 64 bits the library reads a floating point number.
        R"({"method":"m","params":{"n":123456789012345678901234567890}})",
        R"({"method":"m","params":{"n":01}})",
        R"({"method":"m","params":{"threadId":"\ud800"}})",
        R"({"method":"m"} x)",
        R"({"method":"m",})",
        R"({"method":"m","params":{"threadId":"a)",
        "{\"method\":\"m\",\"params\":{\"text\":\"tab\there\"}}",
        R"({"method":tru})",
        std::string(300, '[') + std::string(300, ']'),
        "{\"method\":\"m\",\"p\":" + std::string(300, '[') + std::string(300, ']') + "}",
    };
    for (const auto& line : declined)
        EXPECT_FALSE(skim_notification(line)) << line;
}

TEST(CodexProtocol, CommandDetail) {
    struct Case {
        std::string item;
        std::string detail;
    };
    // A shell wrapper is removed only when it is complete: a shell, `-c` or `-lc`, and a script
    // between two quotes. In "bash -lc '" the single quote cannot serve as both opening and
    // closing, so the text stays whole, as it does for `-x`. In an array the script is the third
    // element, and a script that is not a string gives an empty detail. Other arrays join their
    // string elements with spaces and drop the rest. Any other value is dumped as JSON, and only a
    // missing key gives "Command".
    std::vector<Case> cases{
        {R"({"command":"bash -lc 'brisal --json whoami'"})", "brisal --json whoami"},
        {R"({"command":"bash -lc ''"})", ""},
        {R"({"command":"bash -lc '"})", "bash -lc '"},
        {R"({"command":"bash -lc 'x"})", "bash -lc 'x"},
        // As the pinned server writes a command run through its shell.
        {R"({"command":"/bin/bash -c 'echo tool-ran-ok'"})", "echo tool-ran-ok"},
        {R"({"command":"/bin/bash -lc 'ls -la'"})", "ls -la"},
        {R"({"command":"/bin/bash -x 'ls'"})", "/bin/bash -x 'ls'"},
        {R"({"command":["bash","-lc","ls"]})", "ls"},
        {R"({"command":["zsh","-c",3]})", ""},
        {R"({"command":["ls","-la"]})", "ls -la"},
        {R"({"command":["ls",1,"-la",null]})", "ls -la"},
        {R"({"command":["sh","-x","ls"]})", "sh -x ls"},
        {R"({"command":{"x":1}})", R"({"x":1})"},
        {R"({"command":null})", "null"},
        {R"({"command":12})", "12"},
        {R"({})", "Command"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(agents::codex::command_detail(json(row.item)), row.detail) << row.item;
}

// Leaves the ids at their defaults, since the expected text and thinking events name no item,
// unlike tool events.
StreamEvent text(std::string kind, std::string value) {
    return StreamEvent{.kind = std::move(kind), .text = std::move(value)};
}

TEST(CodexProtocol, NotificationParserFollowsATurn) {
    // `error` and `done` are separate results: an `error` notification sets only the first, a
    // failed turn sets both, and a completed turn sets only `done`.
    struct Step {
        std::string message;
        std::vector<StreamEvent> events;
        std::optional<std::string> error = std::nullopt;
        bool done = false;
    };
    // Replaces the whole command when it holds a credential marker, as the "Bearer" row expects.
    const std::string hidden(agents::kHiddenToolDetail);
    // A completed item repeats its full text, so it yields an event only if nothing was streamed
    // for its id. "Hel" and "lo" arrive for m1, so its "Hello" is silent, while m2 had no deltas
    // and emits "Once"; r1 and r3 show the same for reasoning. A command emits at both start and
    // completion, with the same `part_id` to tie the two together. Only a boolean true in
    // `willRetry` suppresses an error: the string "yes" does not.
    std::vector<Step> steps{
        {R"({"method":"thread/started","params":{"thread":{"id":"thr-1"}}})",
         {StreamEvent{.kind = "session", .session_id = "thr-1"}}},
        {R"({"method":"item/started","params":{"item":{"type":"commandExecution","id":"c1","command":"ls"}}})",
         {StreamEvent{.kind = "tool", .text = "ls", .part_id = "c1"}}},
        {R"({"method":"item/completed","params":{"item":{"type":"command_execution","id":"c1","command":"ls"}}})",
         {StreamEvent{.kind = "tool", .text = "ls", .part_id = "c1"}}},
        {R"({"method":"item/started","params":{"type":"commandExecution","command":"echo Bearer abc"}})",
         {StreamEvent{.kind = "tool", .text = hidden}}},
        {R"({"method":"item/started","params":{"item":{"type":"agentMessage","id":"m1","text":"x"}}})", {}},
        {R"({"method":"item/agentMessage/delta","params":{"itemId":"m1","delta":"Hel"}})",
         {text("text", "Hel")}},
        {R"({"method":"item/agentMessage/delta","params":{"id":"m1","text":"lo"}})", {text("text", "lo")}},
        {R"({"method":"item/completed","params":{"item":{"type":"agentMessage","id":"m1","text":"Hello"}}})",
         {}},
        {R"({"method":"item/completed","params":{"item":{"type":"agent_message","id":"m2","text":"Once"}}})",
         {text("text", "Once")}},
        {R"({"method":"item/reasoning/textDelta","params":{"itemId":"r1","delta":"a"}})",
         {text("thinking", "a")}},
        {R"({"method":"item/reasoning/summaryTextDelta","params":{"itemId":"r2","delta":"b"}})",
         {text("thinking", "b")}},
        {R"({"method":"item/completed","params":{"item":{"type":"reasoning","id":"r1","text":"a"}}})", {}},
        {R"({"method":"item/completed","params":{"item":{"type":"reasoning","id":"r3","summary":"s"}}})",
         {text("thinking", "s")}},
        {R"({"method":"item/completed","params":{"item":{"type":"reasoning","id":"r4","text":1}}})", {}},
        {R"({"method":"item/agentMessage/delta","params":{"delta":5}})", {}},
        {R"({"method":7,"params":{}})", {}},
        {R"({"method":"turn/completed","params":{"turn":{"status":"completed"}}})", {}, std::nullopt, true},
        {R"({"method":"turn/completed","params":{}})", {}, std::nullopt, true},
        {R"({"method":"turn/completed","params":{"turn":{"status":"interrupted"}}})", {}, "Stopped", true},
        {R"({"method":"turn/completed","params":{"turn":{"status":"failed"}}})",
         {},
         "ChatGPT turn failed",
         true},
        {R"({"method":"turn/completed","params":{"turn":{"status":"failed","error":{"message":"access token could not be refreshed"}}}})",
         {},
         "ChatGPT needs you to sign in again. Open Settings and select Sign in.",
         true},
        {R"({"method":"error","params":{"error":{"message":"Fatal process out of memory"}}})",
         {},
         "ChatGPT could not start its local runtime. Restart Brisal Desktop and try again."},
        {R"({"method":"error","params":{"message":"plain"}})", {}, "plain"},
        {R"({"method":"error"})", {}, "ChatGPT returned an error"},
        // A retry notice keeps the turn running; the final error (willRetry false) ends it.
        {R"({"method":"error","params":{"error":{"message":"Reconnecting... 1/2"},"willRetry":true,"threadId":"t"}})",
         {}},
        {R"({"method":"error","params":{"error":{"message":"Reconnecting... 2/2"},"willRetry":true}})", {}},
        {R"({"method":"error","params":{"error":{"message":"high demand"},"willRetry":false}})",
         {},
         "high demand"},
        {R"({"method":"error","params":{"error":{"message":"odd"},"willRetry":"yes"}})", {}, "odd"},
    };
    // Shared by all rows on purpose. With a new parser per row, the completion of m1 would emit
    // "Hello" again.
    agents::codex::NotificationParser parser;
    for (const auto& step : steps) {
        auto parsed = parser.parse(json(step.message));
        EXPECT_EQ(parsed.events, step.events) << step.message;
        EXPECT_EQ(parsed.error, step.error) << step.message;
        EXPECT_EQ(parsed.done, step.done) << step.message;
    }
}

// A notification read only in its reduced form ends the turn only when it held answer text the turn has not
// seen; its end, its ids and its commands are read from what is left.
TEST(CodexProtocol, ReducedNotificationsFailTheTurnOnlyForAnswerTextNotSeen) {
    const std::string problem = "too large";
    struct Step {
        std::string message;
        bool reduced;
        std::vector<StreamEvent> events;
        std::optional<std::string> error = std::nullopt;
        bool done = false;
    };
    // The first row is parsed in full so that m1 counts as seen, and its reduced completion then
    // loses nothing. m2 was never streamed and the next message has no id to look up, so both
    // report the problem. A delta without its text fails even for m1, because a delta is always
    // new text. Lost reasoning and command output are tolerated, and a turn's end keeps its own
    // error, "boom", instead of the problem text.
    std::vector<Step> steps{
        {R"({"method":"item/agentMessage/delta","params":{"itemId":"m1","delta":"Hi"}})",
         false,
         {text("text", "Hi")}},
        {R"({"method":"item/completed","params":{"item":{"type":"agentMessage","id":"m1"}}})", true, {}},
        {R"({"method":"item/completed","params":{"item":{"type":"reasoning","id":"r1"}}})", true, {}},
        {R"({"method":"item/completed","params":{"item":{"type":"commandExecution","id":"c1"}}})",
         true,
         {StreamEvent{.kind = "tool", .text = "Command", .part_id = "c1"}}},
        {R"({"method":"item/commandExecution/outputDelta","params":{"itemId":"c1"}})", true, {}},
        {R"({"method":"item/completed","params":{"item":{"type":"agentMessage","id":"m2"}}})",
         true,
         {},
         problem},
        {R"({"method":"item/completed","params":{"item":{"type":"agentMessage"}}})", true, {}, problem},
        {R"({"method":"item/agentMessage/delta","params":{"itemId":"m1"}})", true, {}, problem},
        {R"({"method":"turn/completed","params":{"turn":{"status":"failed","error":{"message":"boom"}}}})",
         true,
         {},
         "boom",
         true},
        {R"({"method":"turn/completed","params":{"turn":{"status":"completed"}}})",
         true,
         {},
         std::nullopt,
         true},
    };
    agents::codex::NotificationParser parser;
    for (const auto& step : steps) {
        // Both entry points work on the same parser, so ids recorded by a full parse are known to
        // a reduced one.
        auto parsed = step.reduced ? parser.parse_reduced(json(step.message), problem)
                                   : parser.parse(json(step.message));
        EXPECT_EQ(parsed.events, step.events) << step.message;
        EXPECT_EQ(parsed.error, step.error) << step.message;
        EXPECT_EQ(parsed.done, step.done) << step.message;
    }
}

TEST(CodexProtocol, StderrReportIsCutHiddenAndEscaped) {
    using agents::codex::stderr_report;
    EXPECT_EQ(stderr_report("  plain line "), "plain line");
    // One marker hides the whole line, not just the value after it.
    EXPECT_EQ(stderr_report("token refresh_token=abc"), agents::kHiddenErrorText);
    // Control characters become visible text, so they cannot drive a terminal or log viewer. Bytes
    // c2 85 are one character, U+0085, and are escaped as such rather than byte by byte.
    EXPECT_EQ(stderr_report("a\x1b[31mred\x7f\xc2\x85z"), "a\\x1b[31mred\\x7f\\u0085z");
    // A byte that is not valid UTF-8 becomes U+FFFD, here the three bytes ef bf bd.
    EXPECT_EQ(stderr_report("\xff ok"), "\xef\xbf\xbd ok");
    // The marker only counts within the first 2000 characters.
    std::string late = std::string(2000, 'x') + " Bearer abc";
    // The cut comes before the search for markers: the 2000 leading characters survive and "
    // Bearer abc" is already gone, so nothing is left to hide.
    EXPECT_EQ(stderr_report(late), std::string(2000, 'x'));
    EXPECT_EQ(stderr_report(std::string(2001, 'y')), std::string(2000, 'y'));
}

// Pins the defaults of a limits object built without overrides, so changing one must be done here
// as well.
TEST(CodexProtocol, RealLimits) {
    agents::CodexLimits limits;
    EXPECT_EQ(limits.initialize, std::chrono::seconds(30));
    EXPECT_EQ(limits.request, std::chrono::seconds(60));
    EXPECT_EQ(limits.stop_all, std::chrono::seconds(10));
    EXPECT_EQ(limits.stop_poll, std::chrono::milliseconds(25));
    EXPECT_EQ(limits.connection.reported_stderr_lines, 100u);
    EXPECT_EQ(limits.connection.exit_grace, std::chrono::seconds(2));
    // The stderr test above writes 2000 out as a literal, so a new value has to be changed there
    // too.
    EXPECT_EQ(agents::codex::kStderrCharacters, 2000u);
}

} // namespace
