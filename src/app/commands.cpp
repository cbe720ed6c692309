/*
 * Routes a named command from the page to its registered body and sends back the result. The fixed
 * table says which names exist and how each one runs, and CommandRegistry accepts a body only if
 * it agrees with that table. Dispatcher runs a main-thread body before dispatch returns, but
 * spawns a task on the runtime and answers when it ends. Bodies read their payload through
 * CommandArgs, whose errors name the command and the key. Dispatcher keeps references to the
 * context and the registry, so both must outlive it.
 */
#include "app/commands.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

namespace app {

namespace {

constexpr auto kCommands = std::to_array<CommandSpec>({
    {"probe_runtimes", CommandKind::Task},
    {"load_local_state", CommandKind::Task},
    {"save_local_state", CommandKind::Task},
    {"get_launch_at_login", CommandKind::MainThread},
    {"set_launch_at_login", CommandKind::MainThread},
    {"start_agent_turn", CommandKind::Task},
    {"stop_agent_turn", CommandKind::Task},
    {"resume_agent_turns", CommandKind::Task},
    {"keep_queued_messages", CommandKind::Task},
    {"open_external_url", CommandKind::MainThread},
    {"signin_agent", CommandKind::Task},
    {"signout_agent", CommandKind::Task},
    {"cancel_agent_signin", CommandKind::Task},
    {"logout_brisal", CommandKind::Task},
    {"list_brisal_plugins", CommandKind::Task},
    {"list_brisal_commands", CommandKind::Task},
    {"save_brisal_signing_key", CommandKind::Task},
    {"open_brisal_signing_setup", CommandKind::Task},
    {"open_brisal_plugins", CommandKind::Task},
    {"get_brisal_portfolio", CommandKind::Task},
    {"list_brisal_credentials", CommandKind::Task},
    {"request_brisal_account_change", CommandKind::Task},
    {"list_skills", CommandKind::Task},
    {"save_user_skill", CommandKind::Task},
    {"delete_user_skill", CommandKind::Task},
    {"list_native_sessions", CommandKind::Task},
    {"search_native_sessions", CommandKind::Task},
    {"load_native_session", CommandKind::Task},
    {"stage_chat_attachments", CommandKind::Task},
    {"read_chat_attachment", CommandKind::Task},
    {"delete_chat_attachments", CommandKind::Task},
    {"list_automations", CommandKind::Task},
    {"save_automation", CommandKind::Task},
    {"delete_automation", CommandKind::Task},
});
// Adding or removing a row means changing this count too, or the build stops.
static_assert(kCommands.size() == 34);

// core::json's names, except "number" for a floating-point number and "value" for a binary or discarded one.
std::string_view type_name(const Json& value) {
    switch (value.type()) {
    case Json::value_t::number_float:
        return "number";
    case Json::value_t::binary:
    case Json::value_t::discarded:
        return "value";
    default:
        return core::json::type_name(value);
    }
}

// For example, stop_agent_turn called with turnId 1.5 fails in text() with "invalid argument
// `turnId` for command `stop_agent_turn`: invalid type: number, expected a string".
std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + std::string(type_name(value)) + ", expected " + std::string(expected);
}

} // namespace

std::span<const CommandSpec> command_table() {
    return kCommands;
}

// The pointer leads into the static table and stays valid for the whole run; an unknown name gives
// null.
const CommandSpec* find_command(std::string_view name) {
    auto found = std::ranges::find(kCommands, name, &CommandSpec::name);
    return found == kCommands.end() ? nullptr : &*found;
}

