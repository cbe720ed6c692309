/*
 * Lets an agent's sign-in change only when no agent task is active, and signs an agent out under
 * that condition. The guard takes the session gate, runs its checks and hands the held gate to its
 * caller; signout_agent keeps it until it returns.
 */
#include "account/ai_connection.h"

#include "account/signin.h"
#include "agents/automation_hooks.h"
#include "agents/codex_hooks.h"
#include "agents/session_lifecycle.h"
#include "app/app_state.h"

namespace account::ai_connection {

core::Task<core::Result<core::AsyncLock>> provider_change_guard(GuardServices services) {
    core::AsyncLock gate = co_await services.gate.lock();
    bool claude_running = false;
    {
        // The process lock covers only this look at the turns and is released before the other
        // checks are awaited.
        core::AsyncLock held = co_await services.processes.lock.lock();
        claude_running = !services.processes.turns.empty();
    }
    if (claude_running)
        co_return core::fail(std::string(kActiveTasks));
    if (co_await services.automations.has_active_runs())
        co_return core::fail(std::string(kActiveTasks));
    if (co_await services.codex.has_active_turns())
        co_return core::fail(std::string(kActiveTasks));
    co_return std::move(gate);
}

core::Task<core::Result<void>> signout_agent(const SignOutServices& services, std::string backend) {
    auto kind = agents::harness_for_backend(backend);
    if (!kind)
        co_return core::fail(std::string(signin::kNotSupported));
    // Comes before the guard, so the sign-in attempt is ended even if active tasks then refuse the
    // sign-out.
    co_await signin::cleanup_existing(services.signin, backend);
    CO_TRY(core::AsyncLock gate, co_await provider_change_guard(services.guard));

    if (*kind == agents::Harness::Codex) {
        CO_TRY_VOID(co_await services.guard.codex.stop_all());
    }
    auto definitions = services.automations.definitions;
    CO_TRY(auto listed, co_await core::run_blocking(services.runtime, std::move(definitions)));
    for (const auto& definition : listed) {
        if (definition.backend != backend || !definition.enabled)
            continue;
        auto pause = [&services, id = definition.id] { return services.automations.pause(id); };
        // A failed pause stops the sign-out: if the second of three fails, the first stays paused
        // and the agent stays signed in.
        CO_TRY_VOID(co_await core::run_blocking(services.runtime, std::move(pause)));
    }
    co_return co_await agents::sign_out(services.launch, *kind, services.sign_out_limit);
}

} // namespace account::ai_connection
