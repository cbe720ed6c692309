#pragma once

// The read side of the agents' own history files (JSON lines): one whole file's text in, the bounded list of
// messages with their trace parts out. Injected context is dropped, consecutive assistant output merged and
// tool details that may hold a credential hidden. Pure functions; never fail.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace content::native_sessions {

inline constexpr std::size_t kContentTextLimit = 20'000;
inline constexpr std::size_t kAssistantTextLimit = 20'000;
inline constexpr std::size_t kPartTextLimit = 8'000;
inline constexpr std::size_t kMaxPartsPerMessage = 40;
inline constexpr std::size_t kMaxMessagesPerHistory = 400;
inline constexpr std::size_t kMaxCharactersPerHistory = 524'288;

struct NativePart {
    std::string id;
    std::string kind; // "thinking" or "tool"
    std::string text;

    friend bool operator==(const NativePart&, const NativePart&) = default;
};

struct NativeMessage {
    std::string role; // "user" or "assistant"
    std::string text;
    std::vector<NativePart> parts; // empty for a user message

    friend bool operator==(const NativeMessage&, const NativeMessage&) = default;
};

// {role, text, parts}; `parts` left out when empty.
core::json::OrderedJson to_json(const NativeMessage& message);
core::json::OrderedJson to_json(const std::vector<NativeMessage>& messages);

// How lines are parsed; each gives the same messages.
enum class LineParsing {
    Quick,    // by core::json::QuickParser where it takes the line, else by core::json::parse
    Document, // by core::json::parse_by_library
};

std::vector<NativeMessage> parse_codex_messages(std::string_view text,
                                                LineParsing parsing = LineParsing::Quick);
std::vector<NativeMessage> parse_claude_messages(std::string_view text,
                                                 LineParsing parsing = LineParsing::Quick);

enum class HistoryFormat { Claude, Codex };

std::vector<NativeMessage> parse_messages(std::string_view text, HistoryFormat format,
                                          LineParsing parsing = LineParsing::Quick);
// Whether one line (valid UTF-8) adds a message to a conversation that has none yet: a file gives messages
// exactly when one of its lines does.
bool line_gives_message(std::string_view line, HistoryFormat format);

// The text of a tool call without a command or a name.
inline constexpr std::string_view kUnnamedTool = "tool";

// The text of a message's `content` (a string or an array of text blocks); `content` may be null.
std::string text_from_content(const core::json::Json* content, bool is_user);
// The automation context block removed from the start of a user's text.
std::string user_message_text(std::string_view text);
// Context the tools put into the conversation themselves.
bool is_injected_context(std::string_view text);
void append_native_assistant(std::vector<NativeMessage>& messages, std::string_view text,
                             std::vector<NativePart> parts);
// The first `limit` characters, "…" appended when cut.
std::string bounded_text(std::string_view text, std::size_t limit);
// The newest messages within the message and character limits, chronological.
std::vector<NativeMessage> bound_session(std::vector<NativeMessage> messages);

// The lines of a history text: split at "\n", one "\r" before it dropped, no empty line after a final "\n".
std::vector<std::string_view> history_lines(std::string_view text, std::size_t max_lines = SIZE_MAX);

} // namespace content::native_sessions
