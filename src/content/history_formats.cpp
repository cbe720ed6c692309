#include "content/history_formats.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "agents/agent_stream.h"
#include "core/text.h"

namespace content::native_sessions {

namespace {

using core::json::Json;
using core::json::OrderedJson;

constexpr std::string_view kAutomationContextOpen = "<brisal-automation-context>\n";
constexpr std::string_view kAutomationContextClose = "\n</brisal-automation-context>\n\n";

constexpr std::array<std::string_view, 7> kInjectedPrefixes = {
    "<environment_context>",
    "<app-context>",
    "<codex_internal_context",
    "<INSTRUCTIONS>",
    "# AGENTS.md instructions",
    "<command-",
    "<local-",
};

// A member of an object; null when the value is not an object or has no such key.
const Json* member(const Json* value, std::string_view key) {
    if (value == nullptr || !value->is_object())
        return nullptr;
    const auto found = value->find(key);
    return found == value->end() ? nullptr : &*found;
}

std::optional<std::string_view> string_member(const Json* value, std::string_view key) {
    const Json* found = member(value, key);
    if (found == nullptr || !found->is_string())
        return std::nullopt;
    return std::string_view(found->get_ref<const std::string&>());
}

std::optional<Json> parse_line(std::string_view line) {
    auto parsed = core::json::parse(line, core::json::DuplicateKeys::Allow);
    if (!parsed)
        return std::nullopt;
    return std::move(*parsed);
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            out.append(separator);
        out.append(pieces[i]);
    }
    return out;
}

// The part text of a tool call: hidden when it may hold a credential, else trimmed and bounded.
std::string tool_part_text(std::string_view detail) {
    return bounded_text(agents::safe_tool_detail(detail), kPartTextLimit);
}

std::string generated_id(std::string_view prefix, std::size_t line) {
    return std::string(prefix) + std::to_string(line);
}

std::string generated_id(std::string_view prefix, std::size_t line, std::size_t block) {
    return std::string(prefix) + std::to_string(line) + "-" + std::to_string(block);
}

std::optional<NativePart> codex_reasoning_part(const Json* item, std::size_t line) {
    const Json* summary = member(item, "summary");
    if (summary == nullptr || !summary->is_array())
        return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& element : *summary) {
        auto text = string_member(&element, "text");
        if (!text)
            text = string_member(&element, "summary");
        if (!text)
            continue;
        const std::string_view trimmed = core::text::trim(*text);
        if (!trimmed.empty())
            texts.emplace_back(trimmed);
    }
    const std::string joined = join(texts, "\n");
    if (joined.empty())
        return std::nullopt;
    auto id = string_member(item, "id");
    return NativePart{.id = id ? std::string(*id) : generated_id("codex-reasoning-", line),
                      .kind = "thinking",
                      .text = bounded_text(joined, kPartTextLimit)};
}

NativePart codex_tool_part(const Json* item, std::size_t line) {
    // A present `call_id` decides, whatever its type; `id` is consulted only without it.
    const Json* id_value = member(item, "call_id");
    if (id_value == nullptr)
        id_value = member(item, "id");
    std::string id = id_value != nullptr && id_value->is_string() ? id_value->get<std::string>()
                                                                  : generated_id("codex-tool-", line);

    std::optional<std::string> detail;
    if (auto arguments = string_member(item, "arguments")) {
        if (auto parsed = parse_line(*arguments)) {
            const Json* command = member(&*parsed, "cmd");
            if (command == nullptr)
                command = member(&*parsed, "command");
            if (command != nullptr && command->is_string() &&
                !core::text::is_blank(command->get_ref<const std::string&>()))
                detail = command->get<std::string>();
        }
    }
    if (!detail) {
        auto name = string_member(item, "name");
        detail = name ? std::string(*name) : std::string("tool");
    }
    return NativePart{.id = std::move(id), .kind = "tool", .text = tool_part_text(*detail)};
}

