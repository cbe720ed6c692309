/*
 * Carries out the page's requests to list, save and delete automations, and binds each to a
 * command name. A handler parses the request, then its file work runs through run_blocking. Saving
 * and deleting take the session gate first, so the look at in-flight runs and the writes after it
 * belong to one turn; listing takes no gate. upsert does not look at in-flight runs itself, so it
 * has to follow the running check.
 */
#include "automations/automation_commands.h"

#include <algorithm>

#include "app/commands.h"
#include "core/async_mutex.h"
#include "core/ids.h"
#include "core/text.h"

namespace automations {

namespace {

bool is_uuid(std::string_view text) {
    return core::ids::is_uuid(text, core::ids::UuidForms::Any);
}

// An automation in flight may only be paused.
core::Result<void> check_running(Automations& automations, const SaveAutomationInput& input) {
    if (!automations.in_flight().contains(input.id))
        return {};
    if (!is_uuid(input.id))
        return core::fail("automation id is invalid");
    TRY(auto stored, automations.store().definition(input.id));
    // The request is compared with the definition on disk, so a pause that also alters the prompt,
    // for example, is refused.
    if (!automation_store::is_running_pause(stored, input))
        return core::fail(std::string(kWaitForRun));
    return {};
}

} // namespace

// Every rule is checked on the list in memory before the first write, so a refused save leaves the
// files as they were.
core::Result<OrderedJson> upsert(const AutomationStore& store, const SaveAutomationInput& input,
                                 const ClientIdReader& client_id) {
    TRY(auto defs, store.definitions());
    // An empty id always saves a new automation, whatever the file holds.
    auto position = input.id.empty() ? defs.end()
                                     : std::find_if(defs.begin(), defs.end(),
                                                    [&](const auto& def) { return def.id == input.id; });
    // Points into defs, so it must not be used after defs grows; the push_back below runs only
    // when it is null.
    const AutomationDef* existing = position == defs.end() ? nullptr : &*position;
    if (!input.id.empty() && !existing)
        return core::fail(std::string(kNoLongerExists));

    OptionalText client;
    // Enabling takes the current client id and fails if that can't be had; a paused save keeps the
    // stored one, or none for a new automation.
    if (input.enabled) {
        TRY(auto current, client_id());
        client = std::move(current);
    } else if (existing) {
        client = existing->brisal_client_id;
    }

    // A missing conversation_id keeps the stored one, so a save can replace a conversation but not
    // detach it.
    AutomationDef candidate{
        .id = input.id,
        .conversation_id = input.conversation_id ? input.conversation_id
                                                 : (existing ? existing->conversation_id : std::nullopt),
        .brisal_client_id = client,
        .name = input.name,
        .prompt = input.prompt,
        .cron = input.cron,
        .backend = input.backend,
        .model = input.model,
        .effort = input.effort,
        .enabled = input.enabled,
        .notify = input.notify,
        .created_at = existing ? existing->created_at : input.created_at,
    };
    TRY_VOID(automation_store::validate_definition(candidate));
    if (candidate.conversation_id) {
        for (const auto& def : defs) {
            // A new candidate still has an empty id here, so it is compared with every stored
            // definition, paused ones included.
            if (def.id != candidate.id && def.conversation_id == candidate.conversation_id)
                return core::fail(std::string(kConversationTaken));
        }
    }
    const auto now = store.time().now();
    // The window applies to a new or changed date, so an automation whose one-time date has passed
    // can still be renamed. A date equal to now is refused; one exactly 366 days ahead is
    // accepted.
    if (auto at = automation_store::once_at(candidate.cron);
        at && (!existing || existing->cron != candidate.cron)) {
        if (!(*at > now && *at <= now + kOnceWindow))
            return core::fail(std::string(kFutureWithinYear));
    }
    candidate.name = std::string(core::text::trim(candidate.name));
    candidate.prompt = std::string(core::text::trim(candidate.prompt));

    if (!existing) {
        candidate.id = core::ids::new_uuid_v4_text();
        candidate.created_at = format_utc(now);
    } else if (!core::time::is_rfc3339(candidate.created_at)) {
        return core::fail("automation creation time is invalid");
    }

    std::optional<AutomationDef> previous;
    if (existing) {
        // Copied before the assignment, because existing refers to the very element being
        // overwritten.
        previous = *existing;
        *position = candidate;
    } else {
        if (defs.size() >= kMaxAutomations)
            return core::fail(std::string(kTooManyAutomations));
        defs.push_back(candidate);
    }

    TRY(auto loaded, store.load_run(candidate.id));
    // copy takes the full effect of the edit and loaded just the session change, so the two can be
    // written at different moments.
    AutomationRun copy = loaded;
    bool new_once = false;
    if (previous) {
        new_once = previous->cron != candidate.cron && candidate.cron.starts_with(kOncePrefix);
        (void)automation_store::prepare_edited_run(*previous, candidate, copy);
        // Written before the definitions: if the next write fails, the old definition has lost its
        // session, but a new prompt or model is not paired with the old context's session.
        if (copy.session_id != loaded.session_id) {
            loaded.session_id = copy.session_id;
            TRY_VOID(store.save_run(candidate.id, loaded));
        }
    }
    TRY_VOID(store.save_definitions(defs));
    // Written after the definitions. In the reverse order, a failed definitions write could leave
    // an old one-time automation without its last run, and next_run would give its date again.
    if (new_once)
        TRY_VOID(store.save_run(candidate.id, copy));
    TRY(auto run, store.load_run(candidate.id));
    return store.automation(candidate, run);
}

core::Task<core::Result<std::vector<OrderedJson>>> list_automations(Automations& automations) {
    AutomationStore& store = automations.store();
    auto list = [&store] { return store.list(); };
    co_return co_await core::run_blocking(automations.services().runtime, std::move(list));
}

core::Task<core::Result<OrderedJson>> save_automation(Automations& automations, SaveAutomationInput input) {
    core::AsyncLock gate = co_await automations.services().gate.lock();
    // The captured references stay valid because the coroutine waits for the blocking work, and
    // the gate is held until that returns.
    auto save = [&automations, &input]() -> core::Result<OrderedJson> {
        TRY_VOID(check_running(automations, input));
        return upsert(automations.store(), input, automations.services().client_id);
    };
    co_return co_await core::run_blocking(automations.services().runtime, std::move(save));
}

core::Task<core::Result<void>> delete_automation(Automations& automations, std::string id) {
    core::AsyncLock gate = co_await automations.services().gate.lock();
    // The run is stopped before its definition and history go; if stopping fails, nothing is
    // deleted.
    if (automations.in_flight().contains(id))
        CO_TRY_VOID(co_await automations.in_flight().stop(id));
    if (!is_uuid(id))
        co_return core::fail("automation id is invalid");
    AutomationStore& store = automations.store();
    auto remove = [&store, &id] { return store.remove(id); };
    co_return co_await core::run_blocking(automations.services().runtime, std::move(remove));
}

core::Result<void> register_automation_commands(app::CommandRegistry& registry) {
    TRY_VOID(registry.add_task(
        "list_automations", [](app::AppContext& context, app::CommandArgs) -> core::Task<app::CommandResult> {
            CO_TRY(auto records, co_await list_automations(*context.automations));
            app::OrderedJson out = app::OrderedJson::array();
            for (auto& record : records)
                out.push_back(std::move(record));
            co_return out;
        }));
    TRY_VOID(registry.add_task(
        "save_automation",
        [](app::AppContext& context, app::CommandArgs args) -> core::Task<app::CommandResult> {
            CO_TRY(auto input, args.record("automation", read_save_input));
            co_return co_await save_automation(*context.automations, std::move(input));
        }));
    return registry.add_task(
        "delete_automation",
        [](app::AppContext& context, app::CommandArgs args) -> core::Task<app::CommandResult> {
            CO_TRY(auto id, args.text("id"));
            CO_TRY_VOID(co_await delete_automation(*context.automations, std::move(id)));
            co_return app::OrderedJson(nullptr);
        });
}

} // namespace automations
