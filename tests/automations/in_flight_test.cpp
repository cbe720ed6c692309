#include <gtest/gtest.h>

#include <thread>

#include "app/app_test_support.h"
#include "automations/in_flight.h"

namespace {

using namespace std::chrono_literals;
using automations::InFlight;

std::string error_text(const core::Result<std::shared_ptr<automations::RunGuard>>& claimed) {
    return claimed ? "" : claimed.error();
}

TEST(InFlight, ClaimsAtMostTwoRunsOnePerAutomation) {
    auto registry = InFlight::create();
    auto a = registry->claim("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(error_text(registry->claim("a")), automations::kAlreadyRunning);
    auto b = registry->claim("b");
    ASSERT_TRUE(b);
    EXPECT_EQ(error_text(registry->claim("c")), automations::kTwoRunning);
    EXPECT_EQ(error_text(registry->claim("a")), automations::kTwoRunning);
    EXPECT_TRUE(registry->has_active_runs());
    a->reset();
    EXPECT_TRUE(registry->claim("c"));
    b->reset();
    EXPECT_FALSE(registry->has_active_runs());
}

TEST(InFlight, CapturesTheEventsOfABoundTurnOnly) {
    auto registry = InFlight::create();
    auto run = registry->claim("a").value();
    registry->capture_event("t-1", "text", "lost", std::nullopt); // turn id not stored yet
    registry->set_turn_id("a", "t-1");
    registry->capture_event("t-2", "text", "other turn", std::nullopt);
    registry->capture_event("t-1", "session", std::nullopt, "s-1");
    registry->capture_event("t-1", "text", "Hel", std::nullopt);
    registry->capture_event("t-1", "thinking", "hmm", std::nullopt);
    registry->capture_event("t-1", "text", "lo", std::nullopt);
    registry->capture_event("t-1", "error", "first", std::nullopt);
    registry->capture_event("t-1", "error", "second", std::nullopt);
    auto output = run->output().take();
    EXPECT_EQ(output.text, "Hello");
    EXPECT_EQ(output.session_id, "s-1");
    EXPECT_EQ(output.error, "second");
    EXPECT_FALSE(output.ok);

    registry->capture_event("t-1", "error", "x", std::nullopt);
    registry->capture_event("t-1", "error", std::nullopt, std::nullopt);
    registry->capture_event("t-1", "session", std::nullopt, std::nullopt);
    output = run->output().take();
    EXPECT_EQ(output.error, std::nullopt);
    EXPECT_EQ(output.session_id, std::nullopt);
}

TEST(InFlight, TheCaptureAllowanceIsMeasuredInBytesAndSpentInCharacters) {
    auto registry = InFlight::create();
    auto run = registry->claim("a").value();
    registry->set_turn_id("a", "t");
    registry->capture_event("t", "text", std::string(automations::kCaptureAllowance - 1, 'x'), std::nullopt);
    registry->capture_event("t", "text", "\u00e9\u00e9", std::nullopt); // one two-byte character fits
    registry->capture_event("t", "text", "more", std::nullopt);
    auto output = run->output().take();
    EXPECT_EQ(output.text.size(), automations::kCaptureAllowance + 1);
    EXPECT_TRUE(output.text.ends_with("x\u00e9"));
}

TEST(InFlight, StopWaitsForTheLastGuardAndGivesUpAfterItsLimit) {
    core::Runtime runtime{core::Runtime::Options{.task_threads = 2, .blocking_threads = 1}};
    auto registry = InFlight::create(300ms);
    EXPECT_TRUE(app_test::run_task(runtime, registry->stop("none")));
    EXPECT_TRUE(app_test::run_task(runtime, registry->stop_all()));

    auto run = registry->claim("a").value();
    auto second_holder = run;
    std::thread releaser([&] {
        while (!run->stop_signal().is_set())
            std::this_thread::sleep_for(1ms);
        run.reset();
        std::this_thread::sleep_for(50ms);
        second_holder.reset(); // the turn's task lets go last
    });
    EXPECT_TRUE(app_test::run_task(runtime, registry->stop_all()));
    releaser.join();
    EXPECT_FALSE(registry->has_active_runs());

    auto stuck = registry->claim("b").value();
    auto stopped = app_test::run_task(runtime, registry->stop("b"));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), automations::kNotStopped);
    EXPECT_TRUE(stuck->stop_signal().is_set()); // the request stays
}

} // namespace