void read_codex_line(std::vector<NativeMessage>& messages, const Json& line, std::size_t n) {
    if (string_member(&line, "type") != "response_item")
        return;
    const Json* item = member(&line, "payload");
    const auto type = string_member(item, "type");
    if (!type)
        return;
    if (*type == "message") {
        const auto role = string_member(item, "role");
        if (!role)
            return;
        std::string text = text_from_content(member(item, "content"), *role == "user");
        if (text.empty() || is_injected_context(text))
            return;
        if (*role == "user")
            messages.push_back(NativeMessage{.role = "user", .text = std::move(text), .parts = {}});
        else if (*role == "assistant")
            append_native_assistant(messages, text, {});
    } else if (*type == "reasoning") {
        if (auto part = codex_reasoning_part(item, n))
            append_native_assistant(messages, "", {std::move(*part)});
    } else if (*type == "function_call" || *type == "custom_tool_call" || *type == "command_execution") {
        append_native_assistant(messages, "", {codex_tool_part(item, n)});
    }
}

void read_claude_assistant(std::vector<NativeMessage>& messages, const Json* content, std::size_t n) {
    if (content == nullptr || !content->is_array())
        return;
    std::vector<std::string> texts;
    std::vector<NativePart> parts;
    for (std::size_t b = 0; b < content->size(); ++b) {
        const Json* block = &(*content)[b];
        const auto type = string_member(block, "type");
        if (!type)
            continue;
        if (*type == "text") {
            if (auto text = string_member(block, "text")) {
                const std::string_view trimmed = core::text::trim(*text);
                if (!trimmed.empty())
                    texts.emplace_back(trimmed);
            }
        } else if (*type == "thinking") {
            if (auto thinking = string_member(block, "thinking")) {
                const std::string_view trimmed = core::text::trim(*thinking);
                if (!trimmed.empty())
                    parts.push_back(NativePart{.id = generated_id("claude-thinking-", n, b),
                                               .kind = "thinking",
                                               .text = bounded_text(trimmed, kPartTextLimit)});
            }
        } else if (*type == "tool_use") {
            std::string detail = "tool";
            const auto command = string_member(member(block, "input"), "command");
            if (command && !core::text::is_blank(*command))
                detail = std::string(*command);
            else if (auto name = string_member(block, "name"))
                detail = std::string(*name);
            auto id = string_member(block, "id");
            parts.push_back(NativePart{.id = id ? std::string(*id) : generated_id("claude-tool-", n, b),
                                       .kind = "tool",
                                       .text = tool_part_text(detail)});
        }
    }
    append_native_assistant(messages, join(texts, "\n\n"), std::move(parts));
}

void read_claude_line(std::vector<NativeMessage>& messages, const Json& line, std::size_t n) {
    const auto type = string_member(&line, "type");
    if (!type)
        return;
    const Json* content = member(member(&line, "message"), "content");
    if (*type == "user") {
        std::string text = text_from_content(content, true);
        if (text.empty() || is_injected_context(text))
            return;
        messages.push_back(NativeMessage{.role = "user", .text = std::move(text), .parts = {}});
    } else if (*type == "assistant") {
        read_claude_assistant(messages, content, n);
    }
}

// Quoted names of which a line must hold all of one group to give anything: the line's type and, for Codex,
// the item's type.
struct Needs {
    std::vector<std::string_view> line_types;
    std::vector<std::string_view> item_types; // empty: no second test
};

const Needs kCodexNeeds{
    {"\"response_item\""},
    {"\"message\"", "\"reasoning\"", "\"function_call\"", "\"custom_tool_call\"", "\"command_execution\""}};
const Needs kClaudeNeeds{{"\"user\"", "\"assistant\""}, {}};

bool contains_any(std::string_view line, const std::vector<std::string_view>& names) {
    return std::ranges::any_of(names, [line](std::string_view name) { return line.find(name) != line.npos; });
}

// A cheap test before parsing: inside a JSON string every quotation mark is escaped, so a name that a line
// needs appears quoted in its raw text unless its letters are written as \u escapes.
bool may_give_messages(std::string_view line, const Needs& needs) {
    if (line.find("\\u") != line.npos)
        return true;
    return contains_any(line, needs.line_types) &&
           (needs.item_types.empty() || contains_any(line, needs.item_types));
}

template <typename ReadLine>
std::vector<NativeMessage> parse_lines(std::string_view text, const Needs& needs, ReadLine read) {
    std::vector<NativeMessage> messages;
    const auto lines = history_lines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        if (!may_give_messages(lines[n], needs))
            continue;
        if (auto line = parse_line(lines[n]))
            read(messages, *line, n);
    }
    return bound_session(std::move(messages));
}

} // namespace

