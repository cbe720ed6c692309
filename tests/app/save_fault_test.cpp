// A process killed at any moment while it saves a document leaves the previous or the new document, never a
// broken one.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "app/persistence.h"
#include "app_test_support.h"
#include "core/process.h"

namespace {

using namespace std::chrono_literals;

TEST(SaveFault, KilledSaverNeverLeavesABrokenDocument) {
    app_test::TempDir dir;
    const auto home = dir.path() / ".brisal-desktop";
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 40'000);
    // The trace prints the seed with a failure, so the same sequence of kill delays can be drawn
    // again.
    SCOPED_TRACE("seed " + std::to_string(seed));

    long last_round = -1;
    for (int kill = 0; kill < 40; ++kill) {
        ASSERT_NO_FATAL_FAILURE(app_test::kill_while_writing(BRISAL_SAVE_LOOP_PROGRAM, home,
                                                             std::chrono::microseconds(delay_us(random))));

        // The home is kept between kills, so each saver overwrites what an earlier one left. Every
        // saver counts from round 0 again, which is why rounds are not compared across kills.
        auto loaded = persistence::load_state(home, "conversations");
        ASSERT_TRUE(loaded) << "after kill " << kill << ": " << loaded.error();
        const long round = (*loaded)["round"].get<long>();
        // For round 30 the length is 1000 + 237570 % 200000 = 38570.
        EXPECT_EQ((*loaded)["payload"].get<std::string>().size(),
                  static_cast<std::size_t>(1000 + (round * 7919) % 200'000));
        last_round = round;
    }
    EXPECT_GE(last_round, 0);
}

} // namespace
