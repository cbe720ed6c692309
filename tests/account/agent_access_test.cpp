/*
 * Runs `install_cli_link` on a scratch tree in which `home` holds the application home, `exe` the
 * gate program and `other` an unrelated program. Most tests first arrange what already stands at
 * the command directory, the link path or the gate's place, then call the function and look at the
 * file system itself. Modes show that directories are private, stored link targets show where the
 * link points, and inodes show whether an entry was left alone or made again.
 */
#include "account/agent_access.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using account::agent_access::CliLinkPlaces;
using account::agent_access::install_cli_link;

namespace {

class AgentAccessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/agent-access-XXXXXX";
        // The canonical form is needed because tests compare `fs::canonical(link())` with
        // `gate()`; if /tmp were itself a symbolic link, the two would differ.
        root_ = fs::canonical(::mkdtemp(pattern));
        // Only the parent is made. The application home and its `bin` are left out so that a test
        // can see the installer create both.
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "exe");
        fs::create_directories(root_ / "other");
        std::ofstream(gate()) << "gate";
        std::ofstream(root_ / "other/program") << "other";
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path app_home() const { return root_ / "home/.brisal-desktop"; }
    fs::path bin() const { return app_home() / "bin"; }
    fs::path link() const { return bin() / "brisal"; }
    fs::path gate() const { return root_ / "exe/brisal-agent"; }
    // The build directory is left empty, so the gate can come only from `exe` unless a test fills
    // it in.
    CliLinkPlaces places() const {
        return {.app_home = app_home(),
                .companions = {.executable_dir = root_ / "exe", .build_tree_dir = {}}};
    }

    // `lstat` looks at the entry itself, not at what a link leads to. The mask drops the file type
    // but keeps the set-id and sticky bits, so a comparison with 0700 also fails when one of those
    // is set.
    static unsigned mode_of(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0);
        return info.st_mode & 07777;
    }
    // The inode of the link itself, not of its target: an unchanged number before and after a call
    // means that the entry was not replaced.
    static ino_t inode_of(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0);
        return info.st_ino;
    }

    fs::path root_;
};

TEST_F(AgentAccessTest, fresh_home_gets_a_private_bin_with_a_link_to_the_gate) {
    auto result = install_cli_link(places());
    ASSERT_TRUE(result) << result.error();
    // The value handed back is the directory that holds the link, not the link.
    EXPECT_EQ(*result, bin());
    EXPECT_EQ(mode_of(bin()), 0700u);
    EXPECT_EQ(mode_of(app_home()), 0700u);
    ASSERT_TRUE(fs::is_symlink(link()));
    EXPECT_EQ(fs::read_symlink(link()), gate());
}

TEST_F(AgentAccessTest, what_stands_at_the_link_path_is_kept_replaced_or_refused) {
    struct Case {
        std::string name;
        std::function<void()> place;
        enum { Kept, Replaced, Refused } outcome;
    };
    const Case cases[] = {
        {"a correct link", [&] { fs::create_symlink(gate(), link()); }, Case::Kept},
        {"a link that resolves to the gate another way",
         [&] {
             // Two hops, `brisal` to `other/via` to the gate. The stored target differs from the
             // gate's path, yet the link is kept because it resolves to the gate.
             fs::create_symlink(gate(), root_ / "other/via");
             fs::create_symlink(root_ / "other/via", link());
         },
         Case::Kept},
        {"a regular file", [&] { std::ofstream(link()) << "x"; }, Case::Replaced},
        {"a link that leads nowhere", [&] { fs::create_symlink(root_ / "none", link()); }, Case::Replaced},
        {"a link to another program", [&] { fs::create_symlink(root_ / "other/program", link()); },
         Case::Replaced},
        {"a directory", [&] { fs::create_directory(link()); }, Case::Refused},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(link().c_str(), 0600), 0); }, Case::Refused},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row starts with an empty `bin`, since the entry left by the row before would make
        // placing the next one fail.
        fs::remove_all(app_home());
        fs::create_directories(bin());
        row.place();
        // The error code keeps `read_symlink` from throwing on the rows that place a file, a
        // directory or a pipe. `before` is empty there and is compared only in the `Kept` rows,
        // which all place links.
        std::error_code not_a_link;
        auto before = fs::read_symlink(link(), not_a_link);
        ino_t inode = inode_of(link());

        auto result = install_cli_link(places());
        if (row.outcome == Case::Refused) {
            ASSERT_FALSE(result);
            // The pipe is refused with the same text as the directory, and the inode shows that
            // the refused entry still stands.
            EXPECT_EQ(result.error(), "Brisal command gate path must not be a directory");
            EXPECT_EQ(inode_of(link()), inode);
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(fs::canonical(link()), gate());
        EXPECT_EQ(std::distance(fs::directory_iterator(bin()), {}), 1) << "something left beside the link";
        if (row.outcome == Case::Kept) {
            EXPECT_EQ(inode_of(link()), inode);
            EXPECT_EQ(fs::read_symlink(link()), before);
        } else {
            // Stricter than the canonical check above: the new link must name the gate directly,
            // with no hop between.
            EXPECT_EQ(fs::read_symlink(link()), gate());
        }
    }
}

