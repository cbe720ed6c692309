/*
 * Takes the page's command messages, routes each to whatever carries it out, and sends the outcome
 * back as JSON envelopes. handle_part gathers a long message in m_parts and passes the whole to
 * handle, which parses it, checks sender and permission, and then picks the notifier,
 * framework_command, the updater or the application dispatcher. Whichever answers, the outcome
 * goes through answer, which posts the reply to the main-thread queue. Subscriptions live in
 * m_listeners, changed by the listen and unlisten commands and read by has_listener. Both maps
 * belong to the current document, so reset_page empties them.
 */
#include "platform/bridge.h"

#include <cmath>
#include <memory>
#include <utility>

#include "platform/permissions.h"

namespace platform {

namespace {

using core::json::Json;
using core::json::OrderedJson;

constexpr std::string_view kUpdaterPrefix = "plugin:updater|";
constexpr std::string_view kNotify = "plugin:notification|notify";

struct Message {
    std::string command;
    Json args;
};

core::Result<Message> parse_message(std::string_view text) {
    if (text.size() > kMaxMessageBytes)
        return core::fail("command message is too large");
    auto parsed = core::json::parse(text);
    if (!parsed || !parsed->is_object())
        return core::fail("invalid command message");
    auto command = parsed->find("cmd");
    if (command == parsed->end() || !command->is_string())
        return core::fail("invalid command message");
    Message message{command->get<std::string>(), Json::object()};
    // Absent or null args leave the empty object in place, so the later key lookups have an object
    // to search and report the missing key themselves.
    if (auto args = parsed->find("args"); args != parsed->end() && !args->is_null()) {
        if (!args->is_object())
            return core::fail("invalid command message");
        message.args = std::move(*args);
    }
    return message;
}

core::Result<std::string> text_arg(std::string_view command, const Json& args, std::string_view key) {
    auto found = args.find(key);
    if (found == args.end() || !found->is_string())
        return core::fail("command " + std::string(command) + " missing required key " + std::string(key));
    return found->get<std::string>();
}

core::Result<std::int64_t> id_arg(std::string_view command, const Json& args, std::string_view key) {
    auto found = args.find(key);
    // A number with a fraction, such as 1.5, is refused with the same text as a missing key.
    if (found == args.end() || !found->is_number_integer())
        return core::fail("command " + std::string(command) + " missing required key " + std::string(key));
    return found->get<std::int64_t>();
}

struct Notification {
    std::string title;
    std::string body;
};

// {title, body} or {options: {title, body}}; the body may be left out.
core::Result<Notification> notification_arguments(const Json& args) {
    // The nested form wins when "options" is an object; with any other value there, title and body
    // are looked up at the top level.
    const Json& options = args.contains("options") && args["options"].is_object() ? args["options"] : args;
    TRY(std::string title, text_arg(kNotify, options, "title"));
    std::string body;
    if (auto found = options.find("body"); found != options.end() && found->is_string())
        body = *found;
    return Notification{std::move(title), std::move(body)};
}

} // namespace

std::string reply_envelope(const CommandOutcome& outcome) {
    OrderedJson envelope = OrderedJson::object();
    if (outcome) {
        envelope["ok"] = true;
        envelope["value"] = *outcome;
    } else {
        envelope["ok"] = false;
        envelope["error"] = outcome.error();
    }
    return core::json::dump(envelope);
}

std::vector<std::string> reply_envelopes(const CommandOutcome& outcome, std::size_t part_bytes) {
    // Only a successful list can be split. An error or any other value goes out as one envelope,
    // whatever its length.
    if (!outcome || !outcome->is_array())
        return {reply_envelope(outcome)};
    // Dumped element by element, as the whole list would be: its elements joined by commas.
    std::vector<std::string> envelopes;
    std::string elements;
    for (const OrderedJson& element : *outcome) {
        std::string text = core::json::dump(element);
        // With part_bytes 10 and three elements of 4 bytes, the first two make 9 bytes with their
        // comma; 9 + 4 passes 10, so they leave as a part and the third starts a new group. An
        // element is never cut: one longer than part_bytes forms a group of its own, and the empty
        // test keeps an empty part from going out before it.
        if (!elements.empty() && elements.size() + text.size() > part_bytes) {
            envelopes.push_back(R"({"ok":true,"part":[)" + elements + "]}");
            elements.clear();
        }
        if (!elements.empty())
            elements += ',';
        elements += text;
    }
    // Sent even when nothing was split off, so an empty list still settles the call, with
    // "value":[].
    envelopes.push_back(R"({"ok":true,"value":[)" + elements + "]}");
    return envelopes;
}

bool is_valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > 128)
        return false;
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '/' || c == ':' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

