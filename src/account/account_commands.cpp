#include "account/account_commands.h"

#include "account/brisal_cli.h"
#include "account/brisal_config.h"
#include "account/brisal_links.h"
#include "account/brisal_signing.h"
#include "account/sdk_bridge.h"
#include "agents/chat_execution.h"
#include "app/commands.h"
#include "platform/opener.h"

namespace account {

namespace {

using app::AppContext;
using app::CommandArgs;
using app::CommandResult;
using app::OrderedJson;

platform::ProgramOpener system_opener() {
    return platform::ProgramOpener(std::string(platform::kSystemXdgOpen));
}

} // namespace

core::Result<void> register_account_commands(app::CommandRegistry& registry) {
    TRY_VOID(registry.add_task(
        "save_brisal_signing_key", [](AppContext& context, CommandArgs args) -> core::Task<CommandResult> {
            CO_TRY(std::string key, args.text("key"));
            const brisal_signing::SigningKeySave save{
                .runtime = context.runtime,
                .gate = context.chats->gate(),
                .config_path = brisal_links::config_path(),
            };
            CO_TRY_VOID(co_await brisal_signing::save_signing_key(save, std::move(key)));
            co_return OrderedJson(nullptr);
        }));

    TRY_VOID(registry.add_main_thread("open_external_url",
                                      [](AppContext&, const CommandArgs& args) -> CommandResult {
                                          TRY(std::string url, args.text("url"));
                                          auto opener = system_opener();
                                          TRY_VOID(brisal_links::open_external_url(opener, url));
                                          return OrderedJson(nullptr);
                                      }));

    TRY_VOID(registry.add_task(
        "open_brisal_plugins", [](AppContext& context, CommandArgs) -> core::Task<CommandResult> {
            auto opener = system_opener();
            const brisal_links::LinkServices services{context.runtime, brisal_links::config_path(), opener};
            CO_TRY(std::string url, co_await brisal_links::open_plugins(services));
            co_return OrderedJson(std::move(url));
        }));

    TRY_VOID(registry.add_task(
        "open_brisal_signing_setup", [](AppContext& context, CommandArgs) -> core::Task<CommandResult> {
            auto opener = system_opener();
            const brisal_links::LinkServices services{context.runtime, brisal_links::config_path(), opener};
            CO_TRY(std::string url, co_await brisal_links::open_signing_setup(services));
            co_return OrderedJson(std::move(url));
        }));

    TRY_VOID(registry.add_task("list_brisal_plugins",
                               [](AppContext&, CommandArgs args) -> core::Task<CommandResult> {
                                   CO_TRY(auto cursor, args.optional_text("cursor"));
                                   const brisal_cli::Runner runner = brisal_cli::default_runner();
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
            const SdkBridgeConfig config = default_sdk_bridge_config();
            CO_TRY(auto views, co_await sdk_bridge::list_credentials(*context.sdk, config));
            co_return OrderedJson(views);
        }));

    TRY_VOID(registry.add_task(
        "get_brisal_portfolio", [](AppContext& context, CommandArgs args) -> core::Task<CommandResult> {
            CO_TRY(auto address, args.record("input", sdk_bridge::read_portfolio_input));
            const SdkBridgeConfig config = default_sdk_bridge_config();
            CO_TRY(auto portfolio,
                   co_await sdk_bridge::get_portfolio(*context.sdk, config, std::move(address)));
            co_return OrderedJson(portfolio);
        }));

    TRY_VOID(registry.add_task("request_brisal_account_change",
                               [](AppContext& context, CommandArgs args) -> core::Task<CommandResult> {
                                   CO_TRY(auto input,
                                          args.record("input", sdk_bridge::read_account_change_input));
                                   const SdkBridgeConfig config = default_sdk_bridge_config();
                                   CO_TRY(auto link, co_await sdk_bridge::request_account_change(
                                                         *context.sdk, config, std::move(input)));
                                   co_return OrderedJson(link);
                               }));
    return {};
}

} // namespace account
