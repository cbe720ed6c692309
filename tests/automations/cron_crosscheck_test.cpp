// The cron parser's next runs against an npm cron library run with Node, on the same expressions, zones and
// starting points. Where a clock change lies between the start and the next run the two may differ by design
// (a skipped time runs at the change here, and a repeated one by the rule of cron.h), so those are left to
// the zone tables of cron_test.cpp.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <date/tz.h>

#include "app/app_test_support.h"
#include "automations/automation_rules.h"
#include "core/json.h"

namespace {

namespace fs = std::filesystem;

struct Case {
    std::string expression; // as stored: five fields
    std::string zone;
    core::time::Instant after;
};

std::string run_library(const fs::path& input) {
    const std::string command = "node " BRISAL_CRON_CROSSCHECK_DIR "/next_runs.mjs '" + input.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

TEST(CronCrossCheck, NextRunsMatchAnNpmCronLibrary) {
    if (!fs::exists(BRISAL_CRON_CROSSCHECK_DIR "/node_modules/cron-parser"))
        GTEST_SKIP() << "run scripts/bootstrap to install the npm cron library";
    const std::vector<std::string> expressions = {
        "*/15 * * * *",     "0 * * * *",         "0 */6 * * *",      "0 9 * * *",
        "30 2 * * *",       "5,35 8-17 * * 1-5", "0 0 1 * *",        "0 12 * * SUN",
        "15 10 1,15 * MON", "0 0 29 2 *",        "*/7 */5 * * *",    "0 22 * JAN-MAR,NOV *",
        "45 23 31 * *",     "0 6 ? * sat",       "10-50/20 4 * * 7",
    };
    const std::vector<std::string> zones = {
        "UTC", "Etc/GMT-2", "Europe/Berlin", "America/New_York", "Asia/Kathmandu", "Australia/Lord_Howe"};
    std::mt19937 random(20261213);
    std::uniform_int_distribution<std::int64_t> seconds(0, 3LL * 365 * 86400);
    const auto base = core::time::parse_rfc3339("2025-01-01T00:00:00Z").value();
    std::vector<Case> cases;
    core::json::Json input = core::json::Json::array();
    for (const auto& expression : expressions) {
        for (const auto& zone : zones) {
            for (int i = 0; i < 8; ++i) {
                const auto after = base + std::chrono::seconds(seconds(random));
                cases.push_back({expression, zone, after});
                input.push_back(
                    {{"expression", "0 " + expression},
                     {"zone", zone},
                     {"after", core::time::format_rfc3339(after, core::time::Rfc3339Form::UtcOffsetAuto)}});
            }
        }
    }
    app_test::TempDir dir;
    app_test::write_file(dir.path() / "cases.json", core::json::dump(input));
    auto theirs = core::json::parse(run_library(dir.path() / "cases.json"));
    ASSERT_TRUE(theirs && theirs->is_array() && theirs->size() == cases.size());

    std::size_t compared = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const date::time_zone* zone = date::locate_zone(c.zone);
        auto schedule = automations::automation_store::schedule(c.expression).value();
        auto ours = automations::cron::next_after(schedule, *zone, c.after);
        const auto& their = (*theirs)[i];
        ASSERT_TRUE(ours && their.is_string()) << c.expression;
        const auto their_time = core::time::parse_rfc3339(their.get<std::string>()).value();
        auto info = [zone](core::time::Instant t) {
            return zone->get_info(date::floor<std::chrono::seconds>(t));
        };
        if (*ours != their_time && info(c.after).begin != info(std::max(*ours, their_time)).begin)
            continue; // a clock change in between
        ++compared;
        EXPECT_EQ(automations::format_utc(*ours), automations::format_utc(their_time))
            << c.expression << " in " << c.zone << " after " << automations::format_utc(c.after);
    }
    EXPECT_GT(compared, cases.size() * 3 / 4);
}

} // namespace
