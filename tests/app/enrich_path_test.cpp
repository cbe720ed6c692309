/*
 * Checks how app::enriched_path builds a search path: fixed user tool directories first, then the
 * bin directories of installed Node versions, then the old path. Table tests cover missing, empty
 * and non-UTF-8 input, while temporary home directories supply real version directories for the
 * ordering and filtering tests. The last test calls app::node_bin_dirs directly with a prepared
 * list of entries.
 */
#include "app/enrich_path.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Owns a fresh directory that serves as HOME and deletes it with its contents at the end of the
// scope.
class TempHome {
  public:
    TempHome() {
        std::string pattern = (fs::temp_directory_path() / "enrich-path-XXXXXX").string();
        // mkdtemp overwrites the trailing X characters in place, so it needs the writable buffer
        // of pattern and not a literal.
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempHome() { fs::remove_all(m_path); }
    const std::string& path() const { return m_path; }

    void node_version(const std::string& name, bool with_bin = true) {
        fs::create_directories(fs::path(m_path) / ".nvm/versions/node" / name);
        if (with_bin)
            fs::create_directories(fs::path(m_path) / ".nvm/versions/node" / name / "bin");
    }
    // Puts a plain file where a version directory would normally be.
    void node_file(const std::string& name) {
        fs::create_directories(fs::path(m_path) / ".nvm/versions/node");
        std::ofstream(fs::path(m_path) / ".nvm/versions/node" / name) << "x";
    }

  private:
    std::string m_path;
};

// The fixed prefix in its expected order. An empty home is not skipped: it yields "/.local/bin"
// and so on, which is what the tests expect for an unset or non-UTF-8 home.
std::string user_dirs(const std::string& home) {
    return home + "/.local/bin:" + home + "/.npm-global/bin:" + home +
           "/.bun/bin:/opt/homebrew/bin:/usr/local/bin";
}

TEST(EnrichPath, PutsTheUserToolDirectoriesBeforeTheOldPath) {
    struct Case {
        const char* name;
        std::optional<std::string> home;
        std::optional<std::string> old_path;
        std::string expected;
    };
    // Only neighbouring equal pieces are merged. The prefix ends in /usr/local/bin, so an old path
    // starting with it loses that piece, but one holding it later keeps it. Empty pieces obey the
    // same rule: "/a:::/b" has two in a row and becomes "/a::/b". An unset, empty or non-UTF-8 old
    // path counts as one empty piece, hence the final colon.
    const std::vector<Case> cases = {
        {"home and path", "/Users/u", "/usr/bin:/bin", user_dirs("/Users/u") + ":/usr/bin:/bin"},
        {"adjacent repeat dropped", "/Users/u", "/usr/local/bin:/usr/bin",
         user_dirs("/Users/u") + ":/usr/bin"},
        {"distant repeat kept", "/Users/u", "/usr/bin:/usr/local/bin",
         user_dirs("/Users/u") + ":/usr/bin:/usr/local/bin"},
        {"unset path ends in a colon", "/Users/u", std::nullopt, user_dirs("/Users/u") + ":"},
        {"empty path ends in a colon", "/Users/u", "", user_dirs("/Users/u") + ":"},
        {"empty pieces kept", "/Users/u", "/a::/b:", user_dirs("/Users/u") + ":/a::/b:"},
        {"repeated empty pieces collapse", "/Users/u", "/a:::/b", user_dirs("/Users/u") + ":/a::/b"},
        {"unset home", std::nullopt, "/usr/bin", user_dirs("") + ":/usr/bin"},
        {"home not UTF-8", std::string("/Users/\xff"), "/usr/bin", user_dirs("") + ":/usr/bin"},
        {"path not UTF-8", "/Users/u", std::string("/usr/\xff"), user_dirs("/Users/u") + ":"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::enriched_path(c.home, c.old_path), c.expected) << c.name;
    }
}

TEST(EnrichPath, OrdersNodeVersionsByDescendingDirectoryName) {
    struct Case {
        const char* name;
        std::vector<std::string> versions;
        std::vector<std::string> expected;
    };
    // Names are compared byte by byte and the greater goes first. '9' is greater than '2' and '1',
    // so v9.11.2 leads, and v22.9.0 precedes v22.10.0 because '9' is greater than '1'.
    const std::vector<Case> cases = {
        {"byte order, not version order",
         {"v18.20.0", "v20.11.1", "v9.11.2"},
         {"v9.11.2", "v20.11.1", "v18.20.0"}},
        {"v22.9.0 before v22.10.0", {"v22.10.0", "v22.9.0"}, {"v22.9.0", "v22.10.0"}},
        // Whole paths compared as text would put v1 last ('/' sorts after '.').
        {"names compared, not paths", {"v1", "v1.2"}, {"v1.2", "v1"}},
    };
    for (const Case& c : cases) {
        TempHome home;
        for (const std::string& version : c.versions)
            home.node_version(version);
        std::string expected = user_dirs(home.path());
        for (const std::string& version : c.expected)
            expected += ":" + home.path() + "/.nvm/versions/node/" + version + "/bin";
        EXPECT_EQ(app::enriched_path(home.path(), "/usr/bin"), expected + ":/usr/bin") << c.name;
    }
}

// v21.0.0 has no bin and v22.0.0 is a file, so both are left out, while the other two keep their
// descending order.
TEST(EnrichPath, KeepsOnlyVersionsWhoseBinExists) {
    TempHome home;
    home.node_version("v20.0.0");
    home.node_version("v21.0.0", /*with_bin=*/false);
    home.node_file("v22.0.0");
    home.node_version("v19.0.0", /*with_bin=*/false);
    // Here bin is a regular file, and the version is kept because the test is for existence and
    // not for a directory.
    std::ofstream(fs::path(home.path()) / ".nvm/versions/node/v19.0.0/bin") << "any kind counts";
    const std::string node = home.path() + "/.nvm/versions/node/";
    EXPECT_EQ(app::enriched_path(home.path(), "/usr/bin"),
              user_dirs(home.path()) + ":" + node + "v20.0.0/bin:" + node + "v19.0.0/bin:/usr/bin");
}

// The byte 0xFF becomes U+FFFD, written in UTF-8 as EF BF BD, so the entry is kept and the
// resulting path is valid text.
TEST(EnrichPath, ReplacesInvalidBytesInVersionNames) {
    TempHome home;
    home.node_version("v\xff");
    EXPECT_EQ(app::enriched_path(home.path(), "/usr/bin"),
              user_dirs(home.path()) + ":" + home.path() + "/.nvm/versions/node/v\xEF\xBF\xBD/bin:/usr/bin");
}

TEST(EnrichPath, SkipsOnlyAnUnreadableEntry) {
    TempHome home;
    home.node_version("v18.0.0");
    home.node_version("v20.0.0");
    const std::string root = home.path() + "/.nvm/versions/node";
    // The empty optional stands for an entry that could not be read. It is passed over, and
    // v18.0.0 after it must still be handled.
    const app::DirectoryEntries entries{"v20.0.0", std::nullopt, "v18.0.0"};
    EXPECT_EQ(app::node_bin_dirs(root, entries),
              (std::vector<std::string>{root + "/v20.0.0/bin", root + "/v18.0.0/bin"}));
}

} // namespace