Bridge::Bridge(MainThread& main_thread, FrameworkHost& host, UpdaterHost& updater,
               AppCommandDispatch dispatch, PageBuild build)
    : m_main_thread(main_thread), m_host(host), m_updater(updater), m_dispatch(std::move(dispatch)),
      m_build(build) {}

void Bridge::answer(Reply reply, const CommandOutcome& outcome) {
    // The envelopes are built here, on the calling thread; only the call of reply waits for the
    // main thread. The posted task holds no reference to the outcome, which may be gone by then.
    m_main_thread.post([reply = std::move(reply), envelopes = reply_envelopes(outcome)]() mutable {
        reply(std::move(envelopes));
    });
}

void Bridge::handle_part(std::string_view sender_uri, std::uint64_t id, std::string_view text, bool more,
                         Reply reply) {
    auto open = m_parts.find(id);
    // Holds `open` by reference, so a refusal after the entry is created below also drops the text
    // gathered so far.
    auto refuse = [&](std::string error) {
        if (open != m_parts.end())
            m_parts.erase(open);
        answer(std::move(reply), core::fail(std::move(error)));
    };
    if (!is_page_uri(sender_uri, m_build))
        return refuse("command message from outside the page");
    if (open == m_parts.end()) {
        // Only a new id counts against the limit: with 8 messages open a ninth is refused, while
        // further parts of those 8 are still taken.
        if (m_parts.size() >= kMaxMessagesInParts)
            return refuse("too many command messages in parts");
        open = m_parts.emplace(id, std::string()).first;
    }
    // Tested before appending, so the gathered text never grows past kMaxMessageBytes; a total of
    // exactly that size is accepted.
    if (open->second.size() + text.size() > kMaxMessageBytes)
        return refuse("command message is too large");
    open->second.append(text);
    if (more)
        return answer(std::move(reply), core::json::OrderedJson(nullptr));
    // The text is moved out before the erase destroys its entry. The id is then free again by the
    // time the command runs.
    const std::string whole = std::move(open->second);
    m_parts.erase(open);
    handle(sender_uri, whole, std::move(reply));
}

