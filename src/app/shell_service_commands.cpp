#include "app/shell_service_commands.h"

#include "app/companions.h"
#include "app/launch_at_login.h"
#include "app/persistence.h"
#include "core/memory.h"

#include <memory>
#include <optional>

namespace app {

namespace {

// The documents that may be tens of megabytes long (the conversations): the work of a save leaves their texts
// and parsed values freed in the heaps of the threads that held them, which are given back to the system
// afterwards.
bool long_document(std::string_view key) {
    constexpr std::size_t kLongDocumentBytes = 4 * 1024 * 1024;
    auto target = persistence::state_path_in(std::filesystem::path("/"), key);
    return target && target->limit > kLongDocumentBytes;
}

constexpr std::string_view kConversations = "conversations";

// The ids of a conversations document written whole: a list of objects with text ids.
std::vector<std::string> conversation_ids(const Json& value) {
    std::vector<std::string> ids;
    if (!value.is_array())
        return ids;
    for (const Json& conversation : value) {
        if (conversation.is_object())
            if (auto id = conversation.find("id"); id != conversation.end() && id->is_string())
                ids.push_back(id->get<std::string>());
    }
    return ids;
}

} // namespace

// Closures handed to run_blocking are named first: g++ 12 destroys a closure passed as a prvalue to a
// coroutine parameter twice.

core::Result<void> register_shell_service_commands(CommandRegistry& registry,
                                                   ProbeSourcesFactory probe_sources, DocumentStored stored) {
    TRY_VOID(registry.add_task("probe_runtimes",
                               [probe_sources = std::move(probe_sources)](
                                   AppContext& context, CommandArgs) -> core::Task<CommandResult> {
                                   ProbeSources sources = probe_sources(context.runtime);
                                   co_return co_await probe_runtimes(std::move(sources));
                               }));

    // `{key, value}` saves a document whole; with `revision` a list document is also kept under that
    // revision, and `{key, revision, base, order, changed}` then saves it by its changes
    // (persistence::SavedDocuments). A load waits for a save of its document in flight. A document may be
    // tens of megabytes: its value is moved, not copied, and loads and saves run on the large work thread.
    auto saved = std::make_shared<persistence::SavedDocuments>();
    // A long document's value is freed once it has been answered (its envelopes made from it), in the heaps
    // of the threads that parsed and answered it: their free pages are given back then, as after a save.
    TRY_VOID(registry.add_task(
        "load_local_state",
        [saved](AppContext& context, CommandArgs args) -> core::Task<CommandResult> {
            CO_TRY(std::string key, args.text("key"));
            auto load = [saved, key] { return saved->load(app_home(), key); };
            co_return co_await core::run_large_work(context.runtime, std::move(load));
        },
        [](AppContext& context, const CommandArgs& args) {
            if (auto key = args.text("key"); key && long_document(*key))
                core::asio::post(context.runtime.large_work_pool(),
                                 [] { core::memory::give_back_free_pages(); });
        }));

    TRY_VOID(registry.add_task(
        "save_local_state",
        [saved, stored = std::move(stored)](AppContext& context,
                                            CommandArgs args) -> core::Task<CommandResult> {
            CO_TRY(std::string key, args.text("key"));
            CO_TRY(std::optional<std::string> revision, args.optional_text("revision"));
            CO_TRY(std::optional<std::string> base, args.optional_text("base"));
            if (revision && base && !args.payload().contains("value")) {
                CO_TRY(std::vector<std::string> order, args.text_list("order"));
                CO_TRY(Json changed, args.take("changed"));
                std::vector<std::string> ids = key == kConversations ? order : std::vector<std::string>{};
                persistence::DocumentChanges changes{*base, std::move(order), std::move(changed)};
                auto save = [saved, key, changes = std::move(changes), revision = *revision] {
                    auto done = saved->save_changes(app_home(), key, changes, revision);
                    if (long_document(key))
                        core::memory::give_back_free_pages();
                    return done;
                };
                CO_TRY_VOID(co_await core::run_large_work(context.runtime, std::move(save)));
                if (stored)
                    stored(context, key, std::move(ids));
                co_return OrderedJson(nullptr);
            }
            CO_TRY(Json value, args.take("value"));
            std::vector<std::string> ids =
                key == kConversations ? conversation_ids(value) : std::vector<std::string>{};
            auto save = [saved, key, value = std::move(value), revision]() mutable {
                auto done = saved->save(app_home(), key, value, revision);
                if (long_document(key)) {
                    value = Json();
                    core::memory::give_back_free_pages();
                }
                return done;
            };
            CO_TRY_VOID(co_await core::run_large_work(context.runtime, std::move(save)));
            if (stored)
                stored(context, key, std::move(ids));
            co_return OrderedJson(nullptr);
        }));

    TRY_VOID(
        registry.add_main_thread("get_launch_at_login", [](AppContext&, const CommandArgs&) -> CommandResult {
            TRY(bool enabled, desktop::get_launch_at_login());
            return OrderedJson(enabled);
        }));

    TRY_VOID(registry.add_main_thread("set_launch_at_login",
                                      [](AppContext&, const CommandArgs& args) -> CommandResult {
                                          TRY(bool enabled, args.boolean("enabled"));
                                          TRY_VOID(desktop::set_launch_at_login(enabled));
                                          return OrderedJson(nullptr);
                                      }));
    return {};
}

} // namespace app
