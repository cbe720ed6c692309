#pragma once

// The rules of an automation definition, the three forms of its schedule text and its next due time. No file
// is read or written here.
//
//   "@once:<RFC 3339 date-time>"   due once, at that instant
//   "@monitor:<cron expression>"   recurring, each run a monitoring run
//   "<cron expression>"            recurring
//
// A stored cron expression has five fields (minute hour day-of-month month day-of-week, optionally a year);
// "0 " is put in front of it for the parser, so every time falls on a whole minute.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "automations/cron.h"
#include "automations/records.h"
#include "core/result.h"
#include "core/time.h"

namespace date {
class time_zone;
}

namespace automations {

inline constexpr std::string_view kOncePrefix = "@once:";
inline constexpr std::string_view kMonitorPrefix = "@monitor:";

// The clock and the local time zone, replaceable in tests.
struct TimeSource {
    std::function<core::time::Instant()> now = core::time::now_instant;
    std::function<const date::time_zone*()> zone = core::time::local_time_zone;
};

bool is_once_form(std::string_view cron);
bool is_monitor_form(std::string_view cron);

namespace automation_store {

// Nothing, or the text of the first rule the definition breaks.
core::Result<void> validate_definition(const AutomationDef& definition);
bool valid_model(const OptionalText& model);
// "invalid schedule: {e}" when the parser refuses the expression.
core::Result<cron::Schedule> schedule(std::string_view expression);
std::optional<core::time::Instant> once_at(std::string_view cron);
std::optional<core::time::Instant> next_run(const AutomationDef& definition, const AutomationRun& run,
                                            const TimeSource& time);
bool is_running_pause(const AutomationDef& stored, const SaveAutomationInput& input);
// Clears the run's session (context changed, no conversation) and its last run (new one-time date).
bool prepare_edited_run(const AutomationDef& old_definition, const AutomationDef& new_definition,
                        AutomationRun& run);

} // namespace automation_store

// RFC 3339 in UTC with "+00:00" and a fraction only when it is not zero.
std::string format_utc(core::time::Instant instant);

} // namespace automations
