/*
 * Feeds PageReloads made-up time points and compares its answers, so a window of a minute is
 * tested without waiting. Each case starts with a fresh object, because the answer depends on the
 * reloads granted before.
 */
#include "platform/page_reloads.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(PageReloads, GrantsThreeAMinute) {
    struct Case {
        const char* name;
        std::vector<PageReloads::Clock::duration> ends; // when the page's process ended, from the start
        std::vector<bool> granted;
    };
    // In the case with refusals, 0, 1 and 2 s fill the window, so 30 and 40 s are refused. At 60 s
    // the grant of 0 s is a full minute old and no longer counts, likewise at 61 and 62 s; at 63 s
    // the three new grants fill the window again.
    const std::vector<Case> cases = {
        {"three at once", {0s, 1s, 2s}, {true, true, true}},
        {"a fourth within the minute", {0s, 1s, 2s, 59s}, {true, true, true, false}},
        {"the first reload leaves the window", {0s, 1s, 2s, 60s}, {true, true, true, true}},
        {"refusals count nothing",
         {0s, 1s, 2s, 30s, 40s, 60s, 61s, 62s, 63s},
         {true, true, true, false, false, true, true, true, false}},
        {"spread out, never refused", {0s, 30s, 60s, 90s, 120s, 150s}, {true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        PageReloads reloads;
        const PageReloads::Clock::time_point start{};
        std::vector<bool> granted;
        for (auto end : c.ends)
            granted.push_back(reloads.allow(start + end));
        EXPECT_EQ(granted, c.granted) << c.name;
    }
}

TEST(PageReloads, KeepsItsConstants) {
    EXPECT_EQ(PageReloads::kMaxReloads, 3U);
    EXPECT_EQ(PageReloads::kWindow, 60s);
}

} // namespace
} // namespace platform