std::string missing_argument_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid argument `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

CommandArgs::CommandArgs(std::string command, Json payload)
    : m_command(std::move(command)), m_payload(std::move(payload)) {}

// The strict lookup behind text, boolean and text_list. A payload that is not an object is
// reported as a missing key, while a null value gets the invalid-argument error instead. The
// pointer leads into m_payload, so it must not be used after the arguments are moved or destroyed.
core::Result<const Json*> CommandArgs::present(std::string_view key) const {
    if (!m_payload.is_object())
        return core::fail(missing_argument_text(m_command, key));
    auto found = m_payload.find(key);
    if (found == m_payload.end())
        return core::fail(missing_argument_text(m_command, key));
    if (found->is_null())
        return core::fail(invalid_argument_text(m_command, key, invalid_type(*found, "a value")));
    return &*found;
}

core::Result<std::string> CommandArgs::text(std::string_view key) const {
    TRY(const Json* value, present(key));
    if (!value->is_string())
        return core::fail(invalid_argument_text(m_command, key, invalid_type(*value, "a string")));
    return value->get<std::string>();
}

// A payload that is not an object, an absent key and a null all read as no value; only a value of
// another type is an error.
core::Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
    if (!m_payload.is_object())
        return std::nullopt;
    auto found = m_payload.find(key);
    if (found == m_payload.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string())
        return core::fail(invalid_argument_text(m_command, key, invalid_type(*found, "a string")));
    return found->get<std::string>();
}

core::Result<bool> CommandArgs::boolean(std::string_view key) const {
    TRY(const Json* value, present(key));
    if (!value->is_boolean())
        return core::fail(invalid_argument_text(m_command, key, invalid_type(*value, "a boolean")));
    return value->get<bool>();
}

// An empty array gives an empty list. The first item that is not a string fails the whole call,
// and the error tells its type but not its position.
core::Result<std::vector<std::string>> CommandArgs::text_list(std::string_view key) const {
    TRY(const Json* value, present(key));
    if (!value->is_array())
        return core::fail(invalid_argument_text(m_command, key, invalid_type(*value, "a sequence")));
    std::vector<std::string> texts;
    texts.reserve(value->size());
    for (const Json& item : *value) {
        if (!item.is_string())
            return core::fail(invalid_argument_text(m_command, key, invalid_type(item, "a string")));
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

// Unlike present, this lets null through, so the caller has to deal with it. The result is a copy
// and the payload stays as it was.
core::Result<Json> CommandArgs::value(std::string_view key) const {
    if (!m_payload.is_object())
        return core::fail(missing_argument_text(m_command, key));
    auto found = m_payload.find(key);
    if (found == m_payload.end())
        return core::fail(missing_argument_text(m_command, key));
    return *found;
}

// Moves the value out instead of copying it, which spares large payloads. The key stays behind
// holding null, so a second take succeeds with null and a later text on that key fails as invalid,
// not as missing.
core::Result<Json> CommandArgs::take(std::string_view key) {
    if (!m_payload.is_object())
        return core::fail(missing_argument_text(m_command, key));
    auto found = m_payload.find(key);
    if (found == m_payload.end())
        return core::fail(missing_argument_text(m_command, key));
    return std::exchange(*found, Json(nullptr));
}

// Both add functions call this before storing anything, so a refused registration leaves the
// registry unchanged. A name has to be in the table, with the kind of the function used, and not
// have a body yet.
core::Result<void> CommandRegistry::check_new(std::string_view name, CommandKind kind) const {
    const CommandSpec* spec = find_command(name);
    if (!spec)
        return core::fail("unknown command " + std::string(name));
    if (spec->kind != kind)
        return core::fail("command " + std::string(name) + " registered with the wrong way of running");
    if (m_main_thread.contains(name) || m_tasks.contains(name))
        return core::fail("command " + std::string(name) + " registered twice");
    return {};
}

core::Result<void> CommandRegistry::add_main_thread(std::string_view name, MainThreadBody body) {
    TRY_VOID(check_new(name, CommandKind::MainThread));
    m_main_thread.emplace(std::string(name), std::move(body));
    return {};
}

core::Result<void> CommandRegistry::add_task(std::string_view name, TaskBody body, AnsweredBody answered) {
    TRY_VOID(check_new(name, CommandKind::Task));
    m_tasks.emplace(std::string(name), std::pair(std::move(body), std::move(answered)));
    return {};
}

const MainThreadBody* CommandRegistry::main_thread_body(std::string_view name) const {
    auto found = m_main_thread.find(name);
    return found == m_main_thread.end() ? nullptr : &found->second;
}

const TaskBody* CommandRegistry::task_body(std::string_view name) const {
    auto found = m_tasks.find(name);
    return found == m_tasks.end() ? nullptr : &found->second.first;
}

// Null both for an unknown name and for a task registered without an answered body, so callers
// need only one check.
const AnsweredBody* CommandRegistry::answered_body(std::string_view name) const {
    auto found = m_tasks.find(name);
    return found == m_tasks.end() || !found->second.second ? nullptr : &found->second.second;
}

Dispatcher::Dispatcher(AppContext& context, const CommandRegistry& registry)
    : m_context(context), m_registry(registry) {}

// True means respond has been called or is left to the spawned task. False means the name has no
// registered body and respond was not called, so the caller has to deal with the request.
bool Dispatcher::dispatch(std::string_view name, Json payload, Responder respond) {
    if (const MainThreadBody* body = m_registry.main_thread_body(name)) {
        // Preset so that a body that throws still leaves a failure to send after the empty catch.
        CommandResult outcome = core::fail(std::string(core::kBackgroundTaskFailed));
        try {
            CommandArgs args(std::string(name), std::move(payload));
            outcome = (*body)(m_context, args);
        } catch (...) {
        }
        // Kept outside the try block, so an exception from the responder is not swallowed as if
        // the body had failed.
        respond(std::move(outcome));
        return true;
    }
    const TaskBody* body = m_registry.task_body(name);
    if (!body)
        return false;

    // The task owns copies of everything it uses; the responder runs exactly once, from whichever path ends
    // it. Arguments reach the coroutine as named objects: g++ 12 may destroy a prvalue coroutine argument
    // twice.
    auto run = [](TaskBody body, AppContext& context, CommandArgs args) -> core::Task<CommandResult> {
        // This wrapper's frame owns the body while it runs. A coroutine lambda finds its captures
        // through the lambda object, so calling a local copy directly would leave them dangling
        // once dispatch returned.
        co_return co_await body(context, std::move(args));
    };
    TaskBody task_body = *body;
    const AnsweredBody* answered_body = m_registry.answered_body(name);
    AnsweredBody answered = answered_body ? *answered_body : AnsweredBody();
    std::optional<CommandArgs> answered_args;
    // The answered body gets its own copy of the payload, made before the move below empties it
    // and only when there is such a body. It thus sees the arguments as sent, even if the task
    // body took values out of its own.
    if (answered)
        answered_args.emplace(std::string(name), payload);
    CommandArgs args(std::string(name), std::move(payload));
    core::Task<CommandResult> task;
    try {
        // Creating the coroutine can throw, for instance when its frame cannot be allocated. No
        // completion handler exists yet at that point, so the failure is answered here, while
        // respond has not been moved from.
        task = run(std::move(task_body), m_context, std::move(args));
    } catch (...) {
        respond(core::fail(std::string(core::kBackgroundTaskFailed)));
        return true;
    }
    // The handler runs when the task ends. An escaped exception replaces the outcome with the
    // general failure, and the page is answered before the answered body runs. Whatever that body
    // throws is dropped, since the result has already gone out. The context is captured by
    // reference, which relies on it living until the process ends.
    core::asio::co_spawn(m_context.runtime.executor(), std::move(task),
                         [respond = std::move(respond), answered = std::move(answered),
                          answered_args = std::move(answered_args),
                          &context = m_context](std::exception_ptr error, CommandResult outcome) {
                             if (error)
                                 outcome = core::fail(std::string(core::kBackgroundTaskFailed));
                             respond(std::move(outcome));
                             try {
                                 if (answered)
                                     answered(context, *answered_args);
                             } catch (...) {
                             }
                         });
    return true;
}

} // namespace app
