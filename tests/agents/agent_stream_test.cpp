#include "agents/agent_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace agents {
namespace {

std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += unit;
    return out;
}

TEST(Bounded, TrimsAndCutsByCharacters) {
    struct Case {
        std::string name;
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"2000 letters with blanks around", "  \t" + repeat("a", 2000) + "\n ", repeat("a", 2000)},
        {"2001 letters", repeat("a", 2001), repeat("a", 2000) + "\u2026"},
        {"2001 three-byte characters", repeat("\u65e5", 2001), repeat("\u65e5", 2000) + "\u2026"},
        {"2001 four-byte characters", repeat("\U0001F600", 2001), repeat("\U0001F600", 2000) + "\u2026"},
        {"unicode white space trimmed", "\u3000\u00a0text\u2028", "text"},
        {"blank", " \n\t ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bounded(c.input), c.expected) << c.name;
}

TEST(ContainsSensitiveDetail, EveryMarkerMatchesInOddCase) {
    // One row per marker, written in mixed case inside other words.
    const std::vector<std::string> hits = {
        "key BrSk1.abc",
        "token bRs_LiVe_123",
        "SK-ANT-api03",
        "Sk-PrOj-xyz",
        "GHP_abcdef",
        "AKIAIOSFODNN7EXAMPLE",
        "header BEARER abc",
        "AUTHORIZATION: basic",
        "-----BEGIN RSA PRIVATE",
        "my PRIVATE KEY is",
        "PRIVATE_KEY=1",
        "the Seed Phrase words",
        "MNEMONIC words",
        "PASSWORD=hunter2",
        "{\"PassWord\": 1}",
        "ID_TOKEN=abc",
        "ACCESS_TOKEN abc",
        "Refresh_Token abc",
        "SECRET=x",
        "{\"Secret\": 1}",
        "export API_KEY=abc",
        "APIKEY=abc",
        "X-Api-Key: abc",
        "runtime --RAW secret",
        "cat ~/.CONFIG/Brisal/config.json",
        "cat AUTH.JSON",
        "cat .ENV",
    };
    for (const auto& text : hits)
        EXPECT_TRUE(contains_sensitive_detail(text)) << text;
}

TEST(ContainsSensitiveDetail, EdgesOfTheMarkerRule) {
    struct Case {
        std::string text;
        bool sensitive;
    };
    const std::vector<Case> cases = {
        {"curl -H 'authorization: Bearer x' https://example.test", true},
        {"cat /home/me/.config/brisal/config.json", true},
        {"API_KEY=abc", true},
        {"notes.environment", true},            // ".env" inside a longer name
        {"s\u212A-ant-abc", true},              // KELVIN SIGN lower-cases to "k"
        {"Please reset your password.", false}, // only a mention
        {"bearer", false},                      // the marker needs its blank
        {"", false},
        {"pr\u0130vate key", false}, // dotted capital I lower-cases to "i" + U+0307
    };
    for (const auto& c : cases)
        EXPECT_EQ(contains_sensitive_detail(c.text), c.sensitive) << c.text;
}

TEST(SafeToolDetail, HidesOrBounds) {
    EXPECT_EQ(safe_tool_detail("cat .env"), kHiddenToolDetail);
    EXPECT_EQ(safe_tool_detail("  ls -la  "), "ls -la");
    EXPECT_EQ(safe_tool_detail(repeat("x", 2001)), repeat("x", 2000) + "\u2026");
}

TEST(FriendlyError, FirstMatchingRuleWins) {
    struct Case {
        std::string provider;
        std::string text;
        std::string expected;
    };
    const std::string relogin_chatgpt =
        "ChatGPT needs you to sign in again. Open Settings and select Sign in.";
    const std::string relogin_claude = "Claude needs you to sign in again. Open Settings and select Sign in.";
    const std::vector<Case> cases = {
        {"codex", "boom: Fatal process out of memory here",
         "ChatGPT could not start its local runtime. Restart Brisal Desktop and try again."},
        {"claude", "boom: Fatal process out of memory here", "boom: Fatal process out of memory here"},
        {"codex", "Custom tool call output is missing for call 1",
         "ChatGPT could not resume this conversation. Start a new conversation and try again."},
        {"codex", "Error: Your ACCESS TOKEN COULD NOT BE REFRESHED today", relogin_chatgpt},
        {"codex", "Please log out and sign in again.", relogin_chatgpt},
        {"codex", "access token expired", "access token expired"},
        {"claude", "API Error: OAuth session expired", relogin_claude},
        {"claude", "Failed to authenticate. token=abc", relogin_claude},
        {"claude", "Not logged in \u00b7 Please run /login", relogin_claude},
        {"claude", "oauth session expired", "oauth session expired"}, // case-sensitive
        {"claude", "request failed: Bearer abc", std::string(kHiddenErrorText)},
        {"other", "Please log out and sign in again.", "Please log out and sign in again."},
        {"Codex", "Fatal process out of memory", "Fatal process out of memory"},
        {"claude", "  spaced out  ", "spaced out"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(friendly_error(c.provider, c.text), c.expected) << c.provider << ": " << c.text;
}

StreamEvent tool(std::optional<std::string> text, std::optional<std::string> part_id = std::nullopt) {
    return StreamEvent{.kind = "tool", .text = std::move(text), .part_id = std::move(part_id)};
}

TEST(Parse, ClaudeLinesToEvents) {
    struct Case {
        std::string name;
        std::string line;
        std::vector<StreamEvent> events;
        std::optional<std::string> error;
    };
    const std::string relogin = "Claude needs you to sign in again. Open Settings and select Sign in.";
    const std::vector<Case> cases = {
        {"init",
         R"({"type":"system","subtype":"init","session_id":"abc-1"})",
         {StreamEvent{.kind = "session", .session_id = "abc-1"}},
         std::nullopt},
        {"init without id", R"({"type":"system","subtype":"init","session_id":7})", {}, std::nullopt},
        {"text delta",
         R"(  {"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}}}  )",
         {StreamEvent{.kind = "text", .text = "Hi"}},
         std::nullopt},
        {"text delta without text",
         R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":5}}})",
         {StreamEvent{.kind = "text"}},
         std::nullopt},
        {"thinking delta",
         R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"hmm .env"}}})",
         {StreamEvent{.kind = "thinking", .text = "hmm .env"}},
         std::nullopt},
        {"other delta",
         R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta"}}})",
         {},
         std::nullopt},
        {"tool start",
         R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use","id":"t1","name":"Bash"}}})",
         {tool("Bash", "t1")},
         std::nullopt},
        {"tool start without name or id",
         R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use"}}})",
         {tool("Tool")},
         std::nullopt},
        {"assistant with two tool calls",
         R"({"type":"assistant","message":{"content":[{"type":"text","text":"x"},{"type":"tool_use","id":"a","name":"Bash","input":{"command":"cat .env"}},{"type":"tool_use","id":"b","name":"Read","input":{"file_path":"/w/notes.md"}}]}})",
         {tool(std::string(kHiddenToolDetail), "a"), tool("Read /w/notes.md", "b")},
         std::nullopt},
        {"tool call with description",
         R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Task","input":{"description":"  look around "}}]}})",
         {tool("look around")},
         std::nullopt},
        {"tool call with empty input",
         R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Glob","input":{}}]}})",
         {tool("Glob")},
         std::nullopt},
        {"empty command still wins",
         R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":"","path":"/x"}}]}})",
         {tool("")},
         std::nullopt},
        {"path before url",
         R"({"type":"assistant","message":{"content":[{"type":"tool_use","input":{"url":"https://a.test","path":"/p"}}]}})",
         {tool("Tool /p")},
         std::nullopt},
        {"error result with OAuth text",
         R"({"type":"result","is_error":true,"error":"OAuth session expired"})",
         {StreamEvent{.kind = "error", .text = relogin}},
         relogin},
        {"error result falls back to result",
         R"({"type":"result","is_error":true,"error":1,"result":"Rate limited"})",
         {StreamEvent{.kind = "error", .text = "Rate limited"}},
         "Rate limited"},
        // Without a reason no event is sent: the turn's end may find one on standard error.
        {"error result without text", R"({"type":"result","is_error":true})", {}, "Claude returned an error"},
        {"error result with blank texts",
         R"({"type":"result","is_error":true,"error":" ","errors":["", 2],"result":""})",
         {},
         "Claude returned an error"},
        {"errors before result",
         R"({"type":"result","is_error":true,"result":null,"errors":["No conversation found with session ID: s1", " ", )"
         R"("Sandbox required but unavailable: socat not installed"]})",
         {StreamEvent{
             .kind = "error",
             .text = "No conversation found with session ID: s1\nSandbox required but unavailable: socat "
                     "not installed"}},
         "No conversation found with session ID: s1\nSandbox required but unavailable: socat not installed"},
        {"not logged in",
         R"({"type":"result","is_error":true,"result":"Not logged in \u00b7 Please run /login"})",
         {StreamEvent{.kind = "error", .text = relogin}},
         relogin},
        {"successful result", R"({"type":"result","is_error":false,"result":"done"})", {}, std::nullopt},
        {"is_error as a string", R"({"type":"result","is_error":"true","result":"x"})", {}, std::nullopt},
        {"not json", "Loading...", {}, std::nullopt},
        {"json that is not an object", "[1,2]", {}, std::nullopt},
        {"type not a string", R"({"type":["result"],"is_error":true})", {}, std::nullopt},
        {"nested too deep", std::string(300, '[') + std::string(300, ']'), {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const ParsedLine parsed = parse("claude", c.line);
        EXPECT_EQ(parsed.events, c.events) << c.name;
        EXPECT_EQ(parsed.error, c.error) << c.name;
    }
}

} // namespace
} // namespace agents
