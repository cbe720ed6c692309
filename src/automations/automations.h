/*
 * Declares the service that runs scheduled messages as chat turns, along with its texts, time
 * limits and outside connections. AutomationServices carries the shared store and registry plus
 * callables for the chat runner, events and notifications, so the run logic names none of their
 * implementations. Automations offers all this to the chat layer through the AutomationHooks
 * interface. Locks are taken in one order, the session gate and then the admission mutex.
 */
#pragma once

// The automation services as chat turns, the account change and the commands use them: the store, the
// in-flight registry, scheduled runs in a chat and the pause/stop/reset steps of an account change.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agents/automation_hooks.h"
#include "agents/session_lifecycle.h"
#include "agents/turn_input.h"
#include "automations/automation_store.h"
#include "automations/brisal_client_id.h"
#include "automations/in_flight.h"
#include "core/async_mutex.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"

namespace automations {

// This text and the next three refuse a run before it starts; they go back to the caller and add
// no entry to the run history.
inline constexpr std::string_view kMissingSchedule = "Missing schedule";
inline constexpr std::string_view kOtherConversation = "This schedule belongs to a different conversation.";
inline constexpr std::string_view kNoLongerDue = "This scheduled message is no longer due.";
inline constexpr std::string_view kAccountChanged =
    "Brisal account changed. Review and enable this schedule again.";
// This text and the next two end a run that had already started, so they also go through
// present_run_output() into the run history.
inline constexpr std::string_view kRunStopped = "Scheduled message stopped.";
inline constexpr std::string_view kRunTimedOut = "Scheduled message timed out.";
inline constexpr std::string_view kRunLost = "Scheduled message ended unexpectedly.";

// Part of the prompt the agent receives, so a change of wording changes what monitoring runs do.
// The pieces are joined without a separator: each needs its own trailing space or line break.
inline constexpr std::string_view kScheduledTaskPreamble =
    "[Brisal Desktop scheduled task]\n"
    "Carry out only the user's scheduled instructions using the same connected accounts and tools as chat. "
    "Brisal grants and approval rules remain authoritative; never weaken or bypass them. Never infer missing "
    "amounts, assets, recipients, or spending limits. If an approval, sign-in, missing detail, or user "
    "decision "
    "prevents completion, emit <<attention>> on its own line and explain what is needed. Submit each "
    "financial "
    "operation once, retain its request identifier, and check its terminal result before claiming "
    "completion. "
    "Do not resubmit pending or uncertain operations. A completed agent turn alone does not prove payment or "
    "signing success.";
// Makes silence the normal outcome of a check: the notify marker is asked for only when the alert
// condition is met, and a first relative comparison only sets the baseline.
inline constexpr std::string_view kMonitoringContract =
    "[Brisal Desktop monitoring contract]\n"
    "Run the requested check and compare it with relevant prior context. Emit exactly one <<notify: Title | "
    "Body>> marker on its own line only when the user's stated alert condition is met. If a relative-change "
    "condition has no prior baseline, establish the baseline and remain quiet; an explicit absolute "
    "condition "
    "may alert on the first run. Keep the title under 80 characters and body under 240 characters. Never "
    "quote "
    "or explain marker syntax in ordinary output. Do not emit the marker for an unchanged result. A pending, "
    "denied, failed, or unverified Brisal request is never a successful financial outcome.";

// How long run_in_chat() waits at each stage. The first limit starts once the run is admitted, so
// time spent waiting for the gate does not count.
struct RunLimits {
    std::chrono::steady_clock::duration turn = std::chrono::seconds(600);
    // Time a turn gets to end by itself after the graceful stop, before the forced one.
    std::chrono::steady_clock::duration graceful_stop = std::chrono::seconds(3);
    // Time to wait after the forced stop; when it is used up, the run is recorded without the
    // turn's own report of its end.
    std::chrono::steady_clock::duration forced_stop = std::chrono::seconds(5);
};

// What scheduled runs need from the rest of the application.
struct AutomationServices {
    // Held by reference, like the gate below, so both must outlive the Automations object.
    core::Runtime& runtime;
    std::shared_ptr<AutomationStore> store;
    std::shared_ptr<InFlight> in_flight;
    agents::SessionGate& gate;
    // The chat-turn runner and its stop (graceful, or forced).
    std::function<core::Task<core::Result<void>>(agents::StartAgentTurnInput)> run_turn;
    // Called with force false first, and with true only if the turn has not ended within the
    // graceful wait. Like run_turn and emit it is called without a check, so it must be set.
    std::function<core::Task<core::Result<void>>(std::string turn_id, bool force)> stop_turn;
    std::function<void(std::string_view name, const core::json::OrderedJson& payload)> emit;
    // May be empty; then no notification is shown.
    std::function<void(std::string_view title, std::string_view body)> notify; // failures ignored
    // An empty reader counts as a changed account, which pauses the schedule when a run is
    // admitted.
    ClientIdReader client_id;                                                  // blocking
    RunLimits limits = {};
};

// The prompt of a run: a monitoring run gets the scheduled-task preamble and the monitoring contract after
// it.
std::string monitoring_prompt(const AutomationDef& definition);

// {"id": ..., "status": ...}
core::json::OrderedJson automation_event(std::string_view id, std::string_view status);

// The hooks that return a plain Result work on the store in the calling thread and block on its
// files, so they belong on the blocking pool. The coroutine hooks may be awaited from the runtime.
class Automations : public agents::AutomationHooks {
  public:
    explicit Automations(AutomationServices services) : m_services(std::move(services)) {}

    AutomationServices& services() { return m_services; }
    AutomationStore& store() { return *m_services.store; }
    InFlight& in_flight() { return *m_services.in_flight; }

    void capture_event(std::string_view turn_id, std::string_view kind,
                       const std::optional<std::string>& text,
                       const std::optional<std::string>& session_id) override;
    core::Task<bool> has_active_runs() override;
    core::Task<core::Result<void>> run_in_chat(const agents::StartAgentTurnInput& input,
                                               std::shared_ptr<agents::ChatGuard> guard) override;
    core::Task<core::Result<void>> stop_all() override;
    core::Result<void> pause_all() override;
    core::Result<std::vector<std::string>> definition_ids() override;
    core::Result<std::vector<agents::AutomationSummary>> summaries() override;
    core::Result<void> pause(std::string_view automation_id) override;
    core::Result<void> reset_session(std::string_view automation_id) override;

    // True the first time only: the scheduler is started once per process.
    bool claim_scheduler_start() { return !m_scheduler_started.exchange(true); }

  private:
    // Defined beside admit(), the only code that builds it; the declaration is enough here.
    struct Admitted;
    // On success `input` has been changed as well: it carries the final prompt and the session to
    // resume. Its automation id must be set.
    core::Task<core::Result<Admitted>> admit(agents::StartAgentTurnInput& input, agents::ChatGuard& guard);

    AutomationServices m_services;
    // Held by one admission at a time, after the session gate: each reads and writes the store.
    core::AsyncMutex m_admission;
    // exchange() returns the old value in one atomic step, so of two callers at the same moment
    // just one sees false and starts the scheduler.
    std::atomic<bool> m_scheduler_started{false};
};

} // namespace automations
