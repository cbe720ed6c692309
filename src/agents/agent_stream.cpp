#include "agents/agent_stream.h"

#include <array>
#include <initializer_list>

#include "agents/harness.h"
#include "core/json.h"
#include "core/text.h"

namespace agents {

static_assert(kSigningKeyPrefix.starts_with(kProductShortForm) && kSigningKeyPrefix.size() == 6);
static_assert(kLiveTokenPrefix.starts_with(kProductShortForm) && kLiveTokenPrefix.size() == 9);

namespace {

using core::json::Json;

// Tested in this order; every marker is lower case.
constexpr std::array<std::string_view, 27> kSensitiveMarkers = {
    kSigningKeyPrefix, kLiveTokenPrefix, "sk-ant-",      "sk-proj-",    "ghp_",         "akia",
    "bearer ",         "authorization:", "-----begin ",  "private key", "private_key",  "seed phrase",
    "mnemonic",        "password=",      "\"password\"", "token=",      "access_token", "refresh_token",
    "secret=",         "\"secret\"",     "api_key=",     "apikey=",     "x-api-key",    "--raw",
    ".config/brisal",  "auth.json",      ".env",
};

// Lower-casing as far as it can matter for ASCII markers: ASCII letters, and the two characters whose
// lower-case forms contain ASCII letters (KELVIN SIGN -> "k", CAPITAL I WITH DOT ABOVE -> "i" + U+0307).
std::string lower_for_markers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (text.substr(i, 3) == "\u212A") {
            out.push_back('k');
            i += 2;
        } else if (text.substr(i, 2) == "\u0130") {
            out += "i\u0307";
            i += 1;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Member lookup that finds nothing on a non-object or a missing member.
const Json* member(const Json* value, std::string_view key) {
    if (value == nullptr || !value->is_object())
        return nullptr;
    auto it = value->find(key);
    return it == value->end() ? nullptr : &*it;
}

const Json* path(const Json& root, std::initializer_list<std::string_view> keys) {
    const Json* value = &root;
    for (auto key : keys) {
        value = member(value, key);
        if (value == nullptr)
            return nullptr;
    }
    return value;
}

std::optional<std::string> string_at(const Json* value) {
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// A string that is not blank.
std::optional<std::string> readable_at(const Json* value) {
    auto text = string_at(value);
    if (!text || core::text::is_blank(*text))
        return std::nullopt;
    return text;
}

// The non-blank strings of an array, one a line.
std::optional<std::string> readable_lines_at(const Json* value) {
    if (value == nullptr || !value->is_array())
        return std::nullopt;
    std::string joined;
    for (const Json& element : *value) {
        auto text = readable_at(&element);
        if (!text)
            continue;
        if (!joined.empty())
            joined += '\n';
        joined += *text;
    }
    if (joined.empty())
        return std::nullopt;
    return joined;
}

bool string_equals(const Json* value, std::string_view expected) {
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

StreamEvent tool_event(std::optional<std::string> text, std::optional<std::string> part_id) {
    return StreamEvent{.kind = "tool", .text = std::move(text), .part_id = std::move(part_id)};
}

// The detail shown for one tool call of an assistant message.
std::string tool_call_detail(const Json& call) {
    const std::string name = string_at(member(&call, "name")).value_or(std::string(kUnnamedTool));
    const Json* input = member(&call, "input");
    if (auto command = string_at(member(input, "command")))
        return safe_tool_detail(*command);
    for (auto key : {"file_path", "path", "url", "query", "pattern", "skill"}) {
        if (auto value = string_at(member(input, key)))
            return safe_tool_detail(name + " " + *value);
    }
    if (auto description = string_at(member(input, "description")))
        return safe_tool_detail(*description);
    return name;
}

ParsedLine parse_claude(const Json& line) {
    ParsedLine parsed;
    const Json* type = member(&line, "type");

    if (string_equals(type, "result")) {
        const Json* is_error = member(&line, "is_error");
        if (is_error == nullptr || !is_error->is_boolean() || !is_error->get<bool>())
            return parsed;
        // A failure before the model was reached lists its reasons in `errors`.
        auto failure = readable_at(member(&line, "error"));
        if (!failure)
            failure = readable_lines_at(member(&line, "errors"));
        if (!failure)
            failure = readable_at(member(&line, "result"));
        if (!failure) {
            // No event yet: the turn's end may have a better reason from the program's standard error.
            parsed.error = std::string(kClaudeErrorWithoutMessage);
            return parsed;
        }
        std::string text = friendly_error("claude", *failure);
        parsed.events.push_back(StreamEvent{.kind = "error", .text = text});
        parsed.error = std::move(text);
        return parsed;
    }

    if (string_equals(type, "stream_event")) {
        const Json* event = member(&line, "event");
        const Json* event_type = member(event, "type");
        if (string_equals(event_type, "content_block_delta")) {
            const Json* delta = member(event, "delta");
            const Json* delta_type = member(delta, "type");
            if (string_equals(delta_type, "thinking_delta")) {
                parsed.events.push_back(
                    StreamEvent{.kind = "thinking", .text = string_at(member(delta, "thinking"))});
            } else if (string_equals(delta_type, "text_delta")) {
                parsed.events.push_back(
                    StreamEvent{.kind = "text", .text = string_at(member(delta, "text"))});
            }
        } else if (string_equals(event_type, "content_block_start")) {
            const Json* block = member(event, "content_block");
            if (string_equals(member(block, "type"), "tool_use")) {
                parsed.events.push_back(
                    tool_event(string_at(member(block, "name")).value_or(std::string(kUnnamedTool)),
                               string_at(member(block, "id"))));
            }
        }
        return parsed;
    }

    if (string_equals(type, "assistant")) {
        const Json* content = path(line, {"message", "content"});
        if (content == nullptr || !content->is_array())
            return parsed;
        for (const Json& element : *content) {
            if (!string_equals(member(&element, "type"), "tool_use"))
                continue;
            parsed.events.push_back(tool_event(tool_call_detail(element), string_at(member(&element, "id"))));
        }
        return parsed;
    }

    if (string_equals(type, "system") && string_equals(member(&line, "subtype"), "init")) {
        if (auto session_id = string_at(member(&line, "session_id"))) {
            parsed.events.push_back(StreamEvent{.kind = "session", .session_id = std::move(session_id)});
        }
    }
    return parsed;
}

} // namespace

ParsedLine parse(std::string_view provider, std::string_view line) {
    // Only Claude turns are read line by line (ChatGPT output arrives as server notifications), so every
    // provider's lines are read in Claude's stream-json format.
    (void)provider;
    auto document = core::json::parse(line, core::json::DuplicateKeys::Allow);
    if (!document)
        return {};
    return parse_claude(*document);
}

std::string bounded(std::string_view text) {
    return core::text::cut_with_marker(core::text::trim(text), kBoundedMaxCharacters);
}

bool contains_sensitive_detail(std::string_view text) {
    const std::string lower = lower_for_markers(text);
    for (auto marker : kSensitiveMarkers) {
        if (lower.find(marker) != std::string::npos)
            return true;
    }
    return false;
}

std::string safe_tool_detail(std::string_view text) {
    if (contains_sensitive_detail(text))
        return std::string(kHiddenToolDetail);
    return bounded(text);
}

std::string friendly_error(std::string_view provider, std::string_view text) {
    const auto has = [&](std::string_view phrase) { return text.find(phrase) != std::string_view::npos; };
    if (provider == "codex") {
        if (has("Fatal process out of memory"))
            return "ChatGPT could not start its local runtime. Restart Brisal Desktop and try again.";
        if (has("Custom tool call output is missing"))
            return "ChatGPT could not resume this conversation. Start a new conversation and try again.";
        if (codex_authentication_failed(text))
            return "ChatGPT needs you to sign in again. Open Settings and select Sign in.";
    } else if (provider == "claude") {
        if (has("OAuth session expired") || has("Failed to authenticate") || has("Not logged in"))
            return "Claude needs you to sign in again. Open Settings and select Sign in.";
    }
    if (contains_sensitive_detail(text))
        return std::string(kHiddenErrorText);
    return bounded(text);
}

} // namespace agents
