#pragma once

// One line of the Claude agent's stream-json output turned into events, and the text rules applied before an
// agent's or a tool's words reach the user: bounded, contains_sensitive_detail, safe_tool_detail,
// friendly_error. Pure functions; safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agents {

// The product's three-letter short form, from which the credential prefixes below are made.
inline constexpr std::string_view kProductShortForm = "brs";
inline constexpr std::string_view kSigningKeyPrefix = "brsk1.";
inline constexpr std::string_view kLiveTokenPrefix = "brs_live_";

inline constexpr std::size_t kBoundedMaxCharacters = 2000;

inline constexpr std::string_view kHiddenToolDetail =
    "Details hidden because they may contain a sensitive value";
inline constexpr std::string_view kHiddenErrorText =
    "Sensitive diagnostic details were hidden. Check your account setup and try again.";
inline constexpr std::string_view kClaudeErrorWithoutMessage = "Claude returned an error";
inline constexpr std::string_view kUnnamedTool = "Tool";

struct StreamEvent {
    std::string kind; // "session", "text", "thinking", "tool" or "error"
    std::optional<std::string> text;
    std::optional<std::string> session_id;
    std::optional<std::string> part_id;

    friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

struct ParsedLine {
    std::vector<StreamEvent> events;
    std::optional<std::string> error; // set only when the line reports that the agent failed
};

// Parses one stream-json line of the given provider ("claude"). Malformed or unknown lines give nothing.
ParsedLine parse(std::string_view provider, std::string_view line);

// Trimmed of white space and cut to 2000 characters, "…" appended when cut.
std::string bounded(std::string_view text);

// True when the text, lower-cased, contains one of the credential markers.
bool contains_sensitive_detail(std::string_view text);

// The hidden-detail text when sensitive, otherwise bounded(text).
std::string safe_tool_detail(std::string_view text);

// An agent's failure text turned into a sentence with advice (sign-in expired, runtime crash, …).
std::string friendly_error(std::string_view provider, std::string_view text);

} // namespace agents
