/*
 * Checks how window geometry is parsed from JSON by label, stored to disk and loaded again, and
 * how leftover temporary files are cleared. The file tests work in their own mkdtemp folder and
 * remove it at the end.
 */
#include "platform/window_state.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::WindowGeometry;

TEST(WindowState, ReadsTheEntryOfTheLabel) {
    const WindowGeometry placed{.width = 1180, .height = 790, .x = 40, .y = 30, .maximized = true};
    // x, y and the flags keep their defaults, so equality also proves that a lone x was dropped.
    const WindowGeometry unplaced{.width = 900, .height = 600};
    struct Case {
        const char* text;
        std::optional<WindowGeometry> expected;
    };
    // Bad input of every kind listed gives nullopt: a missing label, a zero width, a number held
    // in a string, a width beyond 32 bits, a wrong JSON type, or text that is not JSON.
    const std::vector<Case> cases = {
        {R"({"main":{"width":1180,"height":790,"x":40,"y":30,"maximized":true}})", placed},
        {R"({"main":{"width":900,"height":600,"x":40}})", unplaced}, // half a position is none
        {R"({"other":{"width":900,"height":600},"main":{"width":900,"height":600}})", unplaced},
        {R"({"other":{"width":900,"height":600}})", std::nullopt},
        {R"({"main":{"width":0,"height":600}})", std::nullopt},
        {R"({"main":{"width":"900","height":600}})", std::nullopt},
        {R"({"main":{"width":99999999999,"height":600}})", std::nullopt},
        {R"({"main":[]})", std::nullopt},
        {R"([1])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::parse_window_state(c.text, "main"), c.expected) << c.text;
}

TEST(WindowState, StoresPrivatelyAndKeepsOtherLabels) {
    std::string pattern = (fs::temp_directory_path() / "window-state-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of pattern.
    const fs::path dir = ::mkdtemp(pattern.data());
    const fs::path file = dir / "com.dravane.brisal.desktop" / ".window-state.json";

    // Neither the file nor its folder exists yet; loading reports no state, and the first store
    // below has to create both.
    EXPECT_EQ(platform::load_window_state(file, "main"), std::nullopt);
    const WindowGeometry first{.width = 1000, .height = 700, .x = 5, .y = 6};
    ASSERT_TRUE(platform::store_window_state(file, "other", first));
    const WindowGeometry second{.width = 1200, .height = 800, .fullscreen = true};
    // The second store must merge into the existing file; rewriting it with "main" alone would
    // lose "other".
    ASSERT_TRUE(platform::store_window_state(file, "main", second));

    EXPECT_EQ(platform::load_window_state(file, "main"), second);
    EXPECT_EQ(platform::load_window_state(file, "other"), first);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits, leaving owner read and write only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    fs::remove_all(dir);
}

// At start the temporaries of the state's writes go; the state and other files stay.
TEST(WindowState, WriteLeftoversAreRemovedByTheirOwnNameOnly) {
    std::string pattern = (fs::temp_directory_path() / "window-state-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    // Creates the real state file, which the cleanup must leave in place.
    ASSERT_TRUE(platform::store_window_state(dir / ".window-state.json", "main", WindowGeometry{.width = 9}));
    const std::string uuid = "0f3c1d2e-9a8b-4c7d-8e6f-5a4b3c2d1e0f";
    // The first name is a dot, the state file's name, a dot, the uuid and ".tmp"; the double dot
    // arises because the state name itself begins with one. The second has the same shape for
    // another file and must stay.
    for (const auto& name : {"..window-state.json." + uuid + ".tmp", ".other.json." + uuid + ".tmp"})
        std::ofstream(dir / name) << "x";
    // The return value is the number of files removed.
    EXPECT_EQ(platform::remove_window_state_leftovers(dir), 1u);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir))
        left.push_back(entry.path().filename());
    // directory_iterator gives no fixed order, so the names are sorted before the comparison.
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{".other.json." + uuid + ".tmp", ".window-state.json"}));
    fs::remove_all(dir);
}

} // namespace
