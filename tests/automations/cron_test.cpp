#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <date/tz.h>

#include "automation_fixture.h"
#include "automations/cron.h"
#include "core/time.h"

namespace {

using automations::cron::Instant;
using automations_test::at;
using automations_test::error_of;

std::string utc(std::optional<Instant> instant) {
    if (!instant)
        return "none";
    return core::time::format_rfc3339(*instant, core::time::Rfc3339Form::UtcOffsetAuto);
}

struct GrammarCase {
    std::string_view expression;
    std::string_view error; // empty: accepted
};

TEST(CronGrammar, AcceptsTheGrammarAndDescribesEachFault) {
    const std::vector<GrammarCase> cases = {
        {"0 */15 * * * *", ""},
        {"0 0 */6 * * *", ""},
        {"0 0 9 * * *", ""},
        {"0 0 9 ? * MON-FRI", ""},
        {"0 0,30 8-18/2 1,15 jan-Jun,DEC sun,7", ""},
        {"0 5/10 * * * *", ""},
        {"0 0 0 29 2 * 2028", ""},
        {"\t0  1   2 3 4 5  ", ""},
        {"0 * * * *",
         "expected 6 or 7 fields (second minute hour day-of-month month day-of-week [year]), found 5"},
        {"0 * * * * * * *",
         "expected 6 or 7 fields (second minute hour day-of-month month day-of-week [year]), found 8"},
        {"", "expected 6 or 7 fields (second minute hour day-of-month month day-of-week [year]), found 0"},
        {"0 61 * * * *", "minute value 61 is out of range 0-59"},
        {"0 007 * * * *", ""},
        {"0 * 24 * * *", "hour value 24 is out of range 0-23"},
        {"0 * * 0 * *", "day-of-month value 0 is out of range 1-31"},
        {"0 * * * 13 *", "month value 13 is out of range 1-12"},
        {"0 * * * * 8", "day-of-week value 8 is out of range 0-7"},
        {"0 * * * * * 2100", "year value 2100 is out of range 1970-2099"},
        {"0 */0 * * * *", "minute step 0 is out of range 1-60"},
        {"0 10-5 * * * *", "range 10-5 is reversed in the minute field"},
        {"0 1,,2 * * * *", "empty element in the minute field"},
        {"0 ? * * * *", "\"?\" is not allowed in the minute field"},
        {"0 * * L * *", "invalid value in the day-of-month field"},
        {"0 * * * * 1#2", "invalid value in the day-of-week field"},
        {"0 * * * FOO *", "invalid value in the month field"},
        {"0 * * * * MON-", "missing value in the day-of-week field"},
        {"0 */ * * * *", "missing step in the minute field"},
        {"0 99999999999999999999 * * * *", "minute value 99999999999999999999 is out of range 0-59"},
    };
    for (const auto& c : cases) {
        auto parsed = automations::cron::parse(c.expression);
        if (c.error.empty())
            EXPECT_TRUE(parsed) << c.expression << ": " << parsed.error();
        else
            EXPECT_EQ(error_of(parsed), c.error) << c.expression;
    }
}

TEST(CronGrammar, WeekdaySevenIsSundayAndDayFieldsCombineByTheirRestriction) {
    auto sunday = automations::cron::parse("0 0 0 * * 7").value();
    EXPECT_TRUE(sunday.days_of_week.test(0));
    EXPECT_EQ(sunday.days_of_week.count(), 1u);
    auto both = automations::cron::parse("0 0 0 1 * MON").value();
    EXPECT_TRUE(both.day_of_month_restricted && both.day_of_week_restricted);
    auto stepped = automations::cron::parse("0 0 0 1 * */2").value();
    EXPECT_FALSE(stepped.day_of_week_restricted);
}

struct NextCase {
    std::string_view zone;
    std::string_view expression;
    std::string_view after;
    std::string_view expected;
};

// Times of the interface's presets and others, in zones with whole, half and quarter hour offsets, and across
// both clock changes: a skipped local time runs at the change; where the clock turns back, a schedule with
// "*" in its minute or hour field keeps its step through both passes, a fixed local time runs once, at the
// first.
TEST(CronNextRun, FollowsTheLocalTimeZoneAcrossClockChanges) {
    const std::vector<NextCase> cases = {
        {"UTC", "0 */15 * * * *", "2026-01-01T10:07:00Z", "2026-01-01T10:15:00+00:00"},
        {"UTC", "0 */15 * * * *", "2026-01-01T10:15:00Z", "2026-01-01T10:30:00+00:00"},
        {"UTC", "0 0 * * * *", "2026-01-01T10:00:00.5Z", "2026-01-01T11:00:00+00:00"},
        {"UTC", "0 0 */6 * * *", "2026-01-01T18:00:00Z", "2026-01-02T00:00:00+00:00"},
        {"Etc/GMT-2", "0 0 9 * * *", "2026-05-01T08:00:00Z", "2026-05-02T07:00:00+00:00"},
        {"America/New_York", "0 0 9 * * *", "2026-01-15T15:00:00Z", "2026-01-16T14:00:00+00:00"},
        {"Asia/Kathmandu", "0 0 9 * * *", "2026-01-15T00:00:00Z", "2026-01-15T03:15:00+00:00"},
        {"Australia/Lord_Howe", "0 0 9 * * *", "2026-01-15T00:00:00Z", "2026-01-15T22:00:00+00:00"},
        {"UTC", "0 0 0 1 * MON", "2026-01-01T12:00:00Z", "2026-01-05T00:00:00+00:00"},
        {"UTC", "0 0 0 29 2 *", "2026-03-01T00:00:00Z", "2028-02-29T00:00:00+00:00"},
        {"UTC", "0 0 0 30 2 *", "2026-03-01T00:00:00Z", "none"},
        {"UTC", "0 0 0 1 1 * 2030", "2031-01-01T00:00:00Z", "none"},
        // Europe/Berlin skips 02:00-03:00 on 2026-03-29 and repeats 02:00-03:00 on 2026-10-25.
        {"Europe/Berlin", "0 30 2 * * *", "2026-03-28T12:00:00Z", "2026-03-29T01:00:00+00:00"},
        {"Europe/Berlin", "0 30 2 * * *", "2026-03-29T01:00:00Z", "2026-03-30T00:30:00+00:00"},
        {"Europe/Berlin", "0 */15 * * * *", "2026-03-29T00:50:00Z", "2026-03-29T01:00:00+00:00"},
        {"Europe/Berlin", "0 */15 * * * *", "2026-03-29T01:00:00Z", "2026-03-29T01:15:00+00:00"},
        {"Europe/Berlin", "0 30 2 * * *", "2026-10-24T12:00:00Z", "2026-10-25T00:30:00+00:00"},
        {"Europe/Berlin", "0 30 2 * * *", "2026-10-25T00:30:00Z", "2026-10-26T01:30:00+00:00"},
        {"Europe/Berlin", "0 */15 * * * *", "2026-10-25T00:45:00Z", "2026-10-25T01:00:00+00:00"},
        {"Europe/Berlin", "0 */15 * * * *", "2026-10-25T01:20:00Z", "2026-10-25T01:30:00+00:00"},
        // America/New_York: 2026-03-08 02:00 -> 03:00, 2026-11-01 02:00 -> 01:00.
        {"America/New_York", "0 30 2 * * *", "2026-03-07T12:00:00Z", "2026-03-08T07:00:00+00:00"},
        {"America/New_York", "0 30 1 * * *", "2026-10-31T12:00:00Z", "2026-11-01T05:30:00+00:00"},
        {"America/New_York", "0 30 1 * * *", "2026-11-01T05:30:00Z", "2026-11-02T06:30:00+00:00"},
        {"America/New_York", "0 30 1 * * *", "2026-11-01T06:10:00Z", "2026-11-02T06:30:00+00:00"},
        {"America/New_York", "0 0,30 1 * * *", "2026-11-01T05:30:00Z", "2026-11-02T06:00:00+00:00"},
        {"America/New_York", "0 */15 * * * *", "2026-11-01T05:30:00Z", "2026-11-01T05:45:00+00:00"},
        {"America/New_York", "0 */15 * * * *", "2026-11-01T05:45:00Z", "2026-11-01T06:00:00+00:00"},
        {"America/New_York", "0 */15 * * * *", "2026-11-01T06:00:00Z", "2026-11-01T06:15:00+00:00"},
        {"America/New_York", "0 */15 * * * *", "2026-11-01T06:45:00Z", "2026-11-01T07:00:00+00:00"},
        {"America/New_York", "0 0 * * * *", "2026-11-01T04:30:00Z", "2026-11-01T05:00:00+00:00"},
        {"America/New_York", "0 0 * * * *", "2026-11-01T05:00:00Z", "2026-11-01T06:00:00+00:00"},
        {"America/New_York", "0 0 * * * *", "2026-11-01T06:00:00Z", "2026-11-01T07:00:00+00:00"},
        {"America/New_York", "0 0 */6 * * *", "2026-11-01T04:30:00Z", "2026-11-01T11:00:00+00:00"},
        // Lord Howe moves by half an hour: 02:00 -> 02:30 on 2026-10-04.
        {"Australia/Lord_Howe", "0 15 2 * * *", "2026-10-03T12:00:00Z", "2026-10-03T15:30:00+00:00"},
        // ... and back by half an hour: 02:00 -> 01:30 on 2026-04-05 (15:00Z).
        {"Australia/Lord_Howe", "0 */15 * * * *", "2026-04-04T14:45:00Z", "2026-04-04T15:00:00+00:00"},
        {"Australia/Lord_Howe", "0 */15 * * * *", "2026-04-04T15:15:00Z", "2026-04-04T15:30:00+00:00"},
    };
    for (const auto& c : cases) {
        const date::time_zone* zone = date::locate_zone(c.zone);
        auto schedule = automations::cron::parse(c.expression).value();
        EXPECT_EQ(utc(automations::cron::next_after(schedule, *zone, at(c.after))), c.expected)
            << c.zone << " " << c.expression << " after " << c.after;
    }
}

TEST(CronNextRun, HasNoTimeBeyondTheLastYear) {
    auto schedule = automations::cron::parse("0 0 0 * * *").value();
    EXPECT_EQ(
        utc(automations::cron::next_after(schedule, *date::locate_zone("UTC"), at("2099-12-31T00:00:00Z"))),
        "none");
}

} // namespace
