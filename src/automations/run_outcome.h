#pragma once

// What a finished scheduled run leaves: its status, the output text kept in its history, the notification it
// raises, and the update of its run state. Two markers in the agent's answer steer it: a line "<<attention>>"
// and, for monitoring runs, a line "<<notify: Title | Body>>"; both are removed from the kept output.

#include <optional>
#include <string>
#include <string_view>

#include "automations/in_flight.h"
#include "automations/records.h"
#include "core/time.h"

namespace automations {

inline constexpr std::string_view kHiddenDetails =
    "Sensitive diagnostic details were hidden. Check your account setup and try again.";
inline constexpr std::string_view kCompletedBody = "Completed. Open Brisal Desktop to review the result.";
inline constexpr std::string_view kAttentionBody = "Needs attention. Open Brisal Desktop to continue.";
inline constexpr std::string_view kFailedBody = "Failed. Open Brisal Desktop to review the error.";
inline constexpr std::string_view kInterrupted = "Interrupted when Brisal Desktop closed.";
inline constexpr std::size_t kMaxRecentRuns = 10;

struct MonitorNotification {
    std::string title;
    std::string body;
    bool operator==(const MonitorNotification&) const = default;
};

struct PresentedOutput {
    std::string text;
    std::optional<MonitorNotification> notification;
};

// "success", "attention" or "error".
std::string run_status(bool turn_succeeded, const AgentOutput& output);
PresentedOutput present_run_output(const AutomationDef& definition, std::string_view status,
                                   std::string_view raw);
// White space collapsed to single blanks, cut to `limit` characters.
std::string bounded_notification_text(std::string_view text, std::size_t limit);
std::optional<MonitorNotification> notification_for_run(const AutomationDef& definition,
                                                        std::string_view status,
                                                        const std::optional<MonitorNotification>& marker);
// Records a finished run; the run is no longer under way.
void push_run(AutomationRun& run, std::string_view status, OptionalText output, core::time::Instant now);
// A run left "running" by a process that ended is recorded as interrupted, with the turn id it started with.
bool mark_interrupted_run(AutomationRun& run, core::time::Instant now);

} // namespace automations
