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
    SCOPED_TRACE("seed " + std::to_string(seed));

    long last_round = -1;
    for (int kill = 0; kill < 40; ++kill) {
        auto child = core::Child::spawn(
            {.program = BRISAL_SAVE_LOOP_PROGRAM, .args = {home.string()}, .stdout_mode = core::Stdio::Pipe});
        ASSERT_TRUE(child) << child.error();
        core::UniqueFd out = child->take_stdout();
        ASSERT_TRUE(app_test::read_ready(out.get()));
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        child->kill();
        auto status = child->wait();
        ASSERT_TRUE(status);
        ASSERT_EQ(status->signal(), SIGKILL);

        auto loaded = persistence::load_state(home, "conversations");
        ASSERT_TRUE(loaded) << "after kill " << kill << ": " << loaded.error();
        const long round = (*loaded)["round"].get<long>();
        EXPECT_EQ((*loaded)["payload"].get<std::string>().size(),
                  static_cast<std::size_t>(1000 + (round * 7919) % 200'000));
        last_round = round;
    }
    EXPECT_GE(last_round, 0);
}

} // namespace