void Bridge::handle(std::string_view sender_uri, std::string_view message_text, Reply reply) {
    // Moves the reply out when called, so it can deliver one outcome only; each path below must
    // reach it once. It also holds `this`, so the bridge must outlive the commands still waiting
    // for an answer.
    auto deliver = [this, reply = std::move(reply)](const CommandOutcome& outcome) mutable {
        answer(std::move(reply), outcome);
    };

    auto message = parse_message(message_text);
    if (!message)
        return deliver(core::fail(message.error()));
    const std::string& name = message->command;
    // A wrong sender and a command off the list get the same text, so the answer does not tell
    // which check failed.
    if (!is_page_uri(sender_uri, m_build) || !is_permitted(name))
        return deliver(core::fail(not_permitted_text(name)));

    // Answered once the desktop has shown the notification or refused it; nothing waits for that.
    if (name == kNotify) {
        auto notification = notification_arguments(message->args);
        if (!notification)
            return deliver(core::fail(notification.error()));
        m_host.notifier().notify(notification->title, notification->body,
                                 [deliver = std::move(deliver)](core::Result<void> shown) mutable {
                                     deliver(shown ? CommandOutcome(OrderedJson(nullptr))
                                                   : CommandOutcome(core::fail(shown.error())));
                                 });
        return;
    }
    if (name.starts_with("plugin:") && !name.starts_with(kUpdaterPrefix))
        return deliver(framework_command(name, message->args));

    // The reply may come from another thread: the envelope is made there and posted to the main thread.
    auto shared_reply = std::make_shared<decltype(deliver)>(std::move(deliver));
    if (name.starts_with(kUpdaterPrefix)) {
        // "plugin:updater|check" is passed on as "check". The name and the args belong to the
        // local message, so they are valid only until handle returns.
        m_updater.updater_command(std::string_view(name).substr(kUpdaterPrefix.size()), message->args,
                                  [shared_reply](CommandOutcome outcome) { (*shared_reply)(outcome); });
        return;
    }
    // Moving the args leaves `name` intact, since it refers to the command field; it is needed
    // again below.
    const bool handled = m_dispatch(name, std::move(message->args),
                                    [shared_reply](CommandOutcome outcome) { (*shared_reply)(outcome); });
    // The dispatcher must not have called its reply when it returns false, because the one answer
    // is given here.
    if (!handled)
        (*shared_reply)(core::fail(not_found_text(name)));
}

CommandOutcome Bridge::framework_command(std::string_view name, const Json& args) {
    if (name == "plugin:event|listen") {
        TRY(std::string event, text_arg(name, args, "event"));
        TRY(std::int64_t handler, id_arg(name, args, "handler"));
        if (!is_valid_event_name(event))
            return core::fail("invalid event name");
        // A set, so listening twice with the same handler keeps one subscription, and one unlisten
        // ends it. The handler number returned is what the page later sends as eventId.
        m_listeners[event].insert(handler);
        return OrderedJson(handler);
    }
    if (name == "plugin:event|unlisten") {
        TRY(std::string event, text_arg(name, args, "event"));
        TRY(std::int64_t handler, id_arg(name, args, "eventId"));
        if (auto found = m_listeners.find(event); found != m_listeners.end()) {
            found->second.erase(handler);
            // has_listener only looks for the key, so an event must not stay in the map with an
            // empty set.
            if (found->second.empty())
                m_listeners.erase(found);
        }
        return OrderedJson(nullptr);
    }
    if (name == "plugin:notification|is_permission_granted")
        return OrderedJson(m_host.notifier().permission_granted());
    if (name == "plugin:notification|request_permission")
        return OrderedJson(m_host.notifier().permission_granted() ? "granted" : "denied");
    if (name == "plugin:webview|set_webview_zoom") {
        auto value = args.find("value");
        if (value == args.end() || !value->is_number())
            return core::fail("command " + std::string(name) + " missing required key value");
        const double level = value->get<double>();
        // The finite test is needed for NaN, which would pass both comparisons. The limits
        // themselves, 0.5 and 3, are accepted.
        if (!std::isfinite(level) || level < kMinZoom || level > kMaxZoom)
            return core::fail("zoom level must be between 0.5 and 3");
        TRY_VOID(m_host.set_zoom(level));
        return OrderedJson(nullptr);
    }
    if (name == "plugin:window|start_dragging") {
        TRY_VOID(m_host.start_dragging());
        return OrderedJson(nullptr);
    }
    if (name == "plugin:process|restart") {
        // A successful restart replaces the process, so the page sees an answer from here only
        // when it failed.
        TRY_VOID(m_host.restart());
        return OrderedJson(nullptr);
    }
    return core::fail(not_found_text(name));
}

bool Bridge::has_listener(std::string_view event) const {
    return m_listeners.contains(event);
}

void Bridge::reset_page() {
    m_listeners.clear();
    m_parts.clear();
}

} // namespace platform
