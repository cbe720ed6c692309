/*
 * Checks workspace::ensure, which creates or repairs a directory of instruction and skill files,
 * and the texts it writes. Most tests call it once to get a good workspace, disturb that on disk,
 * call it again and compare contents, modes and error text. Files it owns are restored, a user's
 * own skill is kept, and a linked directory is refused without touching what it points at. The
 * umask is set before any directory is made, since some of the expected modes derive from it. The
 * last two tests read the built-in texts without touching the disk.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "app/workspace.h"
#include "app_test_support.h"

namespace {

using app_test::mode_of;
using app_test::read_file;
using app_test::TempDir;
namespace fs = std::filesystem;

// The complete set of 16 files, with each skill present under both .agents and .claude. It is
// compared as a whole, so a file added to a skill has to be added here twice.
const std::vector<std::string> kWrittenFiles = {
    "AGENTS.md",
    "CLAUDE.md",
    ".agents/skills/brisal/SKILL.md",
    ".agents/skills/brisal/references/wallets.md",
    ".agents/skills/brisal/references/spending.md",
    ".agents/skills/brisal/references/markets.md",
    ".agents/skills/brisal/references/requests.md",
    ".claude/skills/brisal/SKILL.md",
    ".claude/skills/brisal/references/wallets.md",
    ".claude/skills/brisal/references/spending.md",
    ".claude/skills/brisal/references/markets.md",
    ".claude/skills/brisal/references/requests.md",
    ".agents/skills/brisal-settings/SKILL.md",
    ".claude/skills/brisal-settings/SKILL.md",
    ".agents/skills/brisal-automations/SKILL.md",
    ".claude/skills/brisal-automations/SKILL.md",
};

// Gives the paths relative to root, without directories, so an empty directory leaves no trace in
// the result. Anything unexpected, such as a leftover temporary file, shows up as an extra
// element. A root that does not exist makes the iterator throw.
std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory())
            files.insert(fs::relative(entry.path(), root).string());
    }
    return files;
}

struct ModeCase {
    const char* name;
    mode_t umask;
    // What mkdir gives under this umask: 0777 with the umask bits cleared.
    mode_t system_dir_mode;
};

class WorkspaceModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(WorkspaceModes, FreshWorkspaceHasEveryFileWithItsMode) {
    // Set before the temporary directory and the workspace are created, because the umask acts at
    // the moment of creation.
    app_test::ScopedUmask mask(GetParam().umask);
    TempDir dir;
    const fs::path workspace = dir.path() / ".brisal-desktop" / "workspace";
    auto result = workspace::ensure(workspace);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, workspace);

    EXPECT_EQ(files_below(workspace), std::set<std::string>(kWrittenFiles.begin(), kWrittenFiles.end()));
    // Files are 0600 under every umask in the table, so even the permissive 002 does not open them
    // to the group.
    for (const auto& file : kWrittenFiles)
        EXPECT_EQ(mode_of(workspace / file), 0600u) << file;
    EXPECT_EQ(mode_of(workspace), 0700u);
    // The workspace and the skill directories are private whatever the umask is.
    for (const char* held : {".agents/skills/brisal", ".agents/skills/brisal/references",
                             ".claude/skills/brisal-settings", ".claude/skills/brisal-automations"}) {
        EXPECT_EQ(mode_of(workspace / held), 0700u) << held;
    }
    // The directories between the workspace and the skills follow the umask instead, for example
    // 0775 under 002.
    for (const char* created : {".agents", ".agents/skills", ".claude", ".claude/skills"}) {
        EXPECT_EQ(mode_of(workspace / created), GetParam().system_dir_mode) << created;
    }
    // The application home above the workspace keeps the system mode too.
    EXPECT_EQ(mode_of(dir.path() / ".brisal-desktop"), GetParam().system_dir_mode);
}

// Umask 077 makes both kinds of directory 0700, so it cannot tell them apart; 022 and 002 can.
INSTANTIATE_TEST_SUITE_P(Umasks, WorkspaceModes,
                         ::testing::Values(ModeCase{"umask_022", 022, 0755}, ModeCase{"umask_077", 077, 0700},
                                           ModeCase{"umask_002", 002, 0775}),
                         [](const auto& info) { return std::string(info.param.name); });

// The umask is fixed at 022 so that modes such as the 0755 expected for a user's skill do not
// depend on the shell that starts the tests. The workspace path is only named here; nothing exists
// at it until a test or ensure creates it.
class Workspace : public ::testing::Test {
  protected:
    app_test::ScopedUmask mask{022};
    TempDir dir;
    fs::path workspace = dir.path() / "workspace";
};

// Four disturbances before the second call: an edited file, a removed file, a skill of the user's
// own and a workspace mode widened to 0750. The first, second and fourth are undone, while the
// third keeps both its text and its 0755 directory.
TEST_F(Workspace, EditedFilesComeBackAndUserSkillsStay) {
    ASSERT_TRUE(workspace::ensure(workspace));
    app_test::write_file(workspace / "AGENTS.md", "edited");
    fs::remove(workspace / ".claude/skills/brisal/references/markets.md");
    app_test::write_file(workspace / ".agents/skills/my-skill/SKILL.md", "mine");
    fs::permissions(workspace, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

    ASSERT_TRUE(workspace::ensure(workspace));
    EXPECT_EQ(read_file(workspace / "AGENTS.md"), workspace::agents_md());
    EXPECT_TRUE(fs::exists(workspace / ".claude/skills/brisal/references/markets.md"));
    EXPECT_EQ(read_file(workspace / ".agents/skills/my-skill/SKILL.md"), "mine");
    EXPECT_EQ(mode_of(workspace), 0700u);
    EXPECT_EQ(mode_of(workspace / ".agents/skills/my-skill"), 0755u);
}

TEST_F(Workspace, WorkspaceThatIsAFileFailsWithCreate) {
    app_test::write_file(workspace, "file");
    auto result = workspace::ensure(workspace);
    ASSERT_FALSE(result);
    // The error starts with the step that failed and its path, followed by the system's reason,
    // which is left open here.
    EXPECT_TRUE(result.error().starts_with("create " + workspace.string() + ": ")) << result.error();
    // The file in the way is the user's, so it has to survive the failed call.
    EXPECT_EQ(read_file(workspace), "file");
}

TEST_F(Workspace, DirectoryAtAFileNameStopsTheCall) {
    // Creates the workspace as well, so ensure gets past that step and fails at the first file it
    // puts in place.
    fs::create_directories(workspace / "AGENTS.md");
    auto result = workspace::ensure(workspace);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("activate " + (workspace / "AGENTS.md").string() + ": "))
        << result.error();
    // AGENTS.md is written first, so a failure there means that neither the second file nor the
    // skill directories have been started.
    EXPECT_FALSE(fs::exists(workspace / "CLAUDE.md"));
    EXPECT_FALSE(fs::exists(workspace / ".agents"));
    EXPECT_EQ(files_below(workspace), std::set<std::string>{}) << "a temporary file was left behind";
}

struct LinkCase {
    const char* name;
    const char* link; // relative to the workspace; points at an outside directory
};

class PlantedLinks : public Workspace, public ::testing::WithParamInterface<LinkCase> {};

// Each case swaps one directory of a good workspace for a link to a directory outside it. Writing
// through that link would create files outside the workspace and change modes there.
TEST_P(PlantedLinks, LinkedDirectoryIsRefusedAndItsTargetUntouched) {
    ASSERT_TRUE(workspace::ensure(workspace));
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    // 0750 differs both from the 0700 that ensure gives and from the 0755 of the umask, so a
    // change of mode on the target would be seen.
    fs::permissions(outside, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const fs::path link = workspace / GetParam().link;
    // The real directory has to go first, since a link cannot be created at a name that is taken.
    fs::remove_all(link);
    fs::create_directory_symlink(outside, link);

    auto result = workspace::ensure(workspace);
    ASSERT_FALSE(result);
    // The walk refuses the link itself (O_NOFOLLOW) before anything behind it is touched.
    EXPECT_TRUE(result.error().starts_with("create " + workspace.string() + "/")) << result.error();
    // Error 20 is ENOTDIR on Linux: the link itself counts as something other than a directory,
    // although its target is one.
    EXPECT_NE(result.error().find("Not a directory (os error 20)"), std::string::npos) << result.error();
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(mode_of(outside), 0750u);
}

// The links sit at different depths, from .agents directly in the workspace down to a references
// directory, so the check has to hold at every level of the walk and not just at the last one.
INSTANTIATE_TEST_SUITE_P(Table, PlantedLinks,
                         ::testing::Values(LinkCase{"skill_root", ".claude/skills"},
                                           LinkCase{"skill_directory", ".agents/skills/brisal"},
                                           LinkCase{"references", ".claude/skills/brisal/references"},
                                           LinkCase{"top_directory", ".agents"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike a linked directory, a link at a file name is no error: the name gets a regular file of
// its own. Had the write gone through the link, target.md would hold the text of CLAUDE.md instead
// of "outside".
TEST_F(Workspace, LinkAtAFileNameIsReplacedNotFollowed) {
    ASSERT_TRUE(workspace::ensure(workspace));
    app_test::write_file(dir.path() / "target.md", "outside");
    fs::remove(workspace / "CLAUDE.md");
    fs::create_symlink(dir.path() / "target.md", workspace / "CLAUDE.md");
    ASSERT_TRUE(workspace::ensure(workspace));
    EXPECT_FALSE(fs::is_symlink(workspace / "CLAUDE.md"));
    EXPECT_EQ(read_file(dir.path() / "target.md"), "outside");
}

// Six threads make five calls each, 30 in all, on a workspace that does not exist yet, so the
// first calls also compete to create the directories.
TEST_F(Workspace, ConcurrentCallsAllSucceed) {
    std::vector<std::jthread> callers;
    std::atomic<int> failures = 0;
    for (int i = 0; i < 6; ++i) {
        callers.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                if (!workspace::ensure(workspace))
                    ++failures;
            }
        });
    }
    // Destroying a jthread joins it, so all calls have ended before the counter and the files are
    // read. Without this the checks would run alongside the writers.
    callers.clear();
    EXPECT_EQ(failures, 0);
    // A temporary file left by any of the calls would raise the count above 16.
    EXPECT_EQ(files_below(workspace).size(), kWrittenFiles.size());
}

TEST(WorkspaceTexts, InstructionsAndFrontMatter) {
    EXPECT_EQ(workspace::claude_md(),
              "# Brisal Desktop\n\n"
              "Read and follow `AGENTS.md` in full. The shared Brisal skill is available at\n"
              "`.claude/skills/brisal/SKILL.md`; read it before handling a Brisal task.\n");
    EXPECT_TRUE(workspace::agents_md().starts_with("# Brisal Desktop\n"));

    // The lookup below uses at(), which throws for a name not listed here, so a new skill fails
    // the test until its description is added. The map sorts its keys, so the order of the skills
    // is checked separately through names.
    const std::map<std::string, std::string> descriptions = {
        {"brisal", "Use Brisal through its bundled CLI for granted wallets, portfolio and funding, swaps and "
                   "signatures, "
                   "cards and secrets, paid services, discovered plugins, approvals, and request tracking. "
                   "Use whenever "
                   "the user asks to inspect or act with Brisal credentials or money."},
        {"brisal-settings",
         "Help the user understand or adjust Brisal Desktop settings in chat. Use for launch at login, "
         "conversation "
         "notifications, app zoom, Brisal connection, signing key recovery, or Claude and ChatGPT connection "
         "questions. Offer only the allowlisted action links in this skill."},
        {"brisal-automations",
         "View, create, edit, pause, resume, or remove scheduled messages in Brisal Desktop. Use "
         "native action buttons; never edit scheduler files."},
    };
    std::vector<std::string> names;
    for (const auto& skill : workspace::builtin_skills()) {
        names.emplace_back(skill.name);
        // Stops the test before files[0] is read from an empty list.
        ASSERT_FALSE(skill.files.empty());
        EXPECT_EQ(skill.files[0].path, "SKILL.md");
        // The front matter must open the file, hold name and then description, and be followed by
        // a blank line and a heading. The text after that is free.
        const std::string front = "---\nname: " + std::string(skill.name) +
                                  "\ndescription: " + descriptions.at(std::string(skill.name)) +
                                  "\n---\n\n# ";
        EXPECT_TRUE(skill.files[0].text.starts_with(front)) << skill.name;
        for (const auto& file : skill.files)
            EXPECT_TRUE(file.text.ends_with("\n")) << file.path;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"brisal", "brisal-settings", "brisal-automations"}));
}

TEST(WorkspaceTexts, ActionLinksAndRoutes) {
    auto links_in = [](std::string_view text) {
        std::vector<std::string> found;
        std::regex link(R"(\]\((brisal-desktop:[^)\s]*|references/[a-z]+\.md)\))");
        // The iterator keeps positions inside the string it searches, so this copy has to live as
        // long as the loop.
        std::string owned(text);
        for (std::sregex_iterator it(owned.begin(), owned.end(), link), end; it != end; ++it)
            found.push_back((*it)[1]);
        return found;
    };
    const auto skills = workspace::builtin_skills();
    // The indexes rely on the order of the skills: 0 is brisal, 1 is brisal-settings and 2 is
    // brisal-automations.
    EXPECT_EQ(links_in(skills[0].files[0].text),
              (std::vector<std::string>{"references/wallets.md", "references/spending.md",
                                        "references/markets.md", "references/requests.md"}));
    // links_in sees only the target, so the visible label is checked here on its own.
    EXPECT_NE(skills[0].files[0].text.find("[references/wallets.md](references/wallets.md)"),
              std::string::npos);
    EXPECT_EQ(
        links_in(skills[1].files[0].text),
        (std::vector<std::string>{
            "brisal-desktop://settings/launch-at-login/on", "brisal-desktop://settings/launch-at-login/off",
            "brisal-desktop://settings/conversation-notifications/on",
            "brisal-desktop://settings/conversation-notifications/off", "brisal-desktop://settings/zoom/in",
            "brisal-desktop://settings/zoom/out", "brisal-desktop://settings/zoom/reset",
            "brisal-desktop://settings/open/brisal", "brisal-desktop://settings/open/claude",
            "brisal-desktop://settings/open/codex", "brisal-desktop://settings/open/updates",
            "brisal-desktop://settings/open/automations", "brisal-desktop://signing-key/generate"}));
    // settings/open/automations is expected twice because the text links to it in two places. The
    // last target is a template whose placeholders hold neither spaces nor a closing parenthesis,
    // either of which would keep the pattern from matching it whole.
    EXPECT_EQ(links_in(skills[2].files[0].text),
              (std::vector<std::string>{
                  "brisal-desktop://settings/open/automations", "brisal-desktop://automations/current/edit",
                  "brisal-desktop://automations/current/pause", "brisal-desktop://automations/current/resume",
                  "brisal-desktop://automations/current/remove", "brisal-desktop://settings/open/automations",
                  "brisal-desktop://automations/"
                  "new?prompt=<encoded-prompt>&schedule=<schedule>&notify=<on-or-off>"}));
}

} // namespace
