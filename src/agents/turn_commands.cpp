/*
 * Carries a chat turn from the page's command to its settlement, and binds the page's turn
 * commands to ChatExecution. A turn passes the consent check, claims its conversation and is
 * recorded as running, in that order, before run_claimed picks the automation or the plain run.
 * Once recorded, it reaches turn_settled whether the run returns or throws. The command bodies go
 * through context.chats, which therefore has to be set before one of them is dispatched.
 */
#include "agents/turn_commands.h"

#include "agents/chat_execution.h"
#include "app/commands.h"
#include "app/desktop_state.h"
#include "app/persistence.h"

namespace agents {

namespace {

// The stored "legal-consent" document must acknowledge the built-in notice.
core::Task<core::Result<void>> check_legal_consent(ChatExecution& chats) {
    // Named rather than a temporary: GCC 12 destroys lambda temporaries in a co_await expression twice.
    auto read = [home = chats.launch().paths.app_home()] {
        return persistence::load_state(home, "legal-consent");
    };
    CO_TRY(auto consent, co_await core::run_blocking(chats.runtime(), std::move(read)));
    // A null document counts as no consent and is refused before the validator sees it.
    if (consent.is_null() || !persistence::valid_legal_consent(consent))
        co_return core::fail(std::string(kReviewAcknowledgements));
    co_return core::Result<void>{};
}

// An automation turn hands the guard on to run_in_chat. A plain turn binds its session here, and a
// failed bind ends it before the runner starts. The references stay valid across suspension
// because start_agent_turn's frame holds both the input and the guard.
core::Task<core::Result<void>> run_claimed(ChatExecution& chats, const StartAgentTurnInput& input,
                                           const std::shared_ptr<ChatGuard>& guard) {
    if (input.automation_id)
        co_return co_await chats.automations().run_in_chat(input, guard);
    CO_TRY_VOID(guard->bind_session(input.backend, input.session_id));
    co_return co_await chats.run(input);
}

} // namespace

core::Task<core::Result<void>> start_agent_turn(ChatExecution& chats, StartAgentTurnInput input) {
    // A stop may come at any moment from here on; see starting_turns.h.
    StartingTurns::Entry starting(chats.starting_turns(), input.turn_id);
    CO_TRY_VOID(co_await check_legal_consent(chats));
    // A refused consent or claim returns ahead of begin, so such a turn is neither recorded nor
    // settled. The guard is a local of this coroutine and is released only after turn_settled has
    // run.
    CO_TRY(auto guard, chats.claim(input.conversation_id));
    // From here a page loaded after the one that sent the turn can take it up.
    chats.running_turns().begin(input, chats.page());
    // If run_claimed throws, the assignment below never happens and this preset failure is what
    // turn_settled receives.
    core::Result<void> result = core::fail(std::string(core::kBackgroundTaskFailed));
    try {
        result = co_await run_claimed(chats, input, guard);
    } catch (...) {
        // The exception travels on after settling; Dispatcher::dispatch then answers the page with
        // the same kBackgroundTaskFailed text.
        chats.turn_settled(input.turn_id, result);
        throw;
    }
    chats.turn_settled(input.turn_id, result);
    co_return result;
}

core::Result<void> register_turn_commands(app::CommandRegistry& registry) {
    TRY_VOID(registry.add_task(
        "start_agent_turn",
        [](app::AppContext& context, app::CommandArgs args) -> core::Task<app::CommandResult> {
            // A malformed input is refused here, before the turn is marked as starting.
            CO_TRY(auto input, args.record("input", read_start_agent_turn_input));
            CO_TRY_VOID(co_await start_agent_turn(*context.chats, std::move(input)));
            co_return app::OrderedJson(nullptr);
        }));
    // {turns, queued, unsent}: the turns of the pages before this one, the messages they had queued, and
    // those the last quit left queued.
    TRY_VOID(
        registry.add_task("resume_agent_turns",
                          [](app::AppContext& context, app::CommandArgs) -> core::Task<app::CommandResult> {
                              app::OrderedJson resumed(app::OrderedJson::value_t::object);
                              resumed["turns"] = context.chats->take_up_turns();
                              resumed["queued"] = context.chats->queued_messages();
                              resumed["unsent"] = context.chats->running_turns().unsent();
                              co_return resumed;
                          }));
    TRY_VOID(registry.add_task(
        "keep_queued_messages",
        [](app::AppContext& context, app::CommandArgs args) -> core::Task<app::CommandResult> {
            CO_TRY(auto messages, args.record("messages", read_queued_messages));
            context.chats->keep_queue(std::move(messages));
            co_return app::OrderedJson(nullptr);
        }));
    return registry.add_task(
        "stop_agent_turn",
        [](app::AppContext& context, app::CommandArgs args) -> core::Task<app::CommandResult> {
            CO_TRY(auto turn_id, args.text("turnId"));
            CO_TRY_VOID(co_await context.chats->stop_agent_turn(std::move(turn_id)));
            co_return app::OrderedJson(nullptr);
        });
}

// The emit lambdas hold a plain reference to the sink, so the desktop object has to outlive the
// result. The tray pointer is copied now, so desktop_state must already be set; both task lambdas
// then share its ownership.
std::shared_ptr<ChatExecution> make_chat_execution(app::AppContext& context, AgentLaunch launch) {
    platform::EventSink& sink = context.desktop.events();
    std::shared_ptr<desktop::DesktopState> tray = context.desktop_state;
    return std::make_shared<ChatExecution>(ChatServices{
        .runtime = context.runtime,
        .launch = std::move(launch),
        .processes = context.processes,
        .emit = [&sink](std::string_view name,
                        const core::json::OrderedJson& payload) { sink.emit(name, payload); },
        .emit_text = [&sink](std::string_view name,
                             const core::json::OrderedJson& payload) { sink.emit_appendable(name, payload); },
        .tasks = {.started = [tray] { tray->task_started(); }, .finished = [tray] { tray->task_finished(); }},
    });
}

} // namespace agents
