#include "account/account_commands.h"

#include "account/brisal_cli.h"
#include "account/brisal_config.h"
#include "account/brisal_links.h"
#include "account/brisal_signing.h"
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
    return {};
}

} // namespace account
