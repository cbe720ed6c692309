// A process killed at any moment while it writes the automation store leaves files that load.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "app/app_test_support.h"
#include "automations/automation_store.h"
#include "core/process.h"

namespace {

TEST(AutomationStoreKill, AKilledWriterNeverLeavesAStoreThatFailsToLoad) {
    app_test::TempDir dir;
    const auto home = dir.path() / ".brisal-desktop";
    automations::AutomationStore store(
        {.app_home = [home]() -> core::Result<std::filesystem::path> { return home; }});
    // The seed is shown with a failure, so the same delays can be used again.
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 30'000);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int kill = 0; kill < 40; ++kill) {
        // A fatal assertion inside the helper returns only from the helper; this wrapper ends the
        // test as well.
        ASSERT_NO_FATAL_FAILURE(app_test::kill_while_writing(BRISAL_STORE_LOOP_PROGRAM, home,
                                                             std::chrono::microseconds(delay_us(random))));

        auto defs = store.definitions();
        ASSERT_TRUE(defs) << "after kill " << kill << ": " << defs.error();
        ASSERT_FALSE(defs->empty());
        // The writer gives all definitions of one round the same prompt length, for example 1000 +
        // 7 * 100 = 1700 in round 7. Different lengths in one file would mean that two rounds were
        // mixed.
        const std::size_t prompt_size = defs->front().prompt.size();
        for (const auto& def : *defs)
            EXPECT_EQ(def.prompt.size(), prompt_size);
        auto run = store.load_run("6f1c2b7e-8a4d-4c3e-9b1a-2d3e4f5a6b7c");
        ASSERT_TRUE(run) << "after kill " << kill << ": " << run.error();
    }
}

} // namespace
