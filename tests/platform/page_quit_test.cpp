/*
 * Drives PageQuit without a page and without waiting. The Harness keeps the callbacks that
 * PageQuit hands to ask_page and after, and the tests fire them in a chosen order. What reaches
 * the end step is recorded, so a test can tell both how often the quit ended and with which
 * status.
 */
#include "platform/page_quit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

// The page's answer and the time-out as the test fires them, and the ends they caused.
struct Harness {
    // Kept instead of run, so that a test can also fire a callback after the end has come.
    std::vector<std::function<void()>> answers;
    std::vector<std::function<void()>> timers;
    std::vector<std::chrono::milliseconds> waits;
    std::vector<int> ends;
    // The steps capture this, so a Harness must stay where it was built. The member comes last
    // because the vectors must exist before it and outlive it.
    PageQuit quit{PageQuit::Steps{
        .ask_page = [this](std::function<void()> answered) { answers.push_back(std::move(answered)); },
        .after =
            [this](std::chrono::milliseconds wait, std::function<void()> expired) {
                waits.push_back(wait);
                timers.push_back(std::move(expired));
            },
        .end = [this](int status) { ends.push_back(status); },
    }};
};

TEST(PageQuit, EndsOnceWhenThePageAnswersOrTheTimeIsUp) {
    struct Case {
        std::string name;
        std::string order; // 'a' the page answers, 't' the time is up, 'r' another request (status 1)
        // Running totals, not the ends of the single step: "at" gives {1, 1} because the time-out
        // after the answer adds no second end.
        std::vector<int> ends_after_each;
    };
    const std::vector<Case> cases = {
        {"the page answers", "a", {1}},
        {"the page never answers", "t", {1}},
        {"the answer, then the time", "at", {1, 1}},
        {"the time, then a late answer", "ta", {1, 1}},
        {"a second request while waiting", "rra", {0, 0, 1}},
    };
    for (const Case& c : cases) {
        Harness h;
        h.quit.request(0);
        EXPECT_TRUE(h.ends.empty()) << c.name << ": ended before the page was waited for";
        // These two stop the test, since front() below is undefined on an empty vector.
        ASSERT_EQ(h.answers.size(), 1U) << c.name;
        ASSERT_EQ(h.timers.size(), 1U) << c.name;
        std::vector<int> ends;
        for (char step : c.order) {
            if (step == 'a')
                h.answers.front()();
            else if (step == 't')
                h.timers.front()();
            else
                h.quit.request(1);
            ends.push_back(static_cast<int>(h.ends.size()));
        }
        EXPECT_EQ(ends, c.ends_after_each) << c.name;
        // In "rra" the later requests carry status 1, yet the single end must carry the 0 of the
        // first.
        EXPECT_EQ(h.ends, std::vector<int>{0}) << c.name << ": the first request's status";
        EXPECT_EQ(h.answers.size(), 1U) << c.name << ": the page asked again";
    }
}

TEST(PageQuit, APageThatCannotBeAskedEndsAtOnce) {
    std::vector<int> ends;
    // The answer comes from inside ask_page, before request returns. The after step drops its
    // callback, so the end can't come from a time-out.
    PageQuit quit{PageQuit::Steps{
        .ask_page = [](std::function<void()> answered) { answered(); },
        .after = [](std::chrono::milliseconds, std::function<void()>) {},
        .end = [&ends](int status) { ends.push_back(status); },
    }};
    quit.request(0);
    EXPECT_EQ(ends, std::vector<int>{0});
}

TEST(PageQuit, WaitsTwoSecondsAtMost) {
    Harness h;
    h.quit.request(0);
    EXPECT_EQ(h.waits, std::vector<std::chrono::milliseconds>{2000ms});
    EXPECT_EQ(PageQuit::kPageWait, 2000ms);
}

} // namespace
} // namespace platform
