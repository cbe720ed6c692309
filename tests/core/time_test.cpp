/*
 * Checks the conversions of core::time between nanosecond instants, RFC 3339 text and Unix
 * milliseconds, and the lookup of the local time zone. The parsing and formatting tests walk
 * tables of cases, many of them one base second, kBase, plus an offset in nanoseconds. The zone
 * test changes TZ, which belongs to the whole process, so its fixture saves the value beforehand
 * and puts it back afterwards.
 */
#include "core/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <date/tz.h>

namespace {

using namespace core::time;
using std::chrono::nanoseconds;

constexpr std::int64_t kBase = 1767323045; // 2026-01-02T03:04:05Z

TEST(Time, strict_rfc3339_parsing) {
    const struct {
        const char* text;
        // nullopt marks text that the parser must refuse.
        std::optional<std::int64_t> unix_nanos;
    } cases[] = {
        {"2026-01-02T03:04:05Z", kBase * 1'000'000'000},
        {"2026-01-02t03:04:05z", kBase * 1'000'000'000},
        {"2026-01-02T03:04:05.5Z", kBase * 1'000'000'000 + 500'000'000},
        {"2026-01-02T03:04:05.123456789Z", kBase * 1'000'000'000 + 123'456'789},
        {"2026-01-02T03:04:05.1234567891Z",
         kBase * 1'000'000'000 + 123'456'789}, // beyond nanoseconds dropped
        {"2026-01-02T05:04:05+02:00", kBase * 1'000'000'000},
        {"2026-01-01T22:34:05-04:30", kBase * 1'000'000'000},
        {"2026-01-02T03:04:05-00:00", kBase * 1'000'000'000},
        {"2024-02-29T00:00:00Z", 1709164800LL * 1'000'000'000},
        {"1970-01-01T00:00:00Z", 0},
        {"2026-01-02", std::nullopt},
        {"2026-01-02T03:04Z", std::nullopt},
        {"2026-01-02 03:04:05Z", std::nullopt},
        {"2026-01-02T03:04:05", std::nullopt},
        {"2026-01-02T03:04:05.Z", std::nullopt},
        {"2026-01-02T03:04:60Z", std::nullopt},
        {"2026-01-02T24:00:00Z", std::nullopt},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-04-31T00:00:00Z", std::nullopt},
        {"2026-01-02T03:04:05+24:00", std::nullopt},
        {"2026-01-02T03:04:05+0200", std::nullopt},
        {"2026-01-02T03:04:05+02:00 ", std::nullopt},
        {" 2026-01-02T03:04:05Z", std::nullopt},
        {"+2026-01-02T03:04:05Z", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt}, // outside the nanosecond range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_rfc3339(c.text);
        // A mismatch ends the test here, before the optional is read; the trace names the text
        // that failed.
        ASSERT_EQ(parsed.has_value(), c.unix_nanos.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->time_since_epoch().count(), *c.unix_nanos);
        }
    }
}

TEST(Time, rfc3339_formatting) {
    // Builds an instant that many nanoseconds after kBase.
    const auto at = [](std::int64_t nanos) { return Instant{nanoseconds{kBase * 1'000'000'000 + nanos}}; };
    const struct {
        std::int64_t nanos;
        const char* millis_z;
        const char* offset_auto;
    } cases[] = {
        {0, "2026-01-02T03:04:05.000Z", "2026-01-02T03:04:05+00:00"},
        {120'000'000, "2026-01-02T03:04:05.120Z", "2026-01-02T03:04:05.120+00:00"},
        {123'456'000, "2026-01-02T03:04:05.123Z", "2026-01-02T03:04:05.123456+00:00"},
        {1, "2026-01-02T03:04:05.000Z", "2026-01-02T03:04:05.000000001+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339(at(c.nanos), Rfc3339Form::UtcMillisZ), c.millis_z);
        EXPECT_EQ(format_rfc3339(at(c.nanos), Rfc3339Form::UtcOffsetAuto), c.offset_auto);
        // Only the offset form is parsed back, because the millisecond form loses digits:
        // 123'456'000 ns prints as ".123Z" there but as ".123456+00:00" here.
        EXPECT_EQ(parse_rfc3339(c.offset_auto), at(c.nanos));
    }
    // Before 1970 the fraction still counts forward from the whole second, so -1 ms is .999 of the
    // second before the epoch. The call without a form also pins the default, milliseconds with
    // "Z".
    EXPECT_EQ(format_rfc3339(from_unix_millis(-1)), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(format_rfc3339(from_unix_millis(kBase * 1000 + 7)), "2026-01-02T03:04:05.007Z");
    EXPECT_EQ(to_unix_millis(from_unix_millis(42)), 42);
}

class LocalZone : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ"))
            m_saved = tz;
    }
    void TearDown() override {
        if (m_saved)
            setenv("TZ", m_saved->c_str(), 1);
        else
            unsetenv("TZ");
    }
    // Empty when TZ was unset, which differs from a TZ set to the empty string: the first is
    // restored with unsetenv, the second with setenv.
    std::optional<std::string> m_saved;
};

TEST_F(LocalZone, tz_variable_names_the_zone_and_unknown_names_fall_back) {
    setenv("TZ", "America/New_York", 1);
    EXPECT_EQ(local_time_zone_name(), "America/New_York");
    // The leading colon is not part of the zone name.
    setenv("TZ", ":Europe/Berlin", 1);
    EXPECT_EQ(local_time_zone_name(), "Europe/Berlin");

    // The expected fallback comes from the machine running the test, and stays "UTC" when the date
    // library cannot tell its zone.
    std::string system_zone = "UTC";
    try {
        system_zone = std::string(date::current_zone()->name());
    } catch (...) {
    }
    for (const char* tz : {"No/Such_Zone", ""}) {
        setenv("TZ", tz, 1);
        EXPECT_EQ(local_time_zone_name(), system_zone);
        EXPECT_NE(local_time_zone(), nullptr);
    }
}

} // namespace
