// The agent kinds' constants and the harness's pure text rules: turn settings, session ids and the sign-in
// status readers.

#include "agents/harness.h"
#include "core/json.h"
#include "core/text.h"

namespace agents {

namespace {

struct HarnessInfo {
    std::string_view backend;
    std::string_view display;
    std::string_view program;
    std::string_view home;
};

constexpr HarnessInfo kInfo[] = {
    {"claude", "Claude", "claude", "claude-home"},
    {"codex", "ChatGPT", "codex", "codex-home"},
};

const HarnessInfo& info(Harness kind) {
    return kInfo[static_cast<int>(kind)];
}

constexpr std::size_t kMaxModelBytes = 100;
constexpr std::size_t kMaxSessionIdBytes = 200;

bool model_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == ':' || c == '_';
}

std::optional<std::string_view> trimmed_or_absent(std::optional<std::string_view> text) {
    if (!text)
        return std::nullopt;
    std::string_view trimmed = core::text::trim(*text);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

// Whether the text ends a command word as the Claude program reads one: at its end, or at white space as its
// script engine's `\s` knows it (ASCII tab to carriage return and space, and U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF). Other characters, U+0085 and U+180E included, continue it.
bool ends_command_word(std::string_view rest) {
    if (rest.empty())
        return true;
    const auto decoded = core::text::decode_next(rest);
    if (!decoded.valid)
        return false;
    const char32_t c = decoded.value;
    return c == U' ' || (c >= U'\t' && c <= U'\r') || c == U'\u00A0' || c == U'\u1680' ||
           (c >= U'\u2000' && c <= U'\u200A') || c == U'\u2028' || c == U'\u2029' || c == U'\u202F' ||
           c == U'\u205F' || c == U'\u3000' || c == U'\uFEFF';
}

} // namespace

std::optional<Harness> harness_for_backend(std::string_view backend) {
    for (Harness kind : kHarnesses) {
        if (info(kind).backend == backend)
            return kind;
    }
    return std::nullopt;
}

std::string_view backend_id(Harness kind) {
    return info(kind).backend;
}
std::string_view display_name(Harness kind) {
    return info(kind).display;
}
std::string_view program_name(Harness kind) {
    return info(kind).program;
}
std::string_view home_dir_name(Harness kind) {
    return info(kind).home;
}

core::Result<RunSettings> validate_run_settings(std::optional<std::string_view> model,
                                                std::optional<std::string_view> effort) {
    RunSettings settings;
    if (auto trimmed = trimmed_or_absent(model)) {
        bool valid = trimmed->size() <= kMaxModelBytes && !trimmed->starts_with('-');
        for (unsigned char c : *trimmed)
            valid = valid && model_byte(c);
        if (!valid)
            return core::fail("model id contains unsupported characters");
        settings.model = std::string(*trimmed);
    }
    if (auto trimmed = trimmed_or_absent(effort)) {
        if (*trimmed != "low" && *trimmed != "medium" && *trimmed != "high") {
            return core::fail("effort must be low, medium, or high");
        }
        settings.effort = std::string(*trimmed);
    }
    return settings;
}

core::Result<void> validate_session_id(std::string_view session_id) {
    bool valid =
        !session_id.empty() && session_id.size() <= kMaxSessionIdBytes && !session_id.starts_with('-');
    for (unsigned char c : session_id)
        valid = valid && c >= 0x20 && c != 0x7F;
    // Control characters beyond ASCII (C1, U+0080..U+009F) are refused too.
    for (std::string_view rest = session_id; valid && !rest.empty();) {
        const auto decoded = core::text::decode_next(rest);
        valid = decoded.valid && !(decoded.value >= 0x80 && decoded.value <= 0x9F);
        rest.remove_prefix(decoded.length);
    }
    if (!valid)
        return core::fail("invalid session id");
    return {};
}

core::Result<void> validate_claude_prompt(std::string_view prompt) {
    // The program reads a message as a command when its first word is "/" and a name of ASCII letters,
    // digits, "-", "_" and ":"; any other character in the word ("/café", "/cost.") makes it text for
    // the model. Every such name is refused, known or not: the program's commands grow with its skills.
    auto name_byte = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == ':';
    };
    if (!prompt.starts_with('/'))
        return {};
    std::size_t end = 1;
    while (end < prompt.size() && name_byte(prompt[end]))
        ++end;
    if (end == 1 || !ends_command_word(prompt.substr(end)))
        return {};
    // The advice names a character the composer keeps: it trims white space from the message's ends.
    return core::fail("Claude may read a message that begins with \u201c" +
                      std::string(prompt.substr(0, end)) +
                      "\u201d as one of its own commands, so it wasn\u2019t sent. To send it as text, start "
                      "the message with another character, such as a quotation mark.");
}

core::Result<bool> parse_authentication_status(Harness kind, bool exited_successfully, std::string_view out,
                                               std::string_view err) {
    const std::string unconfirmed =
        std::string(display_name(kind)) + " sign-in could not be confirmed. Try again.";
    if (kind == Harness::Claude) {
        auto document = core::json::parse(out, core::json::DuplicateKeys::Allow);
        if (!document || !document->is_object())
            return core::fail(unconfirmed);
        auto logged_in = document->find("loggedIn");
        if (logged_in == document->end() || !logged_in->is_boolean())
            return core::fail(unconfirmed);
        return logged_in->get<bool>();
    }
    if (exited_successfully)
        return true;
    const std::string text = core::text::decode_lossy(out) + "\n" + core::text::decode_lossy(err);
    std::string_view rest = text;
    while (true) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r') && end != std::string_view::npos)
            line.remove_suffix(1);
        if (core::text::equals_ascii_case_insensitive(core::text::trim(line), "not logged in"))
            return false;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return core::fail(unconfirmed);
}

bool codex_authentication_failed(std::string_view text) {
    const std::string lower = core::text::to_ascii_lower(text);
    return lower.find("access token could not be refreshed") != std::string::npos ||
           lower.find("please log out and sign in again") != std::string::npos;
}

} // namespace agents
