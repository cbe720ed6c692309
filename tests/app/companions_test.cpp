/*
 * Plants files, directories and symbolic links in temporary directories and checks which path
 * app::find_companion picks. A parameterized table covers four candidate spots, two names in each
 * of two directories, and a separate test covers a lookup with one or both directories left out.
 * The last test checks how app::app_home_for derives the application directory from HOME and
 * rejects unusable values.
 */
#include <gtest/gtest.h>

#include "app/companions.h"
#include "app_test_support.h"

namespace {

using app_test::TempDir;
namespace fs = std::filesystem;

// Built from the same target triple macro as the build, so the expected name follows the platform
// the tests are compiled for.
const std::string kSuffixed = std::string("brisal-runtime-") + BRISAL_TARGET_TRIPLE;

enum class Entry { None, File, Directory, LinkToFile, BrokenLink };

// The parent directory must already exist for the link kinds. The helper files ".target" and
// ".missing" sit beside the link under names the lookup does not ask for, so they cannot be found
// by accident.
void plant(const fs::path& path, Entry entry) {
    switch (entry) {
    case Entry::None:
        return;
    case Entry::File:
        app_test::write_file(path, "#!/bin/sh\n");
        return;
    case Entry::Directory:
        fs::create_directories(path);
        return;
    case Entry::LinkToFile:
        app_test::write_file(path.string() + ".target", "x");
        fs::create_symlink(path.string() + ".target", path);
        return;
    case Entry::BrokenLink:
        // The target is never created, so following this link finds nothing.
        fs::create_symlink(path.string() + ".missing", path);
        return;
    }
}

// The first two entries go in the executable directory and the last two in the build tree, each
// pair being the plain and the suffixed name.
struct LookupCase {
    const char* name;
    Entry plain;
    Entry suffixed;
    Entry build_plain;
    Entry build_suffixed;
    const char* expected; // "plain", "suffixed", "build", or "" for none
};

class CompanionLookup : public ::testing::TestWithParam<LookupCase> {};

// The order shown by the table is plain then suffixed beside the executable, then suffixed in the
// build tree. With a directory under the plain name and a file only under build_suffixed, the
// result is the build tree path.
TEST_P(CompanionLookup, FindsTheFirstRegularFileInOrder) {
    const auto& c = GetParam();
    TempDir dir;
    const fs::path exe_dir = dir.path() / "exe";
    const fs::path build_dir = dir.path() / "binaries";
    fs::create_directories(exe_dir);
    fs::create_directories(build_dir);
    plant(exe_dir / "brisal-runtime", c.plain);
    plant(exe_dir / kSuffixed, c.suffixed);
    plant(build_dir / "brisal-runtime", c.build_plain);
    plant(build_dir / kSuffixed, c.build_suffixed);

    auto found =
        app::find_companion("brisal-runtime", {.executable_dir = exe_dir, .build_tree_dir = build_dir});
    // Copied into a std::string so that the comparisons below go by content and not by pointer.
    std::string expected = c.expected;
    if (expected.empty()) {
        EXPECT_FALSE(found.has_value());
        return;
    }
    // Must be fatal, because the checks below dereference the optional.
    ASSERT_TRUE(found.has_value());
    if (expected == "plain") {
        EXPECT_EQ(*found, exe_dir / "brisal-runtime");
    }
    if (expected == "suffixed") {
        EXPECT_EQ(*found, exe_dir / kSuffixed);
    }
    if (expected == "build") {
        EXPECT_EQ(*found, build_dir / kSuffixed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompanionLookup,
    ::testing::Values(
        LookupCase{"plain_beats_suffixed", Entry::File, Entry::File, Entry::None, Entry::File, "plain"},
        LookupCase{"only_suffixed", Entry::None, Entry::File, Entry::None, Entry::None, "suffixed"},
        LookupCase{"directory_does_not_count", Entry::Directory, Entry::None, Entry::None, Entry::File,
                   "build"},
        LookupCase{"directory_then_suffixed", Entry::Directory, Entry::File, Entry::None, Entry::None,
                   "suffixed"},
        LookupCase{"link_to_file_followed", Entry::LinkToFile, Entry::None, Entry::None, Entry::None,
                   "plain"},
        LookupCase{"broken_link_skipped", Entry::BrokenLink, Entry::None, Entry::None, Entry::None, ""},
        LookupCase{"build_tree_takes_only_suffixed", Entry::None, Entry::None, Entry::File, Entry::None, ""},
        LookupCase{"nothing", Entry::None, Entry::None, Entry::None, Entry::None, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing executable directory is skipped without ending the search, so the same planted file is
// found once its directory is passed as the build tree.
TEST(CompanionLookup, WithoutBuildTreeOnlyTheExecutableDirectoryCounts) {
    TempDir dir;
    plant(dir.path() / kSuffixed, Entry::File);
    EXPECT_FALSE(app::find_companion("brisal-runtime",
                                     {.executable_dir = std::nullopt, .build_tree_dir = std::nullopt}));
    EXPECT_TRUE(app::find_companion("brisal-runtime",
                                    {.executable_dir = std::nullopt, .build_tree_dir = dir.path()}));
#ifndef BRISAL_DEV_BUILD
    EXPECT_FALSE(app::default_companion_places().build_tree_dir.has_value());
#endif
}

TEST(AppHome, NeedsAUsableHome) {
    EXPECT_EQ(app::app_home_for("/home/u").value(), fs::path("/home/u/.brisal-desktop"));
    // The cast gives the list one element type, since nullptr and string literals would not deduce
    // together. The last value holds a byte that is not valid UTF-8 and is reported just like an
    // unset HOME.
    for (const char* home : {static_cast<const char*>(nullptr), "", "/home/\xff"}) {
        auto result = app::app_home_for(home);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "HOME is not set");
    }
}

} // namespace