std::vector<std::string_view> history_lines(std::string_view text, std::size_t max_lines) {
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() < max_lines) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string bounded_text(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) // never more characters than bytes
        return std::string(text);
    return core::text::cut_with_marker(text, limit);
}

std::string user_message_text(std::string_view text) {
    if (!text.starts_with(kAutomationContextOpen))
        return std::string(text);
    const std::size_t close = text.find(kAutomationContextClose);
    if (close == std::string_view::npos)
        return {};
    return std::string(text.substr(close + kAutomationContextClose.size()));
}

bool is_injected_context(std::string_view text) {
    const std::string_view rest = core::text::trim_start(text);
    for (auto prefix : kInjectedPrefixes) {
        if (rest.starts_with(prefix))
            return true;
    }
    return false;
}

std::string text_from_content(const Json* content, bool is_user) {
    std::string text;
    if (content != nullptr && content->is_string()) {
        text = core::text::trim(content->get_ref<const std::string&>());
    } else if (content != nullptr && content->is_array()) {
        std::vector<std::string> texts;
        for (const auto& block : *content) {
            const auto type = string_member(&block, "type");
            if (type != "text" && type != "input_text" && type != "output_text")
                continue;
            if (auto value = string_member(&block, "text")) {
                const std::string_view trimmed = core::text::trim(*value);
                if (!trimmed.empty())
                    texts.emplace_back(trimmed);
            }
        }
        text = join(texts, "\n\n");
    } else {
        return {};
    }
    if (is_user)
        text = user_message_text(text);
    return bounded_text(text, kContentTextLimit);
}

void append_native_assistant(std::vector<NativeMessage>& messages, std::string_view text,
                             std::vector<NativePart> parts) {
    if (text.empty() && parts.empty())
        return;
    if (messages.empty() || messages.back().role != "assistant") {
        if (parts.size() > kMaxPartsPerMessage)
            parts.resize(kMaxPartsPerMessage);
        messages.push_back(NativeMessage{
            .role = "assistant", .text = bounded_text(text, kAssistantTextLimit), .parts = std::move(parts)});
        return;
    }
    NativeMessage& last = messages.back();
    if (!text.empty()) {
        if (!last.text.empty())
            last.text.append("\n\n");
        last.text.append(text);
        last.text = bounded_text(last.text, kAssistantTextLimit);
    }
    for (auto& part : parts) {
        if (last.parts.size() >= kMaxPartsPerMessage)
            break;
        last.parts.push_back(std::move(part));
    }
}

std::vector<NativeMessage> bound_session(std::vector<NativeMessage> messages) {
    std::size_t total = 0;
    const auto add = [&total](std::size_t n) {
        total = n > std::numeric_limits<std::size_t>::max() - total ? std::numeric_limits<std::size_t>::max()
                                                                    : total + n;
    };
    std::size_t kept = 0;
    for (auto it = messages.rbegin(); it != messages.rend() && kept < kMaxMessagesPerHistory; ++it) {
        add(core::text::count_code_points(it->text));
        for (const auto& part : it->parts)
            add(core::text::count_code_points(part.text));
        if (kept > 0 && total > kMaxCharactersPerHistory)
            break;
        ++kept;
    }
    messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(kept));
    return messages;
}

std::vector<NativeMessage> parse_codex_messages(std::string_view text) {
    return parse_lines(text, kCodexNeeds, read_codex_line);
}

std::vector<NativeMessage> parse_claude_messages(std::string_view text) {
    return parse_lines(text, kClaudeNeeds, read_claude_line);
}

OrderedJson to_json(const NativeMessage& message) {
    OrderedJson out = {{"role", message.role}, {"text", message.text}};
    if (!message.parts.empty()) {
        OrderedJson parts = OrderedJson::array();
        for (const auto& part : message.parts)
            parts.push_back(OrderedJson{{"id", part.id}, {"kind", part.kind}, {"text", part.text}});
        out["parts"] = std::move(parts);
    }
    return out;
}

OrderedJson to_json(const std::vector<NativeMessage>& messages) {
    OrderedJson out = OrderedJson::array();
    for (const auto& message : messages)
        out.push_back(to_json(message));
    return out;
}

} // namespace content::native_sessions