// Two things that may stand in place of `bin`: a link to a real directory, which must be refused
// with nothing written through it, and a plain file, on which creating the directory fails.
TEST_F(AgentAccessTest, command_directory_must_be_a_directory_of_its_own) {
    fs::create_directories(app_home());
    fs::create_directories(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", bin());
    auto result = install_cli_link(places());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Agent command directory must not be a symbolic link");
    EXPECT_FALSE(fs::exists(root_ / "elsewhere/brisal"));

    // This removes the link and not `elsewhere`, which frees the name for the plain file.
    fs::remove(bin());
    std::ofstream(bin()) << "file";
    result = install_cli_link(places());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("create agent command directory: ")) << result.error();
}

// Privacy must also be restored on a directory that already exists. The mode is set explicitly
// because the one from creation depends on the umask.
TEST_F(AgentAccessTest, open_command_directory_is_made_private_again) {
    fs::create_directories(bin());
    fs::permissions(bin(), fs::perms(0755));
    ASSERT_TRUE(install_cli_link(places()));
    EXPECT_EQ(mode_of(bin()), 0700u);
}

// The old link leads to another program and would normally be replaced. That it survives shows
// that a missing gate is noticed before the link is touched.
TEST_F(AgentAccessTest, missing_gate_fails_and_leaves_the_existing_link) {
    fs::create_directories(bin());
    fs::create_symlink(root_ / "other/program", link());
    fs::remove(gate());
    auto result = install_cli_link(places());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "bundled Brisal command gate is missing");
    EXPECT_EQ(fs::read_symlink(link()), root_ / "other/program");
}

// The gate is renamed from place to place, so only one copy exists at a time and each call can
// succeed only by finding it there. The second call also meets a link left dangling by the move
// and must replace it.
TEST_F(AgentAccessTest, gate_is_found_under_its_suffixed_name_or_in_the_build_directory) {
    fs::path suffixed = root_ / "exe" / (std::string("brisal-agent-") + BRISAL_TARGET_TRIPLE);
    fs::rename(gate(), suffixed);
    ASSERT_TRUE(install_cli_link(places()));
    EXPECT_EQ(fs::read_symlink(link()), suffixed);

    fs::create_directories(root_ / "binaries");
    fs::rename(suffixed, root_ / "binaries" / suffixed.filename());
    CliLinkPlaces dev = places();
    dev.companions.build_tree_dir = root_ / "binaries";
    ASSERT_TRUE(install_cli_link(dev));
    EXPECT_EQ(fs::read_symlink(link()), root_ / "binaries" / suffixed.filename());
}

// `app_home` can carry a failure in place of a path; its text must come back with no prefix added.
TEST_F(AgentAccessTest, home_failure_is_passed_on_unchanged) {
    CliLinkPlaces no_home = places();
    no_home.app_home = core::fail("HOME is not set");
    auto result = install_cli_link(no_home);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "HOME is not set");
}

// Eight threads start from a link that needs replacing, so several may try to replace it at once.
// A caller that loses the race must still report success, and no temporary name may stay in `bin`.
TEST_F(AgentAccessTest, concurrent_callers_all_succeed_with_one_link) {
    fs::create_directories(bin());
    fs::create_symlink(root_ / "other/program", link());
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized: each thread writes only its own slot, and
    // the slots are read after the joins, so no lock is needed.
    std::vector<std::string> failures(8);
    for (std::size_t i = 0; i < failures.size(); ++i) {
        threads.emplace_back([&, i] {
            auto result = install_cli_link(places());
            if (!result)
                failures[i] = result.error();
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const auto& failure : failures)
        EXPECT_EQ(failure, "");
    EXPECT_EQ(fs::read_symlink(link()), gate());
    EXPECT_EQ(std::distance(fs::directory_iterator(bin()), {}), 1);
}

TEST(AgentAccess, workspace_home_is_under_the_application_home) {
    EXPECT_EQ(account::agent_access::workspace_home("/h/.brisal-desktop"),
              fs::path("/h/.brisal-desktop/workspace"));
}

} // namespace
