#pragma once

// The page's automation commands: list_automations, save_automation and delete_automation. Saving and
// deleting hold the session gate from start to end.

#include <string>
#include <string_view>

#include "automations/automations.h"
#include "automations/records.h"
#include "core/result.h"
#include "core/runtime.h"

namespace app {
class CommandRegistry;
}

namespace automations {

inline constexpr std::string_view kWaitForRun = "Wait for this automation to finish before changing it.";
inline constexpr std::string_view kNoLongerExists = "automation no longer exists";
inline constexpr std::string_view kConversationTaken = "This conversation already has a schedule.";
inline constexpr std::string_view kFutureWithinYear = "Choose a future time within the next year.";
inline constexpr std::string_view kTooManyAutomations = "Brisal Desktop supports at most 100 automations";
inline constexpr std::chrono::seconds kOnceWindow{366 * 86400};

// Blocking: the checks and writes of one save, after the running check. Returns the page's record.
core::Result<OrderedJson> upsert(const AutomationStore& store, const SaveAutomationInput& input,
                                 const ClientIdReader& client_id);

core::Task<core::Result<std::vector<OrderedJson>>> list_automations(Automations& automations);
core::Task<core::Result<OrderedJson>> save_automation(Automations& automations, SaveAutomationInput input);
core::Task<core::Result<void>> delete_automation(Automations& automations, std::string id);

core::Result<void> register_automation_commands(app::CommandRegistry& registry);

} // namespace automations
