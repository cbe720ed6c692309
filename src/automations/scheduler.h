#pragma once

// The scheduler: at start it marks runs a previous process left "running" as interrupted; then every 30
// seconds it lists the automations, tells the desktop whether any is scheduled (keep-awake, tray) and
// announces each enabled automation whose next run has passed. It never starts a run itself.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automations/automation_store.h"
#include "core/json.h"
#include "core/runtime.h"
#include "core/time.h"

namespace automations {

inline constexpr std::chrono::seconds kSchedulerPeriod{30};

struct SchedulerServices {
    core::Runtime& runtime;
    std::shared_ptr<AutomationStore> store;
    std::function<void(std::string_view name, const core::json::OrderedJson& payload)> emit;
    std::function<void(bool scheduled)> set_residency;
    std::chrono::steady_clock::duration period = kSchedulerPeriod;
};

// Blocking. Stops at the first failure, silently.
void recover_interrupted_runs(const AutomationStore& store);

struct TickPlan {
    bool scheduled = false;
    std::vector<std::string> due; // automation ids, in listing order
};
// Blocking. None when the listing fails.
std::optional<TickPlan> plan_tick(const AutomationStore& store, core::time::Instant now);

// Never returns.
core::Task<void> scheduler_loop(SchedulerServices services);

} // namespace automations
