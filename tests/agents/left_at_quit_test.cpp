/*
 * Checks the file that carries unfinished work from one quit to the next start: storing writes it
 * or removes it, and taking returns its content and deletes it.
 */
#include "agents/left_at_quit.h"

#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/app_test_support.h"

namespace {

using core::json::OrderedJson;

// Written private where there is something to hand over, removed where there is nothing; taken once.
TEST(LeftAtQuit, IsWrittenPrivatelyAndTakenOnce) {
    app_test::TempDir home;
    const auto path = agents::left_at_quit_path(home.path());
    EXPECT_EQ(path, home.path() / "state" / "left-at-quit.json");
    // With nothing stored, taking gives null and not an error.
    EXPECT_TRUE(agents::take_left_at_quit(home.path()).is_null());

    OrderedJson left = {{"turns", OrderedJson::array()}, {"queued", OrderedJson::array({{{"id", "q1"}}})}};
    ASSERT_TRUE(agents::store_left_at_quit(home.path(), left));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The stored value keeps insertion order and has another JSON type, so it goes through text to
    // become comparable with what is taken.
    EXPECT_EQ(agents::take_left_at_quit(home.path()), core::json::Json::parse(core::json::dump(left)));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(agents::take_left_at_quit(home.path()).is_null());

    ASSERT_TRUE(agents::store_left_at_quit(home.path(), left));
    // Two empty lists count as nothing to hand over, so the file from the previous store must go.
    ASSERT_TRUE(agents::store_left_at_quit(
        home.path(), {{"turns", OrderedJson::array()}, {"queued", OrderedJson::array()}}));
    EXPECT_FALSE(std::filesystem::exists(path));

    // A file that cannot be read is dropped.
    app_test::write_file(path, "{broken");
    EXPECT_TRUE(agents::take_left_at_quit(home.path()).is_null());
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
