/*
 * Turns the saved automation records into desktop events. The loop runs the store's blocking work
 * on the runtime, first one recovery pass and then one plan per period, and acts on each plan back
 * in the coroutine. The store is the state they share; the loop takes `services` by value, so its
 * reference to the store stays valid across suspensions.
 */
#include "automations/scheduler.h"

#include "automations/automations.h"
#include "automations/run_outcome.h"

namespace automations {

void recover_interrupted_runs(const AutomationStore& store) {
    auto defs = store.definitions();
    if (!defs)
        return;
    for (const auto& def : *defs) {
        auto run = store.load_run(def.id);
        if (!run)
            return;
        if (mark_interrupted_run(*run, store.time().now()) && !store.save_run(def.id, *run))
            return;
    }
}

std::optional<TickPlan> plan_tick(const AutomationStore& store, core::time::Instant now) {
    auto entries = store.tick_entries();
    if (!entries)
        return std::nullopt;
    TickPlan plan;
    for (auto& entry : *entries) {
        if (!entry.enabled || !entry.next_run)
            continue;
        // Set before the time is parsed, so an entry whose next run can't be read still counts as
        // scheduled, though it doesn't become due.
        plan.scheduled = true;
        auto at = core::time::parse_rfc3339(*entry.next_run);
        if (at && *at <= now)
            plan.due.push_back(std::move(entry.id));
    }
    return plan;
}

core::Task<void> scheduler_loop(SchedulerServices services) {
    AutomationStore& store = *services.store;
    auto recover = [&store] { recover_interrupted_runs(store); };
    (void)co_await core::run_blocking(services.runtime, std::move(recover));

    core::asio::steady_timer timer(co_await core::asio::this_coro::executor);
    auto deadline = std::chrono::steady_clock::now();
    for (;;) {
        timer.expires_at(deadline);
        co_await timer.async_wait(core::asio::use_awaitable);
        // The next deadline counts from this one, so ticks missed during a long pass follow at once.
        deadline += services.period;

        auto plan_now = [&store] { return plan_tick(store, store.time().now()); };
        auto plan = co_await core::run_blocking(services.runtime, std::move(plan_now));
        // A failed listing leaves the last residency standing, since only a plan sets it.
        if (!plan || !*plan)
            continue;
        services.set_residency((*plan)->scheduled);
        for (const auto& id : (*plan)->due)
            services.emit("automation-event", automation_event(id, "due"));
    }
}

} // namespace automations
