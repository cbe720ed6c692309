/*
 * Turns a saved conversation, one JSON value per line, into a bounded list of user and assistant
 * messages. A text is split into lines; each must pass a cheap substring test, is parsed by the
 * quick parser or else the library's, and goes to the reader for its format. The readers are
 * templates over two thin value wrappers, so one set of rules serves both parsers. They append to
 * a shared list, folding successive assistant items into one message, and the finished list is cut
 * from its oldest end.
 */
#include "content/history_formats.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "agents/agent_stream.h"
#include "core/quick_json.h"
#include "core/text.h"

namespace content::native_sessions {

namespace {

using core::json::Json;
using core::json::OrderedJson;

constexpr std::string_view kAutomationContextOpen = "<brisal-automation-context>\n";
constexpr std::string_view kAutomationContextClose = "\n</brisal-automation-context>\n\n";

// Entries without a closing bracket match a whole family: the one ending in `command-` covers a
// command-name tag and its relatives alike.
constexpr std::array<std::string_view, 7> kInjectedPrefixes = {
    "<environment_context>",
    "<app-context>",
    "<codex_internal_context",
    "<INSTRUCTIONS>",
    "# AGENTS.md instructions",
    "<command-",
    "<local-",
};

// A value of a parsed line, read the same way whichever parser produced it.
class DomValue {
  public:
    // A null pointer stands for an absent value, and each accessor on it gives an absent or empty
    // answer. Chains such as `message` then `content` therefore need no check between the steps.
    // The parsed value must outlive the wrapper.
    DomValue(const Json* value = nullptr) : m_value(value) {}

    // Tells presence, not truth: a member that is JSON null or false still counts as present.
    explicit operator bool() const { return m_value != nullptr; }
    bool is_object() const { return m_value != nullptr && m_value->is_object(); }
    bool is_array() const { return m_value != nullptr && m_value->is_array(); }
    bool is_string() const { return m_value != nullptr && m_value->is_string(); }
    // A member of an object; absent when the value is not an object or has no such key.
    DomValue member(std::string_view key) const {
        if (!is_object())
            return {};
        const auto found = m_value->find(key);
        return found == m_value->end() ? DomValue() : DomValue(&*found);
    }
    std::optional<std::string_view> string() const {
        if (!is_string())
            return std::nullopt;
        return std::string_view(m_value->get_ref<const std::string&>());
    }
    // Calls `f` with each element of an array.
    template <typename F> void each(F f) const {
        if (is_array())
            for (const auto& element : *m_value)
                f(DomValue(&element));
    }

  private:
    const Json* m_value;
};

// The same over a value of the quick parser.
class QuickLineValue {
  public:
    QuickLineValue() = default;
    explicit QuickLineValue(core::json::QuickValue value) : m_value(value) {}

    explicit operator bool() const { return m_value.has_value(); }
    bool is_object() const { return m_value && m_value->is_object(); }
    bool is_array() const { return m_value && m_value->is_array(); }
    bool is_string() const { return m_value && m_value->is_string(); }
    QuickLineValue member(std::string_view key) const {
        const auto found = m_value ? core::json::member(*m_value, key) : std::nullopt;
        return found ? QuickLineValue(*found) : QuickLineValue();
    }
    // The view lies in the parser's buffers, and that parser's next read overwrites them, so text
    // that outlives the line must be copied first.
    std::optional<std::string_view> string() const {
        std::string_view text;
        if (!m_value || m_value->get(text) != simdjson::SUCCESS)
            return std::nullopt;
        return text;
    }
    template <typename F> void each(F f) const {
        simdjson::dom::array array;
        if (m_value && m_value->get(array) == simdjson::SUCCESS)
            for (const auto element : array)
                f(QuickLineValue(element));
    }

