/*
 * Parses cron expressions with seconds and an optional year, and finds the next time one is due in
 * a time zone. parse() turns each field into a bit set and notes how the day, minute and hour
 * fields were written. next_after() searches these sets in civil time, without regard to the zone,
 * and only then converts the match to an instant. Clock changes are handled in that conversion and
 * in a separate search of the repeated hour.
 */
#include "automations/cron.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <date/tz.h>

namespace automations::cron {

namespace {

// Both limits are inclusive. `question_mark` tells whether a bare "?" may stand for the whole
// range.
struct FieldSpec {
    std::string_view name;
    int min;
    int max;
    const std::array<std::string_view, 12>* names = nullptr; // index 0 stands for `min`
    bool question_mark = false;
};

constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
// Filled up with empty names to share the array type of the months; value() skips those, so they
// match nothing.
constexpr std::array<std::string_view, 12> kWeekdayNames = {"sun", "mon", "tue", "wed", "thu", "fri",
                                                            "sat", "",    "",    "",    "",    ""};

const FieldSpec kSecond{"second", 0, 59};
const FieldSpec kMinute{"minute", 0, 59};
const FieldSpec kHour{"hour", 0, 23};
const FieldSpec kDayOfMonth{"day-of-month", 1, 31, nullptr, true};
const FieldSpec kMonth{"month", 1, 12, &kMonthNames};
// Sunday may be written as 0 or 7; parse() folds both into one bit.
const FieldSpec kDayOfWeek{"day-of-week", 0, 7, &kWeekdayNames, true};
const FieldSpec kYear{"year", kFirstYear, kLastYear};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Reads one number or name and checks its range. Signs and mixed text such as "5a" are refused.
core::Result<int> value(const FieldSpec& field, std::string_view token) {
    if (token.empty())
        return core::fail("missing value in the " + std::string(field.name) + " field");
    if (token[0] >= '0' && token[0] <= '9') {
        long number = 0;
        for (char c : token) {
            if (c < '0' || c > '9')
                return core::fail("invalid value in the " + std::string(field.name) + " field");
            // Capped so that a long row of digits cannot overflow, while the loop still checks the
            // remaining characters.
            number = std::min(number * 10 + (c - '0'), 100000L);
        }
        if (number < field.min || number > field.max)
            return core::fail(std::string(field.name) + " value " + std::string(token) + " is out of range " +
                              std::to_string(field.min) + "-" + std::to_string(field.max));
        return static_cast<int>(number);
    }
    if (field.names) {
        const std::string name = lower(token);
        for (std::size_t i = 0; i < field.names->size(); ++i) {
            // Names match in any letter case: "MAR" is at index 2, so the month is 1 + 2 = 3.
            if (!(*field.names)[i].empty() && (*field.names)[i] == name)
                return field.min + static_cast<int>(i);
        }
    }
    return core::fail("invalid value in the " + std::string(field.name) + " field");
}

core::Result<int> step(const FieldSpec& field, std::string_view token) {
    if (token.empty())
        return core::fail("missing step in the " + std::string(field.name) + " field");
    long number = 0;
    for (char c : token) {
        if (c < '0' || c > '9')
            return core::fail("invalid step in the " + std::string(field.name) + " field");
        number = number * 10 + (c - '0');
        // Already out of range for the check below, so reading on would only risk an overflow.
        if (number > 100000)
            break;
    }
    if (number < 1 || number > field.max - field.min + 1)
        return core::fail(std::string(field.name) + " step " + std::to_string(number) +
                          " is out of range 1-" + std::to_string(field.max - field.min + 1));
    return static_cast<int>(number);
}

// The values of one field, as offsets from 0 (bit n = value n).
core::Result<std::vector<bool>> field_values(const FieldSpec& field, std::string_view text) {
    // Sized to the largest value plus one, so a value is its own index; places below the minimum
    // stay false.
    std::vector<bool> bits(static_cast<std::size_t>(field.max) + 1, false);
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        std::string_view element =
            text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        // Also catches a trailing comma: after "1,2," the last element starts at the end of the
        // text and is empty.
        if (element.empty())
            return core::fail("empty element in the " + std::string(field.name) + " field");
        std::string_view range = element;
        int stride = 1;
        bool has_step = false;
        if (auto slash = element.find('/'); slash != std::string_view::npos) {
            TRY(stride, step(field, element.substr(slash + 1)));
            range = element.substr(0, slash);
            has_step = true;
        }
        int low = field.min;
        int high = field.max;
        if (range == "*" || range == "?") {
            // "?" must stand without a step, so "?/2" is refused even in the day fields.
            if (range == "?" && (!field.question_mark || has_step))
                return core::fail("\"?\" is not allowed in the " + std::string(field.name) + " field");
        } else if (auto dash = range.find('-'); dash != std::string_view::npos) {
            TRY(low, value(field, range.substr(0, dash)));
            TRY(high, value(field, range.substr(dash + 1)));
            // Ranges do not wrap around: "fri-mon" is 5-1 and is refused.
            if (high < low)
                return core::fail("range " + std::to_string(low) + "-" + std::to_string(high) +
                                  " is reversed in the " + std::string(field.name) + " field");
        } else {
            TRY(low, value(field, range));
            // A single value with a step runs on to the field's maximum: "10/20" in the minute
            // field gives 10, 30 and 50, while "10" gives only itself.
            high = has_step ? field.max : low;
        }
        for (int v = low; v <= high; v += stride)
            bits[static_cast<std::size_t>(v)] = true;
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return bits;
}

// Moves the values down by `offset`, which puts the first year at bit 0. The offset must not
// exceed the field's minimum, or the subtraction would wrap, and N must have room for the largest
// shifted value.
template <std::size_t N>
core::Result<std::bitset<N>> parse_field(const FieldSpec& field, std::string_view text, int offset = 0) {
    TRY(auto values, field_values(field, text));
    std::bitset<N> bits;
    for (std::size_t v = 0; v < values.size(); ++v) {
        if (values[v])
            bits.set(v - static_cast<std::size_t>(offset));
    }
    return bits;
}

bool restricted(std::string_view text) {
    return !(text.starts_with('*') || text.starts_with('?'));
}

} // namespace

core::Result<Schedule> parse(std::string_view expression) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    // Splits at spaces and tabs; several in a row count as one, and those at either end are
    // ignored.
    while (i < expression.size()) {
        while (i < expression.size() && (expression[i] == ' ' || expression[i] == '\t'))
            ++i;
        if (i == expression.size())
            break;
        std::size_t end = i;
        while (end < expression.size() && expression[end] != ' ' && expression[end] != '\t')
            ++end;
        fields.push_back(expression.substr(i, end - i));
        i = end;
    }
    if (fields.size() != 6 && fields.size() != 7)
        return core::fail(
            "expected 6 or 7 fields (second minute hour day-of-month month day-of-week [year]), "
            "found " +
            std::to_string(fields.size()));
    Schedule schedule;
    TRY(schedule.seconds, parse_field<60>(kSecond, fields[0]));
    TRY(schedule.minutes, parse_field<60>(kMinute, fields[1]));
    TRY(schedule.hours, parse_field<24>(kHour, fields[2]));
    TRY(schedule.days_of_month, parse_field<32>(kDayOfMonth, fields[3]));
    TRY(schedule.months, parse_field<13>(kMonth, fields[4]));
    TRY(auto weekdays, field_values(kDayOfWeek, fields[5]));
    for (int day = 0; day <= 7; ++day) {
        // 7 becomes 0, so "5-7" sets Friday, Saturday and Sunday as 5, 6 and 0.
        if (weekdays[static_cast<std::size_t>(day)])
            schedule.days_of_week.set(static_cast<std::size_t>(day % 7));
    }
    if (fields.size() == 7) {
        TRY(schedule.years, (parse_field<kLastYear - kFirstYear + 1>(kYear, fields[6], kFirstYear)));
    } else {
        // Without a year field, all years from kFirstYear to kLastYear match.
        schedule.years.set();
    }
    schedule.day_of_month_restricted = restricted(fields[3]);
    schedule.day_of_week_restricted = restricted(fields[5]);
    schedule.minute_or_hour_wildcard = fields[1].starts_with('*') || fields[2].starts_with('*');
    return schedule;
}

namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using LocalSeconds = date::local_time<seconds>;

bool day_matches(const Schedule& schedule, const date::year_month_day& ymd) {
    const bool by_month_day = schedule.days_of_month.test(static_cast<unsigned>(ymd.day()));
    const bool by_week_day = schedule.days_of_week.test(date::weekday(date::local_days(ymd)).c_encoding());
    if (schedule.day_of_month_restricted && schedule.day_of_week_restricted)
        return by_month_day || by_week_day;
    return by_month_day && by_week_day;
}

// The first civil time at or after `from` whose fields all match; none past the last year.
std::optional<LocalSeconds> next_civil(const Schedule& schedule, LocalSeconds from) {
    LocalSeconds t = from;
    // Tests the fields from the year down to the second. A miss jumps to the start of the next
    // unit and begins again, since the jump may have changed the larger fields. For 09:30:00
    // daily, a search from 09:45:10 steps through the minutes to 10:00 and the hours to midnight,
    // then stops at 09:30:00 the next day.
    for (;;) {
        const auto day = date::floor<days>(t);
        const date::year_month_day ymd(day);
        const int year = static_cast<int>(ymd.year());
        if (year > kLastYear)
            return std::nullopt;
        if (year < kFirstYear || !schedule.years.test(static_cast<std::size_t>(year - kFirstYear))) {
            t = LocalSeconds(date::local_days(date::year(year + 1) / 1 / 1));
            continue;
        }
        if (!schedule.months.test(static_cast<unsigned>(ymd.month()))) {
            // Adding the month to day 1 always gives a real date, and December moves on to
            // January.
            const auto first = date::year_month_day(ymd.year() / ymd.month() / 1) + date::months(1);
            t = LocalSeconds(date::local_days(first));
            continue;
        }
        if (!day_matches(schedule, ymd)) {
            t = LocalSeconds(day + days(1));
            continue;
        }
        const date::hh_mm_ss<seconds> clock(t - day);
        if (!schedule.hours.test(static_cast<std::size_t>(clock.hours().count()))) {
            // At 23 this gives midnight of the next day, so the date has to be tested again.
            t = LocalSeconds(day) + clock.hours() + hours(1);
            continue;
        }
        if (!schedule.minutes.test(static_cast<std::size_t>(clock.minutes().count()))) {
            t = LocalSeconds(day) + clock.hours() + clock.minutes() + minutes(1);
            continue;
        }
        if (!schedule.seconds.test(static_cast<std::size_t>(clock.seconds().count()))) {
            t += seconds(1);
            continue;
        }
        return t;
    }
}

