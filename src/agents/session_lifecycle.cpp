/*
 * Guards agent sessions with a gate that is held shared or alone, and carries out an account
 * change behind it: automations are paused, all runs and turns are stopped, then each automation's
 * session is reset. The lock is handed back on success, so the gate stays closed until the caller
 * lets it go. Claude's processes get SIGTERM and, if that is not enough, SIGKILL; the code here
 * only watches the turn table for them to be gone, so whoever runs a turn must take its entry out.
 */
#include "agents/session_lifecycle.h"

#include <csignal>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "agents/automation_hooks.h"
#include "agents/codex_hooks.h"
#include "app/app_state.h"

namespace agents {

namespace asio = boost::asio;

core::Task<core::AsyncLock> SessionGate::lock() {
    co_return co_await m_mutex.lock();
}

// Does not wait: when the gate is held, the caller gets the "change in progress" error at once, as
// with try_share.
core::Result<core::AsyncLock> SessionGate::try_lock() {
    auto lock = m_mutex.try_lock();
    if (!lock)
        return core::fail(std::string(kChangeInProgress));
    return std::move(*lock);
}

// Shared holders can be in together, but as long as one remains, lock() waits, so an account
// change does not start in the middle of their work.
core::Task<core::AsyncLock> SessionGate::share() {
    co_return co_await m_mutex.lock_shared();
}

core::Result<core::AsyncLock> SessionGate::try_share() {
    auto lock = m_mutex.try_lock_shared();
    if (!lock)
        return core::fail(std::string(kChangeInProgress));
    return std::move(*lock);
}

namespace {

core::Result<void> signal_all(const std::vector<core::ChildHandle>& children, const GroupSignaller& signal,
                              int number) {
    for (const auto& child : children)
        TRY_VOID(signal(child, number));
    return {};
}

core::Task<bool> table_is_empty(app::ProcessState& processes) {
    // Held for one look only; between looks the lock is free, so that ending turns can leave the
    // table.
    auto held = co_await processes.lock.lock();
    co_return processes.turns.empty();
}

// Looks every `poll` until the table is empty; false when `limit` passes first.
core::Task<bool> wait_until_empty(app::ProcessState& processes, std::chrono::milliseconds limit,
                                  std::chrono::milliseconds poll) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (co_await table_is_empty(processes))
            co_return true;
        // Checked after the look, so even a limit of zero looks once. With a limit of 100 ms and a
        // poll of 30 ms, the looks come at about 0, 30, 60, 90 and 120 ms.
        if (std::chrono::steady_clock::now() >= deadline)
            co_return false;
        co_await core::sleep_for(poll);
    }
}

} // namespace

core::Task<core::Result<void>> stop_claude(app::ProcessState& processes, const GroupSignaller& signal,
                                           StopTimings timings) {
    // A list of its own, because the lock is released before signalling and entries leave the
    // table during the waits.
    std::vector<core::ChildHandle> children;
    {
        auto held = co_await processes.lock.lock();
        for (const auto& [turn_id, child] : processes.turns) {
            children.push_back(child);
            // Marked under the same lock and before any signal goes out, so the id is already in
            // `stopping` when its child ends from it.
            processes.stopping.insert(turn_id);
        }
    }
    CO_TRY_VOID(signal_all(children, signal, SIGTERM));
    if (co_await wait_until_empty(processes, timings.after_terminate, timings.poll))
        co_return core::Result<void>{};
    // A child that has left in the meantime has been reaped; its handle makes the kill a no-op.
    CO_TRY_VOID(signal_all(children, signal, SIGKILL));
    if (co_await wait_until_empty(processes, timings.after_kill, timings.poll))
        co_return core::Result<void>{};
    co_return core::fail(std::string(kTaskNotStopped));
}

namespace {

using StopResults = std::tuple<core::Result<void>, core::Result<void>, core::Result<void>>;

// Automation runs, ChatGPT turns and Claude turns, all three to their end.
core::Task<StopResults> stop_everything(const AccountChange& change) {
    using namespace asio::experimental::awaitable_operators;
    co_return co_await (change.automations.stop_all() && change.codex.stop_all() &&
                        stop_claude(change.processes, change.signal, change.timings));
}

} // namespace

core::Task<core::Result<core::AsyncLock>> account_change(const AccountChange& change) {
    AutomationHooks& automations = change.automations;

    core::AsyncLock held = co_await change.gate.lock();
    // The store calls are named lambdas: GCC 12 mishandles temporaries inside a co_await expression.
    auto pause_all = [&automations] { return automations.pause_all(); };
    // Comes before the stops, as an automation that is not paused could start a new run while the
    // others are being stopped.
    CO_TRY_VOID(co_await core::run_blocking(change.runtime, pause_all));

    // The three stops run concurrently on one strand: the operators that join them are not thread-safe.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto stops = stop_everything(change);
    auto [stopped_automations, stopped_chatgpt, stopped_claude] =
        co_await asio::co_spawn(strand, std::move(stops), asio::use_awaitable);
    // Looked at only after all three stops have ended, so an error returned by one does not cut
    // the others short; the first error in this order is reported. Every early return also
    // releases the gate, since `held` is destroyed.
    CO_TRY_VOID(stopped_automations);
    CO_TRY_VOID(stopped_chatgpt);
    CO_TRY_VOID(stopped_claude);

    auto definition_ids = [&automations] { return automations.definition_ids(); };
    CO_TRY(auto ids, co_await core::run_blocking(change.runtime, definition_ids));
    for (const auto& id : ids) {
        // Capturing `id` by reference works because the call is awaited before the loop moves on.
        // A failed reset ends the change, with the earlier sessions already reset.
        auto reset_session = [&automations, &id] { return automations.reset_session(id); };
        CO_TRY_VOID(co_await core::run_blocking(change.runtime, reset_session));
    }
    co_return std::move(held);
}

} // namespace agents
