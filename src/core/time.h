#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace core::time {

// Clock readings and page times: milliseconds since the epoch.
using SysTime = std::chrono::sys_time<std::chrono::milliseconds>;
// Parsed and stored RFC 3339 times keep nanoseconds; representable from 1677-09-21 to 2262-04-11 UTC.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

SysTime now();
Instant now_instant();
std::int64_t to_unix_millis(SysTime t);
SysTime from_unix_millis(std::int64_t ms);

// Strict RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS", an optional fraction of one or more digits (kept to the
// nanosecond), then "Z" or "+HH:MM"/"-HH:MM". "T" and "Z" may be lower-case. Refused: a date or time alone, a
// blank separator, leap second 60, impossible dates, offsets beyond 23:59, anything before or after, and
// instants outside the range of `Instant`.
std::optional<Instant> parse_rfc3339(std::string_view text);
inline bool is_rfc3339(std::string_view text) {
    return parse_rfc3339(text).has_value();
}

enum class Rfc3339Form {
    UtcMillisZ,    // "2026-01-02T03:04:05.006Z": always three fraction digits
    UtcOffsetAuto, // "2026-01-02T03:04:05+00:00": fraction only when not zero, in 3, 6 or 9 digits
};

std::string format_rfc3339(Instant t, Rfc3339Form form);
std::string format_rfc3339(SysTime t, Rfc3339Form form = Rfc3339Form::UtcMillisZ);

// The local time zone: `TZ` when it names a known zone (a leading ":" ignored), else the system's zone
// (/etc/localtime), else UTC; null only when the system has no time-zone data. Never throws.
const date::time_zone* local_time_zone();
std::string local_time_zone_name();

} // namespace core::time