  private:
    std::optional<core::json::QuickValue> m_value;
};

// Nothing when the key is missing or its value isn't a string. Comparing that with a name by `!=`
// gives true, so lines of another shape drop out in the readers.
template <typename Value>
std::optional<std::string_view> string_member(const Value& value, std::string_view key) {
    return value.member(key).string();
}

// A line the quick parser declined (or any line of a document read whole), read by the library's parser:
// trying simdjson again would decline it again.
std::optional<Json> parse_line(std::string_view line) {
    auto parsed = core::json::parse_by_library(line, core::json::DuplicateKeys::Allow);
    if (!parsed)
        return std::nullopt;
    return std::move(*parsed);
}

// The text after the automation context block at the start of a user's text; empty when the block is not
// closed.
std::string_view user_text(std::string_view text) {
    if (!text.starts_with(kAutomationContextOpen))
        return text;
    // The search starts at the beginning, not after the opening marker, so the newline that ends
    // that marker may also begin the closing one: an empty block still closes.
    const std::size_t close = text.find(kAutomationContextClose);
    if (close == std::string_view::npos)
        return {};
    return text.substr(close + kAutomationContextClose.size());
}

// bounded_text, keeping the text's memory when nothing is cut.
std::string bounded_owned(std::string&& text, std::size_t limit) {
    if (text.size() <= limit)
        return std::move(text);
    return core::text::cut_with_marker(text, limit);
}

std::string join(const std::vector<std::string_view>& pieces, std::string_view separator) {
    // The size is added up first so the text is allocated once: three pieces with a two-byte
    // separator need their own bytes plus 4.
    std::size_t size = pieces.empty() ? 0 : separator.size() * (pieces.size() - 1);
    for (auto piece : pieces)
        size += piece.size();
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            out.append(separator);
        out.append(pieces[i]);
    }
    return out;
}

// The part text of a tool call: hidden when it may hold a credential, else trimmed and bounded.
std::string tool_part_text(std::string_view detail) {
    return bounded_owned(agents::safe_tool_detail(detail), kPartTextLimit);
}

std::string generated_id(std::string_view prefix, std::size_t line) {
    return std::string(prefix) + std::to_string(line);
}

std::string generated_id(std::string_view prefix, std::size_t line, std::size_t block) {
    return std::string(prefix) + std::to_string(line) + "-" + std::to_string(block);
}

// Consecutive assistant items form one message until a user message comes between. Codex
// reasoning, tool calls and text arrive here from separate lines, so a thinking part may open a
// message with empty text that a later line fills.
void append_assistant(std::vector<NativeMessage>& messages, std::string text, std::vector<NativePart> parts) {
    if (text.empty() && parts.empty())
        return;
    if (messages.empty() || messages.back().role != "assistant") {
        // Parts past the maximum are dropped and the earliest kept, whether they come together or
        // one by one.
        if (parts.size() > kMaxPartsPerMessage)
            parts.resize(kMaxPartsPerMessage);
        messages.push_back(NativeMessage{.role = "assistant",
                                         .text = bounded_owned(std::move(text), kAssistantTextLimit),
                                         .parts = std::move(parts)});
        return;
    }
    NativeMessage& last = messages.back();
    if (!text.empty()) {
        if (!last.text.empty())
            last.text.append("\n\n");
        last.text.append(text);
        if (last.text.size() > kAssistantTextLimit)
            last.text = bounded_text(last.text, kAssistantTextLimit);
    }
    for (auto& part : parts) {
        if (last.parts.size() >= kMaxPartsPerMessage)
            break;
        last.parts.push_back(std::move(part));
    }
}

// The text of a message's `content`: a string or an array of text blocks.
template <typename Value> std::string content_text(const Value& content, bool is_user) {
    std::string joined;
    std::string_view text;
    if (const auto whole = content.string()) {
        text = core::text::trim(*whole);
    } else if (content.is_array()) {
        std::vector<std::string_view> texts;
        content.each([&texts](const Value& block) {
            const auto type = string_member(block, "type");
            if (type != "text" && type != "input_text" && type != "output_text")
                return;
            if (auto value = string_member(block, "text")) {
                const std::string_view trimmed = core::text::trim(*value);
                if (!trimmed.empty())
                    texts.push_back(trimmed);
            }
        });
        joined = join(texts, "\n\n");
        text = joined;
    } else {
        return {};
    }
    // The context block comes off after trimming, since its marker has to be at the very start of
    // the text.
    if (is_user)
        text = user_text(text);
    // The same start and length mean `text` is still all of `joined`, whose memory can then be
    // moved. If a context block was taken off, `text` is a shorter view inside `joined` and has to
    // be copied.
    if (text.data() == joined.data() && text.size() == joined.size())
        return bounded_owned(std::move(joined), kContentTextLimit);
    return bounded_text(text, kContentTextLimit);
}

template <typename Value>
std::optional<NativePart> codex_reasoning_part(const Value& item, std::size_t line) {
    const Value summary = item.member("summary");
    if (!summary.is_array())
        return std::nullopt;
    std::vector<std::string_view> texts;
    summary.each([&texts](const Value& element) {
        // A string in `text` wins even when it is blank; `summary` is read only when `text` is
        // missing or not a string.
        auto text = string_member(element, "text");
        if (!text)
            text = string_member(element, "summary");
        if (!text)
            return;
        const std::string_view trimmed = core::text::trim(*text);
        if (!trimmed.empty())
            texts.push_back(trimmed);
    });
    std::string joined = join(texts, "\n");
    if (joined.empty())
        return std::nullopt;
    auto id = string_member(item, "id");
    return NativePart{.id = id ? std::string(*id) : generated_id("codex-reasoning-", line),
                      .kind = "thinking",
                      .text = bounded_owned(std::move(joined), kPartTextLimit)};
}

template <typename Value> std::optional<std::string> command_of(const Value& arguments) {
    // `command` is read only when `cmd` is absent. A `cmd` that is there but null, blank or a list
    // gives no command, and the tool's name is shown instead.
    Value command = arguments.member("cmd");
    if (!command)
        command = arguments.member("command");
    const auto text = command.string();
    if (text && !core::text::is_blank(*text))
        return std::string(*text);
    return std::nullopt;
}

// The command named by a tool call's arguments, themselves a JSON text.
std::optional<std::string> command_in_arguments(std::string_view arguments, LineParsing parsing) {
    if (parsing != LineParsing::Document) {
        // Apart from the line's parser, whose values the caller still reads.
        thread_local core::json::QuickParser parser;
        // An answer from this parser is final, even when it names no command; the library's parser
        // is tried only when the text was declined. The command is returned as a copy, so the next
        // call may reuse the parser.
        if (const auto root = parser.read(arguments))
            return command_of(QuickLineValue(*root));
    }
    if (auto parsed = parse_line(arguments))
        return command_of(DomValue(&*parsed));
    return std::nullopt;
}

template <typename Value>
NativePart codex_tool_part(const Value& item, std::size_t line, LineParsing parsing) {
    // A present `call_id` decides, whatever its type; `id` is consulted only without it.
    Value id_value = item.member("call_id");
    if (!id_value)
        id_value = item.member("id");
    const auto id_text = id_value.string();
    // A numeric `call_id` thus ends in a generated id, even beside a usable `id`.
    std::string id = id_text ? std::string(*id_text) : generated_id("codex-tool-", line);

    std::optional<std::string> detail;
    if (auto arguments = string_member(item, "arguments"))
        detail = command_in_arguments(*arguments, parsing);
    if (!detail) {
        auto name = string_member(item, "name");
        detail = name ? std::string(*name) : std::string(kUnnamedTool);
    }
    return NativePart{.id = std::move(id), .kind = "tool", .text = tool_part_text(*detail)};
}

template <typename Value>
void read_codex_line(std::vector<NativeMessage>& messages, const Value& line, std::size_t n,
                     LineParsing parsing) {
    if (string_member(line, "type") != "response_item")
        return;
    const Value item = line.member("payload");
    const auto type = string_member(item, "type");
    if (!type)
        return;
    if (*type == "message") {
        const auto role = string_member(item, "role");
        if (!role)
            return;
        std::string text = content_text(item.member("content"), *role == "user");
        // The test sees the text after the automation block is gone, so a prompt that follows such
        // a block is kept, while one that opens with an injected prefix is dropped.
        if (text.empty() || is_injected_context(text))
            return;
        if (*role == "user")
            messages.push_back(NativeMessage{.role = "user", .text = std::move(text), .parts = {}});
        else if (*role == "assistant")
            append_assistant(messages, std::move(text), {});
    } else if (*type == "reasoning") {
        if (auto part = codex_reasoning_part(item, n))
            append_assistant(messages, {}, {std::move(*part)});
    } else if (*type == "function_call" || *type == "custom_tool_call" || *type == "command_execution") {
        append_assistant(messages, {}, {codex_tool_part(item, n, parsing)});
    }
}

template <typename Value>
void read_claude_assistant(std::vector<NativeMessage>& messages, const Value& content, std::size_t n) {
    if (!content.is_array())
        return;
    // Text and parts are gathered apart and handed over once, so a line with text, a tool call and
    // text again gives one text of two paragraphs and one part; their order among each other isn't
    // kept.
    std::vector<std::string_view> texts;
    std::vector<NativePart> parts;
    std::size_t b = 0;
    content.each([&](const Value& block) {
        const std::size_t index = b++;
        const auto type = string_member(block, "type");
        if (!type)
            return;
        if (*type == "text") {
            if (auto text = string_member(block, "text")) {
                const std::string_view trimmed = core::text::trim(*text);
                if (!trimmed.empty())
                    texts.push_back(trimmed);
            }
        } else if (*type == "thinking") {
            if (auto thinking = string_member(block, "thinking")) {
                const std::string_view trimmed = core::text::trim(*thinking);
                if (!trimmed.empty())
                    parts.push_back(NativePart{.id = generated_id("claude-thinking-", n, index),
                                               .kind = "thinking",
                                               .text = bounded_text(trimmed, kPartTextLimit)});
            }
        } else if (*type == "tool_use") {
            std::string detail(kUnnamedTool);
            // Unlike Codex arguments, `input` is already part of the parsed line, so no second
            // parse is needed and the reader ignores the parsing mode.
            const auto command = string_member(block.member("input"), "command");
            if (command && !core::text::is_blank(*command))
                detail = std::string(*command);
            else if (auto name = string_member(block, "name"))
                detail = std::string(*name);
            auto id = string_member(block, "id");
            parts.push_back(NativePart{.id = id ? std::string(*id) : generated_id("claude-tool-", n, index),
                                       .kind = "tool",
                                       .text = tool_part_text(detail)});
        }
    });
    append_assistant(messages, join(texts, "\n\n"), std::move(parts));
}

template <typename Value>
void read_claude_line(std::vector<NativeMessage>& messages, const Value& line, std::size_t n, LineParsing) {
    const auto type = string_member(line, "type");
    if (!type)
        return;
    // Without a message or content this is an absent value, which both branches read as nothing.
    const Value content = line.member("message").member("content");
    if (*type == "user") {
        // A user line made only of tool results has no text block and is dropped below.
        std::string text = content_text(content, true);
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

// Each line read by the quick parser where it takes the line, else by the library's parser; both give the
// same values, so the messages do not depend on which one read a line.

template <typename ReadLine>
std::vector<NativeMessage> parse_lines(std::string_view text, const Needs& needs, LineParsing parsing,
                                       ReadLine read) {
    std::vector<NativeMessage> messages;
    core::json::QuickParser parser;
    const auto lines = history_lines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        if (!may_give_messages(lines[n], needs))
            continue;
        // A line is followed by the rest of the text, which may spare copying it.
        const auto root = parsing == LineParsing::Quick ? parser.read(lines[n], text.data() + text.size())
                                                        : core::json::QuickParser::Read();
        // A declined line and a mode other than `Quick` both arrive as no root and go to the
        // library's parser. A line it can't read either is skipped, so a broken last line costs
        // only itself.
        if (root) {
            read(messages, QuickLineValue(*root), n, parsing);
        } else if (auto line = parse_line(lines[n])) {
            read(messages, DomValue(&*line), n, parsing);
        }
    }
    return bound_session(std::move(messages));
}

} // namespace

// The lines are views into `text`, which must outlive them. A trailing newline adds no empty line:
// `a\r\n` gives one line, `a`. A carriage return is taken off only before a newline, so a last
// line without one keeps it.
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
    return std::string(user_text(text));
}

