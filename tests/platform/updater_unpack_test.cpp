/*
 * Runs unpack_archive on files written into a temporary folder and checks either the unpacked tree
 * or the error text. One test reads back contents and modes from a good archive, one walks a table
 * of archives that must be refused, and one passes bytes that are no gzip stream. In each, the
 * target folder is created before the call, and the result tests true on success or carries its
 * message in error().
 */
#include "platform/updater_unpack.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/updater_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace updater_testing;
using platform::updater::unpack_archive;
using platform::updater::UnpackLimits;
using Type = ArchiveEntry::Type;

// symlink_status does not follow links, so a link in the tree would be judged by itself and not by
// what it points to.
fs::perms mode_of(const fs::path& path) {
    return fs::symlink_status(path).permissions();
}

TEST(UpdaterUnpack, WritesFilesAndFoldersWithPlainModes) {
    TempDir dir;
    const fs::path archive = dir.path() / "update.tar.gz";
    // The stored modes differ from the ones expected below, so a mode copied straight from the
    // archive fails the test.
    write_archive(archive, {
                               {"./", Type::Directory, "", 0755},
                               {"./brisal-desktop", Type::File, "program", 04775},
                               {"lib/", Type::Directory, "", 0700},
                               {"share/icons/icon.png", Type::File, "png", 0666}, // parents made as needed
                               {"empty", Type::File, "", 0600},
                           });
    const fs::path target = dir.path() / "tree";
    fs::create_directory(target);
    auto unpacked = unpack_archive(archive, target, {});
    ASSERT_TRUE(unpacked) << unpacked.error();

    EXPECT_EQ(read_file(target / "brisal-desktop"), "program");
    EXPECT_EQ(mode_of(target / "brisal-desktop"), fs::perms(0755)); // no set-id bits, no group write
    // Stored as 0700 but expected as 0755: the archive's folder mode is not kept.
    EXPECT_EQ(mode_of(target / "lib"), fs::perms(0755));
    EXPECT_EQ(read_file(target / "share/icons/icon.png"), "png");
    EXPECT_EQ(mode_of(target / "share/icons/icon.png"), fs::perms(0644));
    // The archive has no entry for share, so this mode comes from the unpacker's own creation of
    // parent folders.
    EXPECT_EQ(mode_of(target / "share"), fs::perms(0755));
    EXPECT_EQ(fs::file_size(target / "empty"), 0u);
}

TEST(UpdaterUnpack, RefusesEntriesThatEscapeOrAreNotPlain) {
    struct Case {
        const char* name;
        std::vector<ArchiveEntry> entries;
        std::string error;
        UnpackLimits limits = {};
    };
    // The size cap applies to the sum: 600 bytes fit under 1000, but the second file brings the
    // total to 1200. "a" and "./a" count as one name, so duplicates are found after the path is
    // normalised.
    const std::vector<Case> cases = {
        {"parent folder",
         {{"../escaped", Type::File, "x"}},
         "the update archive has an entry outside its folder"},
        {"parent folder inside a path",
         {{"lib/../../escaped", Type::File, "x"}},
         "the update archive has an entry outside its folder"},
        {"absolute path",
         {{"/tmp/escaped", Type::File, "x"}},
         "the update archive has an entry with an absolute path"},
        {"symbolic link", {{"link", Type::Symlink, "/etc"}}, "the update archive has a link"},
        {"symbolic link inside", {{"lib/link", Type::Symlink, "../.."}}, "the update archive has a link"},
        {"hard link", {{"a", Type::File, "x"}, {"b", Type::Hardlink, "a"}}, "the update archive has a link"},
        {"device", {{"null", Type::CharDevice}}, "the update archive has a special file"},
        {"fifo", {{"pipe", Type::Fifo}}, "the update archive has a special file"},
        {"one file twice",
         {{"a", Type::File, "1"}, {"./a", Type::File, "2"}},
         "the update archive names one file twice"},
        {"a file under a file",
         {{"a", Type::File, "1"}, {"a/b", Type::File, "2"}},
         "the update archive has a file and a folder with one name"},
        {"unpacked size cap",
         {{"a", Type::File, std::string(600, 'a')}, {"b", Type::File, std::string(600, 'b')}},
         "the update archive unpacks to more than 1000 bytes",
         {.max_total_bytes = 1000}},
        {"entry cap",
         {{"a", Type::File}, {"b", Type::File}, {"c", Type::File}},
         "the update archive has more than 2 entries",
         {.max_entries = 2}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path archive = dir.path() / "update.tar.gz";
        write_archive(archive, c.entries);
        // Two levels deep, so that "../escaped" would land in nested, still inside this case's own
        // TempDir, where the check below can see it.
        const fs::path target = dir.path() / "nested" / "tree";
        fs::create_directories(target);
        auto unpacked = unpack_archive(archive, target, c.limits);
        // Success is mapped to the word "unpacked", so an archive accepted by mistake shows up as
        // a plain text mismatch.
        EXPECT_EQ(unpacked ? std::string("unpacked") : unpacked.error(), c.error) << c.name;
        // Nothing was written outside the target.
        EXPECT_FALSE(fs::exists(dir.path() / "nested" / "escaped")) << c.name;
        EXPECT_FALSE(fs::exists(dir.path() / "escaped")) << c.name;
    }
    EXPECT_FALSE(fs::exists("/tmp/escaped"));
}

TEST(UpdaterUnpack, RefusesWhatIsNotATarGz) {
    TempDir dir;
    const fs::path archive = dir.path() / "update.tar.gz";
    // A gzip stream starts with the bytes 1f 8b; here the first matches and the second does not.
    write_file(archive, std::string(2048, '\x1f'));
    fs::create_directory(dir.path() / "tree");
    auto unpacked = unpack_archive(archive, dir.path() / "tree", {});
    ASSERT_FALSE(unpacked);
    // Only the prefix is fixed; the rest of the message is left open and printed on failure.
    EXPECT_TRUE(unpacked.error().starts_with("the update archive cannot be read: ")) << unpacked.error();
}

} // namespace
