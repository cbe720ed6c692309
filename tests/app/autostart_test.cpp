/*
 * Checks how platform::Autostart builds, reads and removes the desktop file that starts a program
 * at login. Path quoting is tested on its own, then the file's life from enabling to removal, then
 * paths that hold something other than a plain file. The last test covers how the configuration
 * directory is chosen from environment variables.
 */
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "platform/autostart.h"

namespace {

using app_test::TempDir;
namespace fs = std::filesystem;

struct ExecCase {
    const char* path;
    const char* exec;
};

class ExecEscaping : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecEscaping, ArgumentIsQuotedAndEscaped) {
    EXPECT_EQ(platform::desktop_exec_argument(GetParam().path), GetParam().exec);
}

// Two layers of escaping add up here. Quoting turns one backslash into two, and the file's string
// escaping doubles both, so `/a\b` ends with four; a quote, backtick or dollar gets two in front.
// A newline takes only the second layer and a percent sign is doubled.
INSTANTIATE_TEST_SUITE_P(
    Table, ExecEscaping,
    ::testing::Values(ExecCase{"/opt/brisal/brisal-desktop", R"("/opt/brisal/brisal-desktop")"},
                      ExecCase{"/home/u/My Apps/100% brisal", R"("/home/u/My Apps/100%% brisal")"},
                      ExecCase{"/a\"b`c$d", R"("/a\\"b\\`c\\$d")"}, ExecCase{"/a\\b", R"("/a\\\\b")"},
                      ExecCase{"/a\nb", R"("/a\nb")"}));

TEST(Autostart, EnableQueryDisable) {
    TempDir dir;
    // Under mask 022 a file created with 0666 would end as 0644, so the 0600 expected below has to
    // come from the code that writes the entry.
    app_test::ScopedUmask mask(022);
    platform::Autostart agent({.config_dir = dir.path() / "config",
                               .identifier = "com.example.app",
                               .name = "Brisal",
                               .executable = "/home/u/My Apps/100% brisal"});
    const fs::path entry = dir.path() / "config" / "autostart" / "com.example.app.desktop";
    EXPECT_EQ(agent.entry_path(), entry);
    EXPECT_EQ(agent.is_enabled(), false);
    EXPECT_TRUE(agent.set_enabled(false)) << "disabling a missing entry is fine";

    ASSERT_TRUE(agent.set_enabled(true));
    EXPECT_EQ(agent.is_enabled(), true);
    EXPECT_EQ(app_test::read_file(entry),
              "[Desktop Entry]\nType=Application\nName=Brisal\n"
              "Exec=\"/home/u/My Apps/100%% brisal\"\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(app_test::mode_of(entry), 0600u);

    app_test::write_file(entry, "[Desktop Entry]\nType=Application\nHidden = true\n");
    EXPECT_EQ(agent.is_enabled(), false);
    // Only the key inside the [Desktop Entry] group counts; a reader that ignored groups would
    // stop at the first Hidden=true.
    app_test::write_file(entry, "[Other]\nHidden=true\n[Desktop Entry]\nHidden=false\n");
    EXPECT_EQ(agent.is_enabled(), true);

    ASSERT_TRUE(agent.set_enabled(false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(agent.is_enabled(), false);
}

TEST(Autostart, EntriesThatAreNotFiles) {
    TempDir dir;
    platform::Autostart agent(
        {.config_dir = dir.path(), .identifier = "x", .name = "Brisal", .executable = "/x"});
    fs::create_directories(dir.path() / "autostart" / "x.desktop");
    EXPECT_EQ(agent.is_enabled(), false);
    EXPECT_FALSE(agent.set_enabled(true));
    EXPECT_FALSE(agent.set_enabled(false));

    TempDir other;
    // The link's target exists, so a check that followed links would find a regular file here.
    app_test::write_file(other.path() / "real.desktop", "[Desktop Entry]\n");
    fs::create_directories(dir.path() / "autostart");
    fs::create_symlink(other.path() / "real.desktop", dir.path() / "autostart" / "y.desktop");
    platform::Autostart linked(
        {.config_dir = dir.path(), .identifier = "y", .name = "Brisal", .executable = "/x"});
    EXPECT_EQ(linked.is_enabled(), false);
}

TEST(Autostart, ConfigDirectoryFromTheEnvironment) {
    {
        app_test::ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(platform::Autostart::config_dir_from_environment().value(), fs::path("/cfg"));
    }
    app_test::ScopedEnv home("HOME", "/home/u");
    for (std::optional<std::string> config :
         {std::optional<std::string>(), std::optional<std::string>("relative")}) {
        app_test::ScopedEnv set("XDG_CONFIG_HOME", config);
        EXPECT_EQ(platform::Autostart::config_dir_from_environment().value(), fs::path("/home/u/.config"));
    }
    // These nest over `home` and are destroyed first, which puts /home/u back before `home`
    // restores the original value.
    app_test::ScopedEnv no_home("HOME", std::nullopt);
    app_test::ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_FALSE(platform::Autostart::config_dir_from_environment());
}

} // namespace
