/*
 * Checks which strings parse_version accepts and how compare_versions orders the parsed values,
 * following semantic versioning. A parsed result has to be tested before it is dereferenced and
 * compared.
 */
#include "platform/updater_version.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::updater::compare_versions;
using platform::updater::parse_version;

TEST(UpdaterVersion, ReadsOnlyReleaseVersions) {
    // 18446744073709551615 is the largest unsigned 64-bit value. "0z" may start with a zero
    // because it is not purely numeric.
    const std::vector<const char*> valid = {
        "0.1.24",      "1.0.0-alpha.1", "1.0.0+build.5", "1.0.0-rc.1+sha.0a1", "18446744073709551615.0.0",
        "1.0.0-x-y.0z"};
    for (const char* text : valid)
        EXPECT_TRUE(parse_version(text)) << text;
    // The long number is one past the 64-bit limit and must be refused, not wrapped to 0.
    const std::vector<const char*> invalid = {
        "",       "0.1",    "0.1.24.1", "v0.1.24",    " 0.1.24", "0.1.24 ",   "01.1.2",
        "1.02.3", "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+",  "1.0.0-a_b", "18446744073709551616.0.0",
        "1..0",   "a.b.c"};
    for (const char* text : invalid)
        EXPECT_FALSE(parse_version(text)) << text;
}

TEST(UpdaterVersion, OrdersByPrecedence) {
    // Each is lower than the next.
    const std::vector<const char*> ascending = {
        "0.1.3",        "0.1.24",        "0.1.25",           "0.2.0",
        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
        "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
        "1.0.1",        "10.0.0"};
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        const auto lower = parse_version(ascending[i]);
        const auto higher = parse_version(ascending[i + 1]);
        // Stops here on a failed parse, since the next lines dereference both values.
        ASSERT_TRUE(lower && higher) << ascending[i] << " " << ascending[i + 1];
        EXPECT_TRUE(compare_versions(*lower, *higher) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(compare_versions(*higher, *lower) > 0) << ascending[i + 1] << " > " << ascending[i];
    }
    // Build metadata after the plus sign takes no part in precedence.
    EXPECT_TRUE(compare_versions(*parse_version("0.1.24+a"), *parse_version("0.1.24+b")) == 0);
    EXPECT_TRUE(compare_versions(*parse_version("0.1.24"), *parse_version("0.1.24")) == 0);
}

} // namespace