Instant at_offset(LocalSeconds local, seconds offset) {
    // UTC is local time minus the offset: 09:00 at +02:00 is 07:00.
    return Instant(date::sys_seconds(local.time_since_epoch() - offset));
}

// A skipped civil time maps to the clock change; a repeated one to its first pass, or, for a schedule that
// steps through both passes, to its second when the first is not after `after`.
Instant to_instant(const Schedule& schedule, const date::time_zone& zone, LocalSeconds local, Instant after) {
    const date::local_info info = zone.get_info(local);
    switch (info.result) {
    case date::local_info::nonexistent:
        // The moment the new offset takes effect: if clocks jump from 02:00 to 03:00, a time of
        // 02:30 becomes the instant that reads 03:00.
        return Instant(info.second.begin);
    case date::local_info::ambiguous: {
        const Instant first = at_offset(local, info.first.offset);
        // A schedule with fixed times gets the first pass even if it has gone by; the caller then
        // sees that it is not after `after` and searches on, so the second pass does not run it
        // again.
        if (first > after || !schedule.minute_or_hour_wildcard)
            return first;
        return at_offset(local, info.second.offset);
    }
    case date::local_info::unique:
    default:
        return at_offset(local, info.first.offset);
    }
}

// The first time strictly after `after` found by walking civil time on from the local time of `after`.
std::optional<Instant> next_on_the_local_clock(const Schedule& schedule, const date::time_zone& zone,
                                               Instant after) {
    // Dropping the fraction and adding a second keeps the result strictly later: from 10:00:00.5
    // the search starts at 10:00:01.
    LocalSeconds candidate = zone.to_local(date::floor<seconds>(after)) + seconds(1);
    for (;;) {
        auto civil = next_civil(schedule, candidate);
        if (!civil)
            return std::nullopt;
        Instant instant = to_instant(schedule, zone, *civil, after);
        if (instant > after)
            return instant;
        // Reached when the match maps to an instant that has gone by, such as the first pass of a
        // repeated time. Each round moves on by at least a second, so the search ends at the last
        // year at the latest.
        candidate = *civil + seconds(1);
    }
}

// The first time of the second pass when the clock next turns back after `after`: the local clock reads
// earlier times there than it did at `after`, so the walk above does not reach them.
std::optional<Instant> next_in_second_pass(const Schedule& schedule, const date::time_zone& zone,
                                           Instant after) {
    // The period of constant offset that holds `after`; its end is the next change of the zone's
    // rules.
    const date::sys_info now = zone.get_info(date::floor<seconds>(after));
    if (now.end >= date::sys_days(date::year(kLastYear + 1) / 1 / 1))
        return std::nullopt;
    const date::sys_info next = zone.get_info(now.end);
    // Local times repeat only when the offset gets smaller.
    if (next.offset >= now.offset)
        return std::nullopt;
    // The repeated stretch runs from the new reading at the change up to, but not including, the
    // old one. A change at 01:00 UTC from +02:00 to +01:00 repeats 02:00 to 03:00.
    const LocalSeconds from((now.end + next.offset).time_since_epoch());
    const LocalSeconds until((now.end + now.offset).time_since_epoch());
    auto civil = next_civil(schedule, from);
    if (!civil || *civil >= until)
        return std::nullopt;
    // Converted with the offset after the change, so 02:30 in that example is 01:30 UTC, the
    // second pass.
    return at_offset(*civil, next.offset);
}

} // namespace

std::optional<Instant> next_after(const Schedule& schedule, const date::time_zone& zone, Instant after) {
    // Beyond the years a schedule can name, or outside what the zone database covers, there is no time.
    if (after >= Instant(date::sys_days(date::year(kLastYear + 1) / 1 / 1)))
        return std::nullopt;
    auto next = next_on_the_local_clock(schedule, zone, after);
    if (!schedule.minute_or_hour_wildcard)
        return next;
    // A time before the clock next changes comes before any of the second pass.
    if (next && zone.get_info(date::floor<seconds>(after)).end >= *next)
        return next;
    auto second_pass = next_in_second_pass(schedule, zone, after);
    // The earlier one wins. In the example above, a half-hourly schedule asked at 02:45 in the
    // first pass finds 03:00 (02:00 UTC) by walking on, but the second pass offers 02:00 (01:00
    // UTC), which comes first.
    if (second_pass && (!next || *second_pass < *next))
        return second_pass;
    return next;
}

} // namespace automations::cron
