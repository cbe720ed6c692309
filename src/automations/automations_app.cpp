/*
 * Connects the automation services to the running application. make_automations() wraps the chat
 * runner, the event sink and the notifier in callables, and start_scheduler() later hands the same
 * store and event callable to the scheduler loop. The automations must therefore be in the context
 * before the scheduler is started.
 */
#include "automations/automations_app.h"

#include "account/brisal_config.h"
#include "agents/chat_execution.h"
#include "app/app_state.h"
#include "app/companions.h"
#include "app/desktop_state.h"

namespace automations {

std::shared_ptr<Automations> make_automations(app::AppContext& context, ClientIdReader client_id) {
    // The callables below capture this pointer and the next one without owning them, so the chat
    // runner and the desktop must outlive the returned object.
    agents::ChatExecution* chats = context.chats.get();
    platform::Application* desktop = &context.desktop;
    auto store = std::make_shared<AutomationStore>(StoreOptions{.app_home = [] { return app::app_home(); }});
    return std::make_shared<Automations>(AutomationServices{
        .runtime = context.runtime,
        .store = std::move(store),
        .in_flight = InFlight::create(),
        .gate = chats->gate(),
        .run_turn = [chats](agents::StartAgentTurnInput input) { return chats->run(std::move(input)); },
        .stop_turn = [chats](std::string turn_id,
                             bool force) { return chats->stop(std::move(turn_id), force); },
        .emit = [desktop](std::string_view name,
                          const core::json::OrderedJson& payload) { desktop->events().emit(name, payload); },
        .notify = [desktop](std::string_view title,
                            std::string_view body) { (void)desktop->notifier().notify(title, body); },
        .client_id = client_id ? std::move(client_id) : ClientIdReader(account::brisal_links::client_id),
    });
}

bool start_scheduler(app::AppContext& context) {
    // Claimed before anything is spawned, so a repeated call returns false and no second loop
    // runs.
    if (!context.automations->claim_scheduler_start())
        return false;
    // The loop's callable holds a shared reference, which keeps the desktop state alive as long as
    // the loop may use it.
    std::shared_ptr<desktop::DesktopState> residency = context.desktop_state;
    context.runtime.spawn(scheduler_loop(SchedulerServices{
        .runtime = context.runtime,
        .store = context.automations->services().store,
        .emit = context.automations->services().emit,
        .set_residency = [residency](bool scheduled) { residency->set_automation_residency(scheduled); },
    }));
    return true;
}

} // namespace automations
