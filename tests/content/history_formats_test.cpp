// Both agents' history line formats, as tables of small files.

#include "content/history_formats.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace {

using namespace content::native_sessions;

// One row of a format table: the input file and the result expected from it, with a name that is
// printed when they differ.
struct Case {
    std::string name;
    std::string file;
    std::string messages; // compact JSON of the parsed list
};

// Comparing the compact JSON checks roles, texts, part ids and order in a single string. A message
// without parts is written without the parts key, which is why many expected rows lack it.
std::string parsed(std::vector<NativeMessage> messages) {
    return core::json::dump(to_json(messages));
}

// Repeats a whole string, which the fill constructor of std::string cannot do for a character of
// several bytes such as é.
std::string repeat(std::string_view word, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out.append(word);
    return out;
}

// Generated ids end in the zero-based index of the line in the file, and blank lines count: a tool
// item after one blank line becomes codex-tool-1, while one on the first line is codex-tool-0.
// Changing how lines are split therefore changes ids.
TEST(HistoryFormats, CodexLines) {
    const std::string meta = R"({"type":"session_meta","payload":{"id":"s1","cwd":"/w"}})";
    // Wraps a payload in the outer record, so that each row shows just the part it is about.
    const auto item = [](std::string payload) {
        return R"({"type":"response_item","payload":)" + payload + "}";
    };
    // Neighbouring assistant items are gathered into one message, with texts joined by a blank
    // line and tools and reasoning listed as parts. Block texts are trimmed before joining: "A"
    // and " B " give "A\n\nB", and the block of type other between them is left out. A user line
    // that is dropped as injected context does not end the gathering, so "A" and "B" on either
    // side of it still form one message.
    const std::vector<Case> cases = {
        {"user and assistant messages, string and block content",
         meta + "\n" + item(R"({"type":"message","role":"user","content":"  hello  "})") + "\n" +
             item(R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"A"},)"
                  R"({"type":"other","text":"x"},{"type":"output_text","text":" B "}]})"),
         R"([{"role":"user","text":"hello"},{"role":"assistant","text":"A\n\nB"}])"},
        {"other line types, other roles, unknown items and broken lines are skipped",
         R"({"type":"event_msg","payload":{"type":"message","role":"user","content":"no"}})"
         "\nnot json\n" +
             item(R"({"type":"message","role":"system","content":"sys"})") + "\n" +
             item(R"({"type":"function_call_output","output":"x"})") + "\n" +
             item(R"({"type":"message","role":5,"content":"x"})") + "\n" +
             item(R"({"type":"message","role":"user","content":"kept"})") + "\r\n",
         R"([{"role":"user","text":"kept"}])"},
        {"a tool item on the line after a blank one gets n = 1",
         "\n" + item(R"({"type":"function_call","name":"shell","arguments":"{\"cmd\":\"ls -la\"}"})"),
         R"([{"role":"assistant","text":"","parts":[{"id":"codex-tool-1","kind":"tool","text":"ls -la"}]}])"},
        {"a null call_id gives the generated id; id is not consulted",
         item(R"({"type":"custom_tool_call","call_id":null,"id":"own","name":"apply_patch"})"),
         R"([{"role":"assistant","text":"","parts":[{"id":"codex-tool-0","kind":"tool","text":"apply_patch"}]}])"},
        {"call_id before id; command when cmd is absent",
         item(R"({"type":"command_execution","call_id":"c1","id":"i1","arguments":"{\"command\":\"pwd\"}"})"),
         R"([{"role":"assistant","text":"","parts":[{"id":"c1","kind":"tool","text":"pwd"}]}])"},
        {"arguments that are not JSON, or a blank command: name, else tool",
         item(R"({"type":"function_call","id":"a","name":"shell","arguments":"{nope"})") + "\n" +
             item(R"({"type":"function_call","id":"b","arguments":"{\"cmd\":\"   \"}"})"),
         R"([{"role":"assistant","text":"","parts":[{"id":"a","kind":"tool","text":"shell"},)"
         R"({"id":"b","kind":"tool","text":"tool"}]}])"},
        {"a command with a credential marker is hidden; the answer beside it is not",
         item(R"({"type":"function_call","id":"t","arguments":"{\"cmd\":\"export TOKEN=abc\"}"})") + "\n" +
             item(R"({"type":"message","role":"assistant","content":"token= is fine here"})"),
         R"([{"role":"assistant","text":"token= is fine here","parts":[{"id":"t","kind":"tool",)"
         R"("text":"Details hidden because they may contain a sensitive value"}]}])"},
        {"reasoning: text or summary per element, joined; without summary nothing",
         item(R"({"type":"reasoning","summary":[{"text":" one "},{"summary":"two"},{"text":""},{"x":1}]})") +
             "\n" + item(R"({"type":"reasoning","id":"r9","summary":[]})") + "\n" +
             item(R"({"type":"reasoning","id":"r8"})") + "\n" +
             item(R"({"type":"message","role":"assistant","content":"answer"})"),
         R"([{"role":"assistant","text":"answer","parts":[{"id":"codex-reasoning-0","kind":"thinking",)"
         R"("text":"one\ntwo"}]}])"},
        {"injected context is dropped for every role",
         item(
             R"({"type":"message","role":"user","content":"  \n<environment_context>cwd</environment_context> more"})") +
             "\n" +
             item(R"({"type":"message","role":"assistant","content":"<command-name>x</command-name>"})") +
             "\n" + item(R"({"type":"message","role":"user","content":"# AGENTS.md instructions for /w"})") +
             "\n" + item(R"({"type":"message","role":"user","content":"real"})"),
         R"([{"role":"user","text":"real"}])"},
        {"names written with escapes are read like any other",
         R"({"type":"response\u005fitem","payload":{"type":"mess\u0061ge","role":"user","content":"escaped"}})",
         R"([{"role":"user","text":"escaped"}])"},
        {"a skipped user line does not separate assistant output",
         item(R"({"type":"message","role":"assistant","content":"A"})") + "\n" +
             item(R"({"type":"message","role":"user","content":"<INSTRUCTIONS>x"})") + "\n" +
             item(R"({"type":"message","role":"assistant","content":"B"})"),
         R"([{"role":"assistant","text":"A\n\nB"}])"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which one
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(parsed(parse_codex_messages(c.file)), c.messages) << c.name;
}

// A Claude line can hold several blocks, so generated ids carry both the line index and the block
// index. In the second row the blank first line makes the line index 1, and the unnamed Read tool
// is block 3 after thinking, text and tu1, giving claude-tool-1-3. The thinking block's own id "x"
// is not used, unlike a tool's id.
TEST(HistoryFormats, ClaudeLines) {
    // Consecutive user lines stay separate messages, in contrast to assistant output. A line whose
    // text is empty after the rules are applied gives no message at all: this holds for a lone
    // tool result and for a user line made up of nothing but the automation context block.
    const std::vector<Case> cases = {
        {"user string and blocks; tool results contribute nothing",
         R"({"type":"user","message":{"content":"hi there"}})"
         "\n"
         R"({"type":"user","message":{"content":[{"type":"tool_result","content":"out"}]}})"
         "\n"
         R"({"type":"user","message":{"content":[{"type":"text","text":"a"},{"type":"input_text","text":"b"}]}})",
         R"([{"role":"user","text":"hi there"},{"role":"user","text":"a\n\nb"}])"},
        {"assistant text, thinking and tool use in block order; thinking ids always generated",
         "\n"
         R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":" hmm ","id":"x"},)"
         R"({"type":"text","text":"A"},{"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"ls"}},)"
         R"({"type":"tool_use","name":"Read","input":{}},{"type":"tool_use","input":{"command":" "}},)"
         R"({"type":"image"},{"type":"text","text":"B"}]}})",
         R"([{"role":"assistant","text":"A\n\nB","parts":[{"id":"claude-thinking-1-0","kind":"thinking",)"
         R"("text":"hmm"},{"id":"tu1","kind":"tool","text":"ls"},{"id":"claude-tool-1-3","kind":"tool",)"
         R"("text":"Read"},{"id":"claude-tool-1-4","kind":"tool","text":"tool"}]}])"},
        {"a string content of an assistant line adds nothing; other types skipped",
         R"({"type":"assistant","message":{"content":"plain"}})"
         "\n"
         R"({"type":"summary","summary":"x"})"
         "\n"
         R"({"type":"system","message":{"content":"x"}})",
         "[]"},
        {"names written with escapes are read like any other",
         R"({"type":"\u0075ser","message":{"content":"escaped"}})", R"([{"role":"user","text":"escaped"}])"},
        {"a sensitive tool command is hidden",
         R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t","input":{"command":"cat ~/.config/brisal/x"}}]}})",
         R"([{"role":"assistant","text":"","parts":[{"id":"t","kind":"tool",)"
         R"("text":"Details hidden because they may contain a sensitive value"}]}])"},
        {"the automation context block is removed from a user's text",
         R"({"type":"user","message":{"content":"<brisal-automation-context>\nrun it\n</brisal-automation-context>\n\nDo it"}})"
         "\n"
         R"({"type":"user","message":{"content":"<brisal-automation-context>\nrun it\n</brisal-automation-context>"}})",
         R"([{"role":"user","text":"Do it"}])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(parse_claude_messages(c.file)), c.messages) << c.name;
}

TEST(HistoryFormats, TextRules) {
    EXPECT_EQ(user_message_text("plain"), "plain");
    // The closing tag and the blank line after it go with the block, but the spaces around the
    // rest are kept; trimming is not this function's task.
    EXPECT_EQ(user_message_text("<brisal-automation-context>\nx\n</brisal-automation-context>\n\n  rest "),
              "  rest ");
    // Without a closing tag, everything from the opening tag on counts as context, so nothing
    // remains.
    EXPECT_EQ(user_message_text("<brisal-automation-context>\nno end"), "");
    // The marker is looked for at the start of the text after leading white space, and its case
    // matters. The two checks below cover a different case and a marker further into the text.
    EXPECT_TRUE(is_injected_context("\t <local-command-stdout>"));
    EXPECT_FALSE(is_injected_context("<Environment_context>"));
    EXPECT_FALSE(is_injected_context("hello <app-context>"));
    // The limit counts code points, not bytes, and the ellipsis comes on top of it: a limit of 2
    // gives three code points here. A text that is exactly at the limit is returned without the
    // mark.
    EXPECT_EQ(bounded_text("h\u00e9llo", 2), "h\u00e9\u2026");
    EXPECT_EQ(bounded_text("h\u00e9", 2), "h\u00e9");
    const core::json::Json number = 5;
    // Content that is neither a string nor a list of blocks reads as empty text, and so does a
    // null pointer.
    EXPECT_EQ(text_from_content(&number, false), "");
    EXPECT_EQ(text_from_content(nullptr, true), "");
    // The blank line in the middle is kept because generated ids depend on line positions, while
    // the final newline adds no empty line at the end. A carriage return is removed just before a
    // newline; inside a line it stays, as the next check shows.
    EXPECT_EQ(history_lines("a\r\nb\n\nc\n"), (std::vector<std::string_view>{"a", "b", "", "c"}));
    EXPECT_EQ(history_lines("a\rb"), (std::vector<std::string_view>{"a\rb"}));
}

TEST(HistoryFormats, AssistantOutputMergesWithinItsLimits) {
    std::vector<NativeMessage> messages;
    std::vector<NativePart> parts;
    for (int i = 0; i < 41; ++i)
        parts.push_back({.id = "t" + std::to_string(i), .kind = "tool", .text = "x"});
    // The 41 parts arrive in two calls, 1 and then 40, so the limit of 40 has to hold for the
    // merged message and not for each call. The earliest are kept: t0 to t39 stay and t40 is
    // dropped.
    append_native_assistant(messages, "", {parts.begin(), parts.begin() + 1});
    append_native_assistant(messages, "answer", {parts.begin() + 1, parts.end()});
    // A call with neither text nor parts must not start a second message.
    append_native_assistant(messages, "", {});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "answer"); // no leading blank line after a parts-only start
    EXPECT_EQ(messages[0].parts.size(), 40u);
    EXPECT_EQ(messages[0].parts.back().id, "t39");

    // The added text takes the message past 20,000 code points, so it is cut there and the
    // ellipsis brings the count to 20,001. The limit applies to the merged text, including the
    // "answer" already in it.
    append_native_assistant(messages, std::string(25'000, 'a'), {});
    EXPECT_EQ(core::text::count_code_points(messages[0].text), 20'001u);
    EXPECT_TRUE(messages[0].text.ends_with("a\u2026"));

    // Each é takes two bytes, so 25,000 of them are 50,000 bytes. This shows that the parser
    // applies the same limit by code points and that the cut does not split a character.
    const std::string long_text = R"({"type":"assistant","message":{"content":[{"type":"text","text":")" +
                                  repeat("\u00e9", 25'000) + R"("}]}})";
    const auto long_message = parse_claude_messages(long_text);
    ASSERT_EQ(long_message.size(), 1u);
    EXPECT_EQ(core::text::count_code_points(long_message[0].text), 20'001u);
    EXPECT_TRUE(core::text::is_valid_utf8(long_message[0].text));
}

TEST(HistoryFormats, SessionKeepsTheNewestWithinItsBudget) {
    std::string file;
    // Numbered texts show which end is dropped: of m0 to m449 the first 50 go, so a session of 400
    // messages begins at m50.
    for (int i = 0; i < 450; ++i) {
        file += R"({"type":"user","message":{"content":"m)" + std::to_string(i) + "\"}}\n";
    }
    const auto messages = parse_claude_messages(file);
    ASSERT_EQ(messages.size(), 400u);
    EXPECT_EQ(messages.front().text, "m50");
    EXPECT_EQ(messages.back().text, "m449");

    // 30 messages of 20,000 characters: 26 fit in 524,288, the oldest four are dropped.
    std::vector<NativeMessage> big;
    // The leading digit is the message's index modulo 10 and the filler brings each text to 20,000
    // bytes. Twenty-six of them make 520,000; a twenty-seventh would make 540,000 and pass the
    // budget. The first one kept is index 4, hence the '4' below.
    for (int i = 0; i < 30; ++i)
        big.push_back(
            {.role = "user", .text = std::to_string(i % 10) + std::string(19'999, 'x'), .parts = {}});
    const auto kept = bound_session(big);
    ASSERT_EQ(kept.size(), 26u);
    EXPECT_EQ(kept.front().text[0], '4');

    // One message over the budget is still kept; part texts count, ids do not.
    const std::vector<NativeMessage> huge = {
        {.role = "user", .text = "a", .parts = {}},
        {.role = "assistant",
         .text = "",
         .parts = {{.id = "x", .kind = "tool", .text = std::string(600'000, 'p')}}}};
    // The newest message has 600,000 bytes of part text and is kept although it exceeds the budget
    // by itself. The older "a" is then dropped, small as it is, because no budget is left for it.
    ASSERT_EQ(bound_session(huge).size(), 1u);
    EXPECT_EQ(bound_session(huge)[0].role, "assistant");
}

} // namespace
