/*
 * Binds account command names to the modules that do the work. A handler reads its arguments,
 * gathers the services its module needs from the application context, awaits the module and turns
 * the outcome into JSON, with null standing for success that has nothing to report. A failure on
 * the way leaves through the TRY macros and becomes the command's error. The commands share the
 * context's sign-in state, SDK bridge and chats. Sign-in, key saving and sign-out are all handed
 * the session gate or a guard built on it, so they are coordinated with running agent tasks.
 */
#include "account/account_commands.h"

#include "account/agent_access.h"
#include "account/ai_connection.h"
#include "account/brisal_auth.h"
#include "account/brisal_cli.h"
#include "account/brisal_config.h"
#include "account/brisal_links.h"
#include "account/brisal_signing.h"
#include "account/sdk_bridge.h"
#include "account/signin.h"
#include "agents/chat_execution.h"
#include "app/commands.h"
#include "app/companions.h"
#include "platform/opener.h"

namespace account {

namespace {

using app::AppContext;
using app::CommandArgs;
using app::CommandResult;
using app::OrderedJson;

// Builds a fresh opener for each command that opens something: the program path is a fixed
// platform constant and only the mark comes from the context.
platform::ProgramOpener system_opener(const AppContext& context) {
    return platform::ProgramOpener(std::string(platform::kSystemXdgOpen), context.opener_mark);
}

// GuardServices holds four references, so nothing is copied here and the context must outlive
// whatever coroutine receives the result.
ai_connection::GuardServices guard_services(AppContext& context) {
    return {.gate = context.chats->gate(),
            .processes = *context.processes,
            .automations = context.chats->automations(),
            .codex = context.chats->codex()};
}

// The automation store as an agent's sign-out reads and pauses it.
ai_connection::AgentAutomations agent_automations(agents::AutomationHooks& hooks) {
    // Both functions capture the hooks by reference, so the returned value must not outlive them.
    // The sign-out calls them on the runtime's blocking pool, not on the coroutine's own thread.
    return {
        .definitions = [&hooks]() -> core::Result<std::vector<ai_connection::AutomationDefinition>> {
            // A failure to read the summaries is returned as it is, which ends the sign-out before
            // any automation has been paused.
            TRY(auto summaries, hooks.summaries());
            std::vector<ai_connection::AutomationDefinition> definitions;
            // The summaries are a local copy about to be dropped, so their strings are moved out;
            // only id, backend and the enabled flag are carried over.
            for (auto& summary : summaries)
                definitions.push_back({.id = std::move(summary.id),
                                       .backend = std::move(summary.backend),
                                       .enabled = summary.enabled});
            return definitions;
        },
        .pause = [&hooks](std::string_view id) { return hooks.pause(id); },
    };
}

// Runs the full identity probe and keeps only its first half. The probe reports problems as false,
// so false here can also mean that the tool was missing or did not answer in time.
core::Task<bool> brisal_signed_in(core::Runtime& runtime) {
    // The probe needs a name because identity takes it by reference and suspends while using it;
    // it lives in this coroutine's frame until the await is over.
    const auto probe = brisal_auth::default_identity_probe(runtime);
    co_return (co_await brisal_auth::identity(probe)).signed_in;
}

// The command's own answer is only null or an error; what happens during the sign-in is reported
// through the events emitted under signin::kEventName.
core::Task<CommandResult> signin_command(AppContext& context, CommandArgs args) {
    CO_TRY(std::string backend, args.text("backend"));
    auto opener = system_opener(context);
    // The services stay in this frame for the whole sign-in. Their lambdas hold the context by
    // reference and do their work only when called, so the account state, the guard and the
    // program path are looked up at that moment and not when the command starts.
    const signin::SigninServices services{
        .state = *context.signin,
        .emit = [&context](
                    const OrderedJson& event) { context.desktop.events().emit(signin::kEventName, event); },
        .opener = opener,
        .launch = agent_access::default_agent_launch(),
        .brisal_program = [] { return app::brisal_program(); },
        .brisal_signed_in = [&context] { return brisal_signed_in(context.runtime); },
        .account_change = [&context] { return context.chats->account_change(); },
        .provider_guard =
            [&context] { return ai_connection::provider_change_guard(guard_services(context)); },
        .limits = {},
    };
    CO_TRY_VOID(co_await signin::signin_agent(services, std::move(backend)));
    co_return OrderedJson(nullptr);
}

} // namespace

// Registration stops at the first command the registry refuses and returns that error; the names
// added before it are not taken back here.
core::Result<void> register_account_commands(app::CommandRegistry& registry) {
    TRY_VOID(registry.add_task(
        "save_brisal_signing_key", [](AppContext& context, CommandArgs args) -> core::Task<CommandResult> {
            // A key argument that cannot be read ends the command here, before the gate or the
            // configuration file is involved.
            CO_TRY(std::string key, args.text("key"));
            // This is the same gate that the provider guard locks for a sign-out.
            const brisal_signing::SigningKeySave save{
                .runtime = context.runtime,
                .gate = context.chats->gate(),
                .config_path = brisal_links::config_path(),
            };
            CO_TRY_VOID(co_await brisal_signing::save_signing_key(save, std::move(key)));
            co_return OrderedJson(nullptr);
        }));

    // Registered for the main thread, so the handler is a plain function: it uses TRY instead of
    // CO_TRY and cannot await anything.
    TRY_VOID(registry.add_main_thread("open_external_url",
                                      [](AppContext& context, const CommandArgs& args) -> CommandResult {
                                          TRY(std::string url, args.text("url"));
                                          auto opener = system_opener(context);
                                          TRY_VOID(brisal_links::open_external_url(opener, url));
                                          return OrderedJson(nullptr);
                                      }));

    TRY_VOID(registry.add_task(
        "open_brisal_plugins", [](AppContext& context, CommandArgs) -> core::Task<CommandResult> {
            auto opener = system_opener(context);
            // The opener is declared before the services that refer to it and stays in the frame
            // until the link has been opened.
            const brisal_links::LinkServices services{context.runtime, brisal_links::config_path(), opener};
            // The page gets the opened URL back as a JSON string, unlike open_external_url, which
            // answers null because its caller already has the URL.
            CO_TRY(std::string url, co_await brisal_links::open_plugins(services));
            co_return OrderedJson(std::move(url));
        }));

    TRY_VOID(registry.add_task(
        "open_brisal_signing_setup", [](AppContext& context, CommandArgs) -> core::Task<CommandResult> {
            auto opener = system_opener(context);
            const brisal_links::LinkServices services{context.runtime, brisal_links::config_path(), opener};
            CO_TRY(std::string url, co_await brisal_links::open_signing_setup(services));
            co_return OrderedJson(std::move(url));
        }));

    TRY_VOID(registry.add_task("list_brisal_plugins",
                               [](AppContext&, CommandArgs args) -> core::Task<CommandResult> {
                                   CO_TRY(auto cursor, args.optional_text("cursor"));
                                   // Kept as a local so that the runner remains valid across the
                                   // await, however the callee takes it.
                                   const brisal_cli::Runner runner = brisal_cli::default_runner();
                                   // The listing already has the form of a command result, so both
                                   // its answer and its error are passed on unchanged.
                                   co_return co_await brisal_cli::list_plugins(runner, std::move(cursor));
                               }));

    TRY_VOID(
        registry.add_task("list_brisal_commands", [](AppContext&, CommandArgs) -> core::Task<CommandResult> {
            const brisal_cli::Runner runner = brisal_cli::default_runner();
            CO_TRY(auto names, co_await brisal_cli::list_commands(runner));
            co_return OrderedJson(std::move(names));
        }));
    TRY_VOID(registry.add_task(
        "list_brisal_credentials", [](AppContext& context, CommandArgs) -> core::Task<CommandResult> {
            // The configuration is built anew on each call, while the bridge itself is the one
            // shared through the context.
            const SdkBridgeConfig config = default_sdk_bridge_config();
            CO_TRY(auto views, co_await sdk_bridge::list_credentials(*context.sdk, config));
            co_return OrderedJson(views);
        }));

    TRY_VOID(registry.add_task(
        "get_brisal_portfolio", [](AppContext& context, CommandArgs args) -> core::Task<CommandResult> {
            // The reader turns the "input" record into a typed value; a record it rejects ends the
            // command before the bridge is used.
            CO_TRY(auto address, args.record("input", sdk_bridge::read_portfolio_input));
            const SdkBridgeConfig config = default_sdk_bridge_config();
            CO_TRY(auto portfolio,
                   co_await sdk_bridge::get_portfolio(*context.sdk, config, std::move(address)));
            co_return OrderedJson(portfolio);
        }));

    TRY_VOID(registry.add_task("request_brisal_account_change",
                               [](AppContext& context, CommandArgs args) -> core::Task<CommandResult> {
                                   // As with the portfolio, the input is converted and checked
                                   // before the bridge is asked for anything.
                                   CO_TRY(auto input,
                                          args.record("input", sdk_bridge::read_account_change_input));
                                   const SdkBridgeConfig config = default_sdk_bridge_config();
                                   CO_TRY(auto link, co_await sdk_bridge::request_account_change(
                                                         *context.sdk, config, std::move(input)));
                                   co_return OrderedJson(link);
                               }));
    TRY_VOID(registry.add_task("signin_agent", signin_command));

    TRY_VOID(registry.add_task("cancel_agent_signin",
                               [](AppContext& context, CommandArgs args) -> core::Task<CommandResult> {
                                   CO_TRY(std::string backend, args.text("backend"));
                                   // This is the cleanup that signout_agent also runs first. No
                                   // outcome is examined, so once the backend has been read the
                                   // command answers null.
                                   co_await signin::cleanup_existing(*context.signin, std::move(backend));
                                   co_return OrderedJson(nullptr);
                               }));

    TRY_VOID(registry.add_task(
        "signout_agent", [](AppContext& context, CommandArgs args) -> core::Task<CommandResult> {
            CO_TRY(std::string backend, args.text("backend"));
            // signout_agent takes the services by reference, so they must stay in this frame until
            // it finishes. The time limit is not set here and keeps its default,
            // agents::kSignOutLimit.
            const ai_connection::SignOutServices services{
                .signin = *context.signin,
                .guard = guard_services(context),
                .launch = agent_access::default_agent_launch(),
                .automations = agent_automations(context.chats->automations()),
                .runtime = context.runtime,
            };
            CO_TRY_VOID(co_await ai_connection::signout_agent(services, std::move(backend)));
            co_return OrderedJson(nullptr);
        }));

    TRY_VOID(
        registry.add_task("logout_brisal", [](AppContext& context, CommandArgs) -> core::Task<CommandResult> {
            // The identity function is a coroutine lambda, which reads its captured context
            // through the closure object and not from its own frame. The services own that
            // closure, so they have to live until the logout is complete.
            const brisal_cli::LogoutServices services{
                .account_change = [&context] { return context.chats->account_change(); },
                .runner = brisal_cli::default_runner(),
                .identity = [&context]() -> core::Task<std::pair<bool, bool>> {
                    // A new probe for each call, so an identity asked for twice during one logout
                    // is asked of the tool twice.
                    const auto probe = brisal_auth::default_identity_probe(context.runtime);
                    const auto identity = co_await brisal_auth::identity(probe);
                    // The order matters: first signed in, then able to sign. Both are bool, so
                    // swapping them would still compile.
                    co_return std::pair{identity.signed_in, identity.able_to_sign};
                },
            };
            CO_TRY_VOID(co_await brisal_cli::logout_brisal(services));
            co_return OrderedJson(nullptr);
        }));
    return {};
}

} // namespace account
