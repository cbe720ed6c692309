/*
 * Converts between clock readings, Unix milliseconds and RFC 3339 text, and finds the local time
 * zone. Parsing checks the fixed positions first, then the optional fraction and the required
 * offset, and yields UTC nanoseconds or nullopt. Both formatters split a time into floored seconds
 * and a non-negative rest, then share format_parts, which writes UTC. Failed zone lookups become
 * null pointers, which lets the next fallback be tried.
 */
#include "core/time.h"

#include <cstdio>
#include <cstdlib>

#include <date/tz.h>

namespace core::time {

namespace {

using namespace std::chrono;

// Reads `count` decimal digits at `pos`; -1 when any is not a digit.
int digits_at(std::string_view text, std::size_t pos, std::size_t count) {
    // The caller ensures that pos + count lies within `text`.
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::string format_parts(std::int64_t seconds, std::int64_t nanos, Rfc3339Form form) {
    // Rounding down keeps times before 1970 right: second -1 falls on day -1 with 86399 seconds
    // left, 23:59:59.
    const sys_days day = floor<days>(sys_seconds{std::chrono::seconds{seconds}});
    const year_month_day ymd{day};
    const hh_mm_ss<std::chrono::seconds> tod{std::chrono::seconds{seconds} - day.time_since_epoch()};

    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d",
                          static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                          static_cast<unsigned>(ymd.day()), static_cast<int>(tod.hours().count()),
                          static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()));
    std::string out(buffer, static_cast<std::size_t>(n));

    if (form == Rfc3339Form::UtcMillisZ) {
        // Three digits even when they are zero; anything finer is cut off, not rounded.
        n = std::snprintf(buffer, sizeof buffer, ".%03dZ", static_cast<int>(nanos / 1'000'000));
        out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }
    if (nanos != 0) {
        // Takes the shortest of 3, 6 or 9 digits that loses nothing: 1500000 ns prints as .001500.
        if (nanos % 1'000'000 == 0)
            n = std::snprintf(buffer, sizeof buffer, ".%03d", static_cast<int>(nanos / 1'000'000));
        else if (nanos % 1'000 == 0)
            n = std::snprintf(buffer, sizeof buffer, ".%06d", static_cast<int>(nanos / 1'000));
        else
            n = std::snprintf(buffer, sizeof buffer, ".%09d", static_cast<int>(nanos));
        out.append(buffer, static_cast<std::size_t>(n));
    }
    out.append("+00:00");
    return out;
}

const date::time_zone* try_locate(std::string_view name) {
    try {
        return date::locate_zone(name);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

SysTime now() {
    return floor<milliseconds>(system_clock::now());
}
Instant now_instant() {
    return time_point_cast<nanoseconds>(system_clock::now());
}
std::int64_t to_unix_millis(SysTime t) {
    return t.time_since_epoch().count();
}
SysTime from_unix_millis(std::int64_t ms) {
    return SysTime{milliseconds{ms}};
}

std::optional<Instant> parse_rfc3339(std::string_view text) {
    // "YYYY-MM-DDTHH:MM:SS" then fraction and offset.
    if (text.size() < 20)
        return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    const int y = digits_at(text, 0, 4), mo = digits_at(text, 5, 2), d = digits_at(text, 8, 2);
    const int h = digits_at(text, 11, 2), mi = digits_at(text, 14, 2), s = digits_at(text, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0)
        return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() rejects dates such as 2023-02-29; a leap second written as 60 is refused too.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59)
        return std::nullopt;

    std::size_t pos = 19;
    std::int64_t nanos = 0;
    if (text[pos] == '.') {
        const std::size_t start = ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Digits past the ninth are read over but dropped.
            if (pos - start < 9)
                nanos = nanos * 10 + (text[pos] - '0');
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
        // Scales a short fraction up to nine digits: .5 reads as 5, and eight rounds make it
        // 500000000.
        for (std::size_t i = pos - start; i < 9; ++i)
            nanos *= 10;
    }
    if (pos >= text.size())
        return std::nullopt;

    std::int64_t offset_minutes = 0;
    if (text[pos] == 'Z' || text[pos] == 'z') {
        ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
        // Exactly six characters must remain, which also keeps the digit reads in bounds.
        if (text.size() - pos != 6 || text[pos + 3] != ':')
            return std::nullopt;
        const int oh = digits_at(text, pos + 1, 2), om = digits_at(text, pos + 4, 2);
        if (oh < 0 || om < 0 || oh > 23 || om > 59)
            return std::nullopt;
        offset_minutes = (text[pos] == '-' ? -1 : 1) * (oh * 60 + om);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;

    // Local time minus its offset is UTC: 12:00 at +02:00 gives 10:00.
    const std::int64_t seconds =
        sys_days{ymd}.time_since_epoch().count() * 86400 + h * 3600 + mi * 60 + s - offset_minutes * 60;
    std::int64_t total = 0;
    // Signed 64-bit nanoseconds reach roughly from 1677 to 2262; years outside that give nullopt
    // instead of wrapping.
    if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &total) ||
        __builtin_add_overflow(total, nanos, &total))
        return std::nullopt;
    return Instant{nanoseconds{total}};
}

std::string format_rfc3339(Instant t, Rfc3339Form form) {
    const auto secs = floor<seconds>(t);
    // Half a second before 1970 becomes second -1 and 500000000 ns, so the fraction is never
    // negative.
    return format_parts(secs.time_since_epoch().count(), (t - secs).count(), form);
}

std::string format_rfc3339(SysTime t, Rfc3339Form form) {
    const auto secs = floor<seconds>(t);
    return format_parts(secs.time_since_epoch().count(), (t - secs).count() * 1'000'000, form);
}

const date::time_zone* local_time_zone() {
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
        std::string_view name = tz;
        // A leading colon, as in :Europe/Berlin, is not part of the zone name.
        if (name.front() == ':')
            name.remove_prefix(1);
        // An unknown name in TZ is not an error; the system's zone is tried next.
        if (const date::time_zone* zone = try_locate(name))
            return zone;
    }
    try {
        if (const date::time_zone* zone = date::current_zone())
            return zone;
    } catch (...) {
    }
    // Null when even UTC cannot be found, so callers must check.
    return try_locate("UTC");
}

std::string local_time_zone_name() {
    const date::time_zone* zone = local_time_zone();
    return zone != nullptr ? std::string(zone->name()) : std::string("UTC");
}

} // namespace core::time