bool is_injected_context(std::string_view text) {
    // Only the start counts, after white space; a message that mentions one of these tags further
    // on is kept.
    const std::string_view rest = core::text::trim_start(text);
    for (auto prefix : kInjectedPrefixes) {
        if (rest.starts_with(prefix))
            return true;
    }
    return false;
}

std::string text_from_content(const Json* content, bool is_user) {
    return content_text(DomValue(content), is_user);
}

void append_native_assistant(std::vector<NativeMessage>& messages, std::string_view text,
                             std::vector<NativePart> parts) {
    append_assistant(messages, std::string(text), std::move(parts));
}

// Keeps the newest messages, whole and without gaps. If the limit were 100 characters and the
// messages 60, 30 and 20 long from the newest back, the totals would be 60, 90 and 110, and two
// would be kept.
std::vector<NativeMessage> bound_session(std::vector<NativeMessage> messages) {
    std::size_t total = 0;
    const auto add = [&total](std::size_t n) {
        // Stops at the largest value instead of wrapping round to a small total that would pass
        // the limit.
        total = n > std::numeric_limits<std::size_t>::max() - total ? std::numeric_limits<std::size_t>::max()
                                                                    : total + n;
    };
    std::size_t kept = 0;
    for (auto it = messages.rbegin(); it != messages.rend() && kept < kMaxMessagesPerHistory; ++it) {
        add(core::text::count_code_points(it->text));
        for (const auto& part : it->parts)
            add(core::text::count_code_points(part.text));
        // The newest message stays even when it alone is over the limit, so the character limit
        // can't empty a session.
        if (kept > 0 && total > kMaxCharactersPerHistory)
            break;
        ++kept;
    }
    messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(kept));
    return messages;
}

