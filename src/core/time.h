#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core::time {

using SysTime = std::chrono::sys_time<std::chrono::milliseconds>;

SysTime now();
std::int64_t to_unix_millis(SysTime t);
SysTime from_unix_millis(std::int64_t ms);
// Strict RFC 3339 date-time ("2026-01-02T03:04:05Z", fractional seconds, numeric offsets).
std::optional<SysTime> parse_rfc3339(std::string_view text);
// UTC with millisecond precision and "Z", e.g. "2026-01-02T03:04:05.000Z" (see the .cpp for the exact form).
std::string format_rfc3339(SysTime t);
// Name of the local time zone (TZ variable, then /etc/localtime), "UTC" when unknown.
std::string local_time_zone_name();

} // namespace core::time
