/*
 * Runs a scheduled message as a chat turn and passes the other hooks on to the store or the
 * in-flight registry. A run goes through admit(), which checks it, claims its slot and saves the
 * start. A detached task then drives the turn while run_in_chat() waits for its end, a stop signal
 * or the time limit. The captured output becomes a status and a text, which are saved before a
 * notification goes out. The run state loaded in admit() is kept in memory until that last save,
 * and both sides share the slot.
 */
#include "automations/automations.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "agents/active_chats.h"
#include "automations/run_outcome.h"
#include "core/async_mutex.h"
#include "core/channels.h"
#include "core/ids.h"

namespace automations {

namespace asio = boost::asio;

std::string monitoring_prompt(const AutomationDef& def) {
    // The cron text alone decides: without the prefix the user's prompt goes out unchanged.
    if (!def.cron.starts_with(kMonitorPrefix))
        return def.prompt;
    return def.prompt + "\n\n" + std::string(kScheduledTaskPreamble) + "\n\n" +
           std::string(kMonitoringContract);
}

core::json::OrderedJson automation_event(std::string_view id, std::string_view status) {
    core::json::OrderedJson out = core::json::OrderedJson::object();
    out["id"] = id;
    out["status"] = status;
    return out;
}

void Automations::capture_event(std::string_view turn_id, std::string_view kind,
                                const std::optional<std::string>& text,
                                const std::optional<std::string>& session_id) {
    m_services.in_flight->capture_event(turn_id, kind, text, session_id);
}

core::Task<bool> Automations::has_active_runs() {
    co_return m_services.in_flight->has_active_runs();
}

core::Task<core::Result<void>> Automations::stop_all() {
    co_return co_await m_services.in_flight->stop_all();
}

core::Result<void> Automations::pause_all() {
    return m_services.store->pause_all();
}

core::Result<std::vector<std::string>> Automations::definition_ids() {
    // A failed read is returned as an error, so a caller can tell it from an empty list of
    // automations.
    TRY(auto defs, m_services.store->definitions());
    std::vector<std::string> ids;
    for (const auto& def : defs)
        ids.push_back(def.id);
    return ids;
}

core::Result<std::vector<agents::AutomationSummary>> Automations::summaries() {
    TRY(auto defs, m_services.store->definitions());
    std::vector<agents::AutomationSummary> summaries;
    for (const auto& def : defs)
        summaries.push_back({.id = def.id, .backend = def.backend, .enabled = def.enabled});
    return summaries;
}

core::Result<void> Automations::pause(std::string_view automation_id) {
    return m_services.store->pause(automation_id);
}

core::Result<void> Automations::reset_session(std::string_view automation_id) {
    return m_services.store->reset_session(automation_id);
}

// A run that passed its checks: its definition, its run state with the start recorded, and its slot.
struct Automations::Admitted {
    AutomationDef definition;
    AutomationRun run;
    std::shared_ptr<RunGuard> slot;
};

// The checks and the start record, under the session gate.
core::Task<core::Result<Automations::Admitted>> Automations::admit(agents::StartAgentTurnInput& input,
                                                                   agents::ChatGuard& guard) {
    // Needs an automation id; run_in_chat() refuses an input without one before it calls this. The
    // copy lives in the coroutine frame, so the lambdas below may hold references to it across
    // their waits.
    const std::string id = *input.automation_id;
    // Shared with turns, so that a turn starting now is not refused; admissions still take turns.
    core::AsyncLock gate = co_await m_services.gate.share();
    // Both locks last until admit() returns, so no other admission can read the store between this
    // one's checks and its start record. They are released before the turn itself runs.
    core::AsyncLock admitting = co_await m_admission.lock();
    // The id becomes part of a file name in the store, so its form is checked before the first
    // store call.
    if (!core::ids::is_uuid(id, core::ids::UuidForms::Any))
        co_return core::fail("automation id is invalid");

    AutomationStore& store = *m_services.store;
    struct Checked {
        AutomationDef definition;
        AutomationRun run;
    };
    // Runs on the blocking pool, because the store reads files and the client id reader blocks.
    // The references stay valid while the coroutine is suspended on it.
    auto check = [&store, &input, &id, client_id = m_services.client_id]() -> core::Result<Checked> {
        TRY(auto def, store.definition(id));
        // A definition without a conversation of its own uses its id as the conversation id.
        const std::string& conversation = def.conversation_id ? *def.conversation_id : def.id;
        if (conversation != input.conversation_id || def.backend != input.backend)
            return core::fail(std::string(kOtherConversation));
        TRY(auto run, store.load_run(id));
        auto next = automation_store::next_run(def, run, store.time());
        // Due means enabled with a next time that is not in the future: for 09:00:00, a request at
        // 08:59:59 is refused and one at 09:00:00 passes.
        if (!def.enabled || !next || *next > store.time().now())
            return core::fail(std::string(kNoLongerDue));
        auto current = client_id ? client_id() : core::Result<std::string>(core::fail("no account"));
        // An unreadable client id, a definition that records none and a different id are treated
        // alike: the schedule is paused in the store, so it stays off until it is enabled again.
        // If the pause fails, its error is returned instead.
        if (!current || !def.brisal_client_id || *def.brisal_client_id != *current) {
            TRY_VOID(store.pause(id));
            return core::fail(std::string(kAccountChanged));
        }
        return Checked{std::move(def), std::move(run)};
    };
    CO_TRY(auto checked, co_await core::run_blocking(m_services.runtime, std::move(check)));

    // Claimed only after the checks, so a refused run never takes a slot. A failed claim ends the
    // admission before the input or the run file is changed.
    CO_TRY(auto slot, m_services.in_flight->claim(id));
    // capture_event() is given a turn id but no automation id, so the two are linked before the
    // turn can produce output.
    m_services.in_flight->set_turn_id(id, input.turn_id);
    input.prompt = monitoring_prompt(checked.definition);
    // The caller's session wins over the stored one; without it the stored session is resumed.
    // Afterwards both hold the same value, which may be empty for a first run.
    if (input.session_id)
        checked.run.session_id = input.session_id;
    input.session_id = checked.run.session_id;
    CO_TRY_VOID(guard.bind_session(input.backend, input.session_id));

    // The start is saved before the turn begins, so a run cut short leaves "running" and its turn
    // id in the file. If this save fails, no turn is started.
    checked.run.last_run = format_utc(store.time().now());
    checked.run.last_status = "running";
    checked.run.running_turn_id = input.turn_id;
    auto record_start = [&store, &id, run = checked.run] { return store.save_run(id, run); };
    CO_TRY_VOID(co_await core::run_blocking(m_services.runtime, std::move(record_start)));
    co_return Admitted{std::move(checked.definition), std::move(checked.run), std::move(slot)};
}

namespace {

// The turn task's outcome, set once the turn is over and its guards are released.
struct TurnOutcome {
    core::SetOnceFlag done;
    // Starts as a failure, so an outcome that was never filled in cannot pass for success.
    core::Result<void> result = core::fail(std::string(kRunLost));
};

// Takes its arguments by value because it runs detached: the coroutine frame keeps the input, the
// chat and the slot alive even if the waiting caller has gone on.
core::Task<void> run_turn_task(std::function<core::Task<core::Result<void>>(agents::StartAgentTurnInput)> run,
                               agents::StartAgentTurnInput input, std::shared_ptr<agents::ChatGuard> chat,
                               std::shared_ptr<RunGuard> slot, std::shared_ptr<TurnOutcome> outcome) {
    try {
        outcome->result = co_await run(std::move(input));
    } catch (...) {
        // Nobody awaits this task, so an exception becomes a result here; otherwise `done` would
        // stay unset and the caller would wait for the time limit.
        outcome->result = core::fail(std::string(kRunLost));
    }
    // Both references go before the flag is set, so whoever wakes on `done` finds that this task
    // no longer holds the chat or the slot.
    chat.reset();
    slot.reset();
    outcome->done.set();
}

// The order must match the operands in first_ending(), whose variant index is cast to this type: 0
// is Turn, 1 is Stop, 2 is Limit.
enum class Ending { Turn, Stop, Limit };

core::Task<Ending> first_ending(TurnOutcome& outcome, RunGuard& slot,
                                std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    // The first wait to finish cancels the other two. That does not touch the turn, which lives in
    // its own task.
    auto ended = co_await (outcome.done.wait() || slot.stop_signal().wait() || core::sleep_for(limit));
    co_return static_cast<Ending>(ended.index());
}

} // namespace

core::Task<core::Result<void>> Automations::run_in_chat(const agents::StartAgentTurnInput& original,
                                                        std::shared_ptr<agents::ChatGuard> guard) {
    if (!original.automation_id)
        co_return core::fail(std::string(kMissingSchedule));
    // Copied because admit() rewrites the prompt and the session. The ids are copied out below
    // before the input is moved into the turn task.
    agents::StartAgentTurnInput input = original;
    CO_TRY(auto admitted, co_await admit(input, *guard));
    const std::string id = *input.automation_id;
    const std::string turn_id = input.turn_id;
    AutomationStore& store = *m_services.store;

    m_services.emit("automation-event", automation_event(id, "running"));

    auto outcome = std::make_shared<TurnOutcome>();
    auto executor = co_await asio::this_coro::executor;
    core::spawn_detached(executor, run_turn_task(m_services.run_turn, std::move(input), std::move(guard),
                                                 admitted.slot, outcome));

    const Ending ending = co_await first_ending(*outcome, *admitted.slot, m_services.limits.turn);
    core::Result<void> result = core::Result<void>{};
    if (ending == Ending::Turn) {
        result = outcome->result;
    } else {
        // The result is fixed here: a turn that still finishes well during the waits below is
        // recorded as stopped or timed out all the same.
        result = core::fail(std::string(ending == Ending::Stop ? kRunStopped : kRunTimedOut));
        (void)co_await m_services.stop_turn(turn_id, false);
        // The wait, not the reply to the graceful stop, decides whether force is needed. With the
        // default limits a turn that runs out at 600 s is forced after 3 s more and waited for
        // another 5 s.
        if (!co_await outcome->done.wait_for(m_services.limits.graceful_stop)) {
            CO_TRY_VOID(co_await m_services.stop_turn(turn_id, true));
            (void)co_await outcome->done.wait_for(m_services.limits.forced_stop);
        }
    }

    AgentOutput output = admitted.slot->output().take();
    output.ok = result.has_value();
    const std::string status = run_status(result.has_value(), output);
    AutomationRun run = std::move(admitted.run);
    // Kept for the next run, which resumes this session unless its caller names another.
    if (output.session_id)
        run.session_id = output.session_id;
    // The turn's own failure comes first, then an error in the captured output, then its text.
    std::string raw = !result ? result.error() : output.error ? *output.error : output.text;
    PresentedOutput presented = present_run_output(admitted.definition, status, raw);
    push_run(run, status, presented.text, store.time().now());
    // push_run() is not given the turn id, so it is added to the last entry afterwards.
    run.recent_runs.back().turn_id = turn_id;

    auto record = [&store, &id, &run] { return store.save_run(id, run); };
    auto saved = co_await core::run_blocking(m_services.runtime, std::move(record));
    // A notification goes out only for a run that was saved, while the "done" event below is sent
    // either way. A failed save replaces the turn's result for the caller.
    if (saved) {
        auto notification = notification_for_run(admitted.definition, status, presented.notification);
        if (notification && m_services.notify)
            m_services.notify(notification->title, notification->body);
    }
    m_services.emit("automation-event", automation_event(id, "done"));
    if (!saved)
        co_return core::fail(saved.error());
    co_return result;
}

} // namespace automations
