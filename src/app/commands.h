#pragma once

// The page's commands: the 33 names with their way of running, the reading of named arguments, and the
// dispatcher that runs a registered body and delivers exactly one outcome.
//
// A module registers its bodies in a function of its own, called from `register_commands`
// (application/command_modules.cpp):
//
//     core::Result<void> register_local_state_commands(app::CommandRegistry& registry) {
//         return registry.add_task("load_local_state", [](app::AppContext& ctx, app::CommandArgs args)
//                                                          -> core::Task<app::CommandResult> {
//             CO_TRY(auto key, args.text("key"));     // argument errors first: the body does not run
//             co_return co_await load_local_state(ctx, key);
//         });
//     }
//
// Synchronous bodies (`open_external_url`, `get_launch_at_login`, `set_launch_at_login`) run on the main
// thread and must not wait on the runtime; every other body runs as its own task on the runtime.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"

namespace app {

using Json = core::json::Json;
using OrderedJson = core::json::OrderedJson;
using CommandResult = core::Result<OrderedJson>;

enum class CommandKind { MainThread, Task };

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
};

// The 33 commands, in the order of the command table.
std::span<const CommandSpec> command_table();
// Exact, case-sensitive lookup; nullptr for any other name.
const CommandSpec* find_command(std::string_view name);

// The argument error texts: they name the command and the key.
std::string missing_argument_text(std::string_view command, std::string_view key);
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason);

// The named arguments of one call. Every reader fails with the argument error text: a missing key, null for
// a required argument or a value of another JSON type. Keys no reader asks for are ignored.
class CommandArgs {
  public:
    CommandArgs(std::string command, Json payload);

    const std::string& command() const { return m_command; }
    const Json& payload() const { return m_payload; }

    core::Result<std::string> text(std::string_view key) const;
    // Null or absent: nullopt.
    core::Result<std::optional<std::string>> optional_text(std::string_view key) const;
    core::Result<bool> boolean(std::string_view key) const;
    core::Result<std::vector<std::string>> text_list(std::string_view key) const;
    // Any JSON value, null included; only a missing key is refused.
    core::Result<Json> value(std::string_view key) const;
    // As value(), moving the value out of the arguments instead of copying it (null is left in its place).
    core::Result<Json> take(std::string_view key);
    // A record argument read by its own rules: `read(const Json&)` returns core::Result<T> whose error is the
    // reader's reason ("missing field `turnId`"); a missing key or null is refused before `read` runs.
    template <typename Read>
    auto record(std::string_view key, Read&& read) const -> decltype(read(std::declval<const Json&>())) {
        auto found = present(key);
        if (!found)
            return core::fail(found.error());
        auto result = read(**found);
        if (!result)
            return core::fail(invalid_argument_text(m_command, key, result.error()));
        return result;
    }

  private:
    // The value under `key`: missing and null refused.
    core::Result<const Json*> present(std::string_view key) const;

    std::string m_command;
    Json m_payload;
};

using MainThreadBody = std::function<CommandResult(AppContext&, const CommandArgs&)>;
using TaskBody = std::function<core::Task<CommandResult>(AppContext&, CommandArgs)>;
// Runs on the runtime once a task's call has been answered: the responder has returned, and the outcome it
// was given is freed. It gets a copy of the call's arguments.
using AnsweredBody = std::function<void(AppContext&, const CommandArgs&)>;

// The bodies registered so far. A name outside the table, a body of the wrong kind, or a second body for one
// name is refused with a text (a programming error, reported at start-up).
class CommandRegistry {
  public:
    core::Result<void> add_main_thread(std::string_view name, MainThreadBody body);
    core::Result<void> add_task(std::string_view name, TaskBody body, AnsweredBody answered = {});

    const MainThreadBody* main_thread_body(std::string_view name) const;
    const TaskBody* task_body(std::string_view name) const;
    // Null when the task has none.
    const AnsweredBody* answered_body(std::string_view name) const;

  private:
    core::Result<void> check_new(std::string_view name, CommandKind kind) const;

    std::map<std::string, MainThreadBody, std::less<>> m_main_thread;
    // A task's body, and the one run once its call has been answered (may be empty).
    std::map<std::string, std::pair<TaskBody, AnsweredBody>, std::less<>> m_tasks;
};

// Delivers the one outcome of a call; may be called from any thread.
using Responder = std::function<void(CommandResult)>;

class Dispatcher {
  public:
    Dispatcher(AppContext& context, const CommandRegistry& registry);

    // False when the name is not a registered command: the responder is left untouched. Otherwise the call is
    // answered exactly once: a main-thread body before this returns, a task body from the runtime. A body
    // that throws is answered with "background task failed".
    bool dispatch(std::string_view name, Json payload, Responder respond);

  private:
    AppContext& m_context;
    const CommandRegistry& m_registry;
};

} // namespace app
