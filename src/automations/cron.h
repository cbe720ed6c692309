#pragma once

// Cron expressions with a leading seconds field: "second minute hour day-of-month month day-of-week [year]".
//
// Each field is a comma list of elements: "*", "n", "a-b", "*/s", "a-b/s" or "a/s" (a up to the field's
// maximum in steps of s); "?" stands for "*" in the day fields. Months may be written JAN-DEC and weekdays
// SUN-SAT (any letter case); weekday 0 and 7 are both Sunday; years run 1970-2099. When both day fields are
// restricted (neither begins with "*" or "?"), a day matches when either matches.
//
// Times are civil times of a zone. A civil time that a clock change skips runs at the change itself. Where
// the clock turns back, a schedule whose minute or hour field begins with "*" keeps its step through both
// passes of the repeated time; any other runs once there, at the first pass.

#include <bitset>
#include <chrono>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace date {
class time_zone;
}

namespace automations::cron {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

inline constexpr int kFirstYear = 1970;
inline constexpr int kLastYear = 2099;

struct Schedule {
    std::bitset<60> seconds;
    std::bitset<60> minutes;
    std::bitset<24> hours;
    std::bitset<32> days_of_month; // 1-31
    std::bitset<13> months;        // 1-12
    std::bitset<7> days_of_week;   // 0 = Sunday
    std::bitset<kLastYear - kFirstYear + 1> years;
    bool day_of_month_restricted = false;
    bool day_of_week_restricted = false;
    bool minute_or_hour_wildcard = false; // runs in both passes of a repeated civil time
};

// The error is the fault's description, e.g. "minute value 61 is out of range 0-59".
core::Result<Schedule> parse(std::string_view expression);

// The first time of `schedule` strictly after `after`, its fields read in `zone`; none when there is no later
// time up to the last year.
std::optional<Instant> next_after(const Schedule& schedule, const date::time_zone& zone, Instant after);

} // namespace automations::cron
