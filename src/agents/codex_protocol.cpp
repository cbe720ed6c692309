/*
 * Builds the JSON lines sent to the server and turns the messages it sends back into outcomes, ids
 * and stream events. Reading rests on a few lookup helpers that treat a missing member and one of
 * the wrong type alike, so odd input gives an empty result or a fallback text. classify tells the
 * kinds of message apart, and skim_notification applies the same test for notifications without
 * building a Json value. NotificationParser is the one part with state that lasts from message to
 * message: the ids of streamed items, which the deltas record and the completions consume, so
 * messages have to reach it in the order they were sent.
 */
#include "agents/codex_protocol.h"

#include <array>
#include <cstdio>
#include <initializer_list>
#include <span>

#include "agents/harness.h"
#include "core/json.h"
#include "core/quick_json.h"
#include "core/text.h"

namespace agents::codex {

namespace {

// The pointer leads into value and is good only as long as value is. A member that holds null is
// still found; nullptr means there is no such member, or value is not an object.
const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object())
        return nullptr;
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

// The value at a path of member names, or nullptr.
const Json* at(const Json& value, std::initializer_list<std::string_view> path) {
    const Json* current = &value;
    for (auto key : path) {
        current = member(*current, key);
        if (!current)
            return nullptr;
    }
    return current;
}

// Nothing is converted: a number at the path gives nullopt, which lets first_string go on to its
// next path.
std::optional<std::string> string_at(const Json& value, std::initializer_list<std::string_view> path) {
    const Json* found = at(value, path);
    if (!found || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// The first of `paths` that holds a string.
std::optional<std::string> first_string(const Json& value,
                                        std::span<const std::initializer_list<std::string_view>> paths) {
    for (auto path : paths) {
        if (auto text = string_at(value, path))
            return text;
    }
    return std::nullopt;
}

// Lets callers write the paths as nested braces, which do not convert to a span by themselves.
std::optional<std::string>
first_string(const Json& value, std::initializer_list<std::initializer_list<std::string_view>> paths) {
    return first_string(value, std::span(paths.begin(), paths.size()));
}

// Where a notification names its thread, in the order tried.
const std::initializer_list<std::string_view> kThreadIdPaths[] = {
    {"threadId"}, {"thread", "id"}, {"turn", "threadId"}, {"item", "threadId"}};

// A message's "params", or the message itself when it has none.
const Json& params_of(const Json& message) {
    // The result refers into message, so message must outlive it.
    const Json* params = member(message, "params");
    return params ? *params : message;
}

// A shell running one quoted script, as the server writes a command.
constexpr std::string_view kShellWrappers[] = {"bash -lc '",     "/bin/bash -lc '", "/bin/bash -c '",
                                               "bash -c '",      "/bin/sh -c '",    "sh -c '",
                                               "/bin/zsh -lc '", "/bin/zsh -c '"};

// JSON escapes a newline inside a string, so the one added here is the only one and marks the end
// of the message.
std::string line_of(const Json& object) {
    std::string line = core::json::dump(object);
    line += '\n';
    return line;
}

} // namespace

// The id is unsigned, and classify accepts only an unsigned id in a response.
std::string request_line(std::uint64_t id, std::string_view method, const Json& params) {
    return line_of(Json{{"id", id}, {"method", method}, {"params", params}});
}

std::string notification_line(std::string_view method, const Json& params) {
    return line_of(Json{{"method", method}, {"params", params}});
}

std::string refusal_line(const Json& id) {
    Json refusal = Json::object();
    refusal["error"] = Json{{"code", kRefusalCode}, {"message", kRefusalMessage}};
    refusal["id"] = id;
    return line_of(refusal);
}

// {"id":7,"result":{}} is a response and {"method":"error"} a notification. With both members the
// message is a server request, whatever the id's type, and a string id without a method is
// ignored. The method's own type is not checked here; the parser does that.
MessageKind classify(const Json& message) {
    if (!message.is_object())
        return MessageKind::Ignored;
    const Json* id = member(message, "id");
    const bool has_method = member(message, "method") != nullptr;
    if (id && id->is_number_unsigned() && !has_method)
        return MessageKind::Response;
    if (id && has_method)
        return MessageKind::ServerRequest;
    if (has_method)
        return MessageKind::Notification;
    return MessageKind::Ignored;
}

core::Result<Json> response_outcome(const Json& response) {
    // Tested before "result", so an error wins when both are present. Its mere presence counts:
    // "error": null fails with the generic text.
    if (const Json* error = member(response, "error")) {
        if (auto message = string_at(*error, {"message"}))
            return core::fail(std::move(*message));
        if (error->is_string())
            return core::fail(error->get<std::string>());
        return core::fail(std::string(kGenericResponseError));
    }
    const Json* result = member(response, "result");
    return result ? *result : Json();
}

Json initialize_params(std::string_view version) {
    return Json{
        {"capabilities", {{"experimentalApi", true}}},
        {"clientInfo", {{"name", "brisal-desktop"}, {"title", "Brisal Desktop"}, {"version", version}}}};
}

std::optional<NotificationRouting> skim_notification(std::string_view line) {
    // One parser for each thread, so calls on different threads share no state.
    thread_local core::json::QuickParser parser;
    const auto message = parser.read(line);
    if (!message || !message->is_object())
        return std::nullopt;
    // As classify: a method and no id.
    if (!core::json::member(*message, "method") || core::json::member(*message, "id"))
        return std::nullopt;
    // As extract_thread_id_from_notification.
    const auto params = core::json::member(*message, "params");
    const core::json::QuickValue holder = params ? *params : *message;
    NotificationRouting routing;
    // The same table as the full reader uses, so both give the same id when a message names
    // several. A notification without a thread still returns a routing, with thread_id empty,
    // which differs from the nullopt of a declined line.
    for (const auto& path : kThreadIdPaths) {
        if (const auto id = core::json::string_at(holder, path)) {
            // Copied into a string, so the result does not depend on the line or the parser.
            routing.thread_id = std::string(*id);
            break;
        }
    }
    return routing;
}

std::optional<std::string> extract_thread_id_from_notification(const Json& message) {
    return first_string(params_of(message), kThreadIdPaths);
}

std::optional<std::string> extract_turn_id_from_notification(const Json& message) {
    return first_string(params_of(message), {{"turnId"}, {"turn", "id"}});
}

// The bare "id" comes last because it says least about what it names:
// {"thread":{"id":"t1"},"id":"x"} gives t1.
std::optional<std::string> extract_thread_id_from_result(const Json& result) {
    return first_string(result, {{"thread", "id"}, {"threadId"}, {"id"}});
}

std::optional<std::string> extract_turn_id_from_result(const Json& result) {
    return first_string(result, {{"turn", "id"}, {"turnId"}, {"id"}});
}

Json base_thread_params(std::string_view cwd, const std::optional<std::string>& model) {
    Json params{{"approvalPolicy", "never"},
                {"cwd", cwd},
                {"permissions", kCodexPermissionProfile},
                {"serviceTier", "flex"}};
    // Without a model the member is left out altogether, not sent as null.
    if (model)
        params["model"] = *model;
    return params;
}

Json resume_thread_params(std::string_view cwd, const std::optional<std::string>& model,
                          std::string_view thread_id) {
    Json params = base_thread_params(cwd, model);
    params["threadId"] = thread_id;
    return params;
}

// Repeats the approval, permission and tier values of base_thread_params, so a change there has to
// be made here too if threads and turns are to agree. The prompt goes in as a single text item.
Json turn_start_params(std::string_view thread_id, std::string_view prompt,
                       const std::optional<std::string>& model, const std::optional<std::string>& effort) {
    Json params{{"approvalPolicy", "never"},
                {"input", Json::array({Json{{"text", prompt}, {"type", "text"}}})},
                {"permissions", kCodexPermissionProfile},
                {"serviceTier", "flex"},
                {"threadId", thread_id}};
    if (model)
        params["model"] = *model;
    if (effort)
        params["effort"] = *effort;
    return params;
}

Json interrupt_params(std::string_view thread_id, std::string_view turn_id) {
    return Json{{"threadId", thread_id}, {"turnId", turn_id}};
}

std::string command_detail(const Json& item) {
    const Json* command = member(item, "command");
    if (!command)
        return "Command";
    if (command->is_string()) {
        const std::string& text = command->get_ref<const std::string&>();
        for (std::string_view wrapper : kShellWrappers) {
            // For bash -lc 'ls -l' the wrapper has 10 characters and the text 16, so 5 are taken
            // from position 10: ls -l. The size test keeps the opening quote from also counting as
            // the closing one; without it a text equal to the wrapper would make the length wrap
            // below zero.
            if (text.size() > wrapper.size() && text.starts_with(wrapper) && text.ends_with('\''))
                return text.substr(wrapper.size(), text.size() - wrapper.size() - 1);
        }
        return text;
    }
    if (command->is_array()) {
        const auto& words = *command;
        auto is_one_of = [](const Json& value, std::initializer_list<std::string_view> names) {
            if (!value.is_string())
                return false;
            for (auto name : names) {
                if (value.get_ref<const std::string&>() == name)
                    return true;
            }
            return false;
        };
        // ["bash","-lc","ls -l"] gives ls -l. The shell must be a bare name:
        // ["/bin/bash","-lc","ls"] falls through and is joined as /bin/bash -lc ls.
        if (words.size() == 3 && is_one_of(words[0], {"sh", "zsh", "bash"}) &&
            is_one_of(words[1], {"-lc", "-c"}))
            return words[2].is_string() ? words[2].get<std::string>() : std::string();
        std::string joined;
        for (const auto& word : words) {
            // Words that are not strings are left out, so a list without strings gives an empty
            // text.
            if (!word.is_string())
                continue;
            if (!joined.empty())
                joined += ' ';
            joined += word.get_ref<const std::string&>();
        }
        return joined;
    }
    return core::json::dump(*command);
}

// A method or item type that is not handled, or a member missing where it is needed, gives an
// empty result and not an error. The ids remembered here link calls, so one parser has to see all
// the notifications of its turn.
ParsedNotification NotificationParser::parse(const Json& message) {
    ParsedNotification parsed;
    const Json* method_value = member(message, "method");
    if (!method_value || !method_value->is_string())
        return parsed;
    const std::string& method = method_value->get_ref<const std::string&>();
    const Json& params = params_of(message);

    if (method == "error") {
        // A notice of a retry the server is about to make: the turn runs on.
        if (const Json* retry = member(params, "willRetry");
            retry && retry->is_boolean() && retry->get<bool>())
            return parsed;
        auto text = first_string(params, {{"error", "message"}, {"message"}});
        parsed.error = friendly_error("codex", text ? *text : kReturnedError);
    } else if (method == "thread/started") {
        if (auto thread = extract_thread_id_from_notification(message))
            parsed.events.push_back({.kind = "session", .session_id = std::move(thread)});
    } else if (method == "item/started" || method == "item/completed") {
        const Json* item_member = member(params, "item");
        // The item's fields may also stand directly in params.
        const Json& item = item_member ? *item_member : params;
        const Json* type_value = member(item, "type");
        if (!type_value || !type_value->is_string())
            return parsed;
        const std::string& type = type_value->get_ref<const std::string&>();
        auto id = first_string(item, {{"id"}, {"itemId"}});
        const bool completed = method == "item/completed";
        if (type == "reasoning" && completed) {
            // erase both tests and forgets the id: a count above zero means the deltas already
            // gave this text. After a delta for item r1, the completion of r1 adds nothing. An
            // item without an id cannot be matched, so its text is always reported.
            if (id && m_streamed_reasoning.erase(*id) > 0)
                return parsed;
            if (auto text = first_string(item, {{"text"}, {"summary"}}))
                parsed.events.push_back({.kind = "thinking", .text = std::move(text)});
        } else if ((type == "agentMessage" || type == "agent_message") && completed) {
            if (id && m_streamed_messages.erase(*id) > 0)
                return parsed;
            if (auto text = string_at(item, {"text"}))
                parsed.events.push_back({.kind = "text", .text = std::move(text)});
        } else if (type == "commandExecution" || type == "command_execution") {
            // Reached for both the start and the completion of a command, so one command can give
            // two tool events; part_id carries the item's id in both and tells that they belong
            // together.
            parsed.events.push_back(
                {.kind = "tool", .text = safe_tool_detail(command_detail(item)), .part_id = std::move(id)});
        }
    } else if (method == "item/agentMessage/delta" || method == "item/reasoning/textDelta" ||
               method == "item/reasoning/summaryTextDelta") {
        auto text = first_string(params, {{"delta"}, {"text"}});
        // Returns before the id is recorded: a delta without text must not mark the item as
        // streamed, or the full text at its completion would be dropped.
        if (!text)
            return parsed;
        const bool answer = method == "item/agentMessage/delta";
        // Answers and reasoning have separate sets, and each completion looks only in its own.
        if (auto id = first_string(params, {{"id"}, {"itemId"}}))
            (answer ? m_streamed_messages : m_streamed_reasoning).insert(std::move(*id));
        parsed.events.push_back({.kind = answer ? "text" : "thinking", .text = std::move(text)});
    } else if (method == "turn/completed") {
        // Set whatever the status is. Only "interrupted" and "failed" add an error; a missing or
        // other status ends the turn without one.
        parsed.done = true;
        auto status = string_at(params, {"turn", "status"});
        if (status == "interrupted") {
            parsed.error = "Stopped";
        } else if (status == "failed") {
            auto text = string_at(params, {"turn", "error", "message"});
            parsed.error = friendly_error("codex", text ? *text : kTurnFailed);
        }
    }
    return parsed;
}

// Decides first whether answer text could be lost. An over-long answer delta always fails the
// turn, because no earlier message can have given its text.
ParsedNotification NotificationParser::parse_reduced(const Json& message, std::string_view problem) {
    const Json* method_value = member(message, "method");
    const std::string method =
        method_value && method_value->is_string() ? method_value->get<std::string>() : std::string();
    // Only the answer's text is needed: a thinking text lost is not shown.
    bool needs_text = method == "item/agentMessage/delta";
    if (method == "item/completed") {
        const Json& params = params_of(message);
        const Json* item_member = member(params, "item");
        const Json& item = item_member ? *item_member : params;
        const auto type = string_at(item, {"type"});
        const auto id = first_string(item, {{"id"}, {"itemId"}});
        if (type == "agentMessage" || type == "agent_message")
            needs_text = !id || !m_streamed_messages.contains(*id);
    }
    if (needs_text) {
        ParsedNotification parsed;
        parsed.error = std::string(problem);
        return parsed;
    }
    // Members lost in the reduction get the usual fallbacks: a command list, or a command string
    // of 5000 bytes, is absent from the reduced form, so command_detail gives "Command".
    return parse(message);
}

std::string stderr_report(std::string_view line) {
    std::string decoded = core::text::decode_lossy(line);
    // Cut by code points after decoding, so no character is split. head is a view into decoded,
    // which has to stay alive while it is used.
    std::string_view head = core::text::take_code_points(decoded, kStderrCharacters);
    std::string text = contains_sensitive_detail(head) ? std::string(kHiddenErrorText) : bounded(head);
    // Control characters would reach the terminal as escape sequences.
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Read by code points because the bytes 0x80 to 0x9f also occur inside ordinary
        // characters: U+00C0 is the bytes c3 80, and a test on single bytes would break it.
        auto decoded_point = core::text::decode_next(std::string_view(text).substr(i));
        char32_t c = decoded_point.value;
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f)) {
            char buffer[12];
            std::snprintf(buffer, sizeof buffer, c < 0x80 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(c));
            escaped += buffer;
        } else {
            escaped.append(text, i, decoded_point.length);
        }
        i += decoded_point.length;
    }
    return escaped;
}

} // namespace agents::codex