// The generic lambda can be passed on before the value's type is known, so `parse_lines` may call
// it with either wrapper; the bare name of a function template could not.
std::vector<NativeMessage> parse_codex_messages(std::string_view text, LineParsing parsing) {
    return parse_lines(text, kCodexNeeds, parsing,
                       [](auto& messages, const auto& line, std::size_t n, LineParsing p) {
                           read_codex_line(messages, line, n, p);
                       });
}

std::vector<NativeMessage> parse_claude_messages(std::string_view text, LineParsing parsing) {
    return parse_lines(text, kClaudeNeeds, parsing,
                       [](auto& messages, const auto& line, std::size_t n, LineParsing p) {
                           read_claude_line(messages, line, n, p);
                       });
}

std::vector<NativeMessage> parse_messages(std::string_view text, HistoryFormat format, LineParsing parsing) {
    return format == HistoryFormat::Claude ? parse_claude_messages(text, parsing)
                                           : parse_codex_messages(text, parsing);
}

bool line_gives_message(std::string_view line, HistoryFormat format) {
    const bool claude = format == HistoryFormat::Claude;
    if (!may_give_messages(line, claude ? kClaudeNeeds : kCodexNeeds))
        return false;
    // The real reader runs on an empty list, so the answer follows the same rules as a full parse.
    // The line number is given as 0 because the ids are thrown away.
    std::vector<NativeMessage> messages;
    const auto read = [&](const auto& value) {
        if (claude)
            read_claude_line(messages, value, 0, LineParsing::Quick);
        else
            read_codex_line(messages, value, 0, LineParsing::Quick);
    };
    // Kept per thread for reuse. Codex arguments are parsed by another instance inside
    // `command_in_arguments`, so these values stay readable meanwhile.
    thread_local core::json::QuickParser parser;
    if (const auto root = parser.read(line))
        read(QuickLineValue(*root));
    else if (auto parsed = parse_line(line))
        read(DomValue(&*parsed));
    return !messages.empty();
}

OrderedJson to_json(const NativeMessage& message) {
    OrderedJson out = {{"role", message.role}, {"text", message.text}};
    // The `parts` key appears only when there are some, so a message of text alone has just its
    // role and text.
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
