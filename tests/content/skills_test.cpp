// User skills: front matter, the name and length rules, list / save / delete, and links in the skill roots.

#include "content/skills.h"

#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "app/command_dispatch.h"
#include "content/skills_commands.h"

namespace {

using namespace content::skills;
using app_test::read_file;
using app_test::write_file;
using core::json::Json;

// Follows a skill from its text form to the commands that manage it. The first tests call the
// front matter reader and the name rule directly; the Skills fixture then saves, lists and deletes
// in a temporary app folder, and SkillCommands does the same through the command registry with
// HOME pointing to a temporary folder. A save writes the same SKILL.md below .agents/skills first
// and .claude/skills second, and a delete goes through the roots in that order, so a failure can
// leave one root changed. Listing reports the copy below .agents/skills.
TEST(SkillFrontMatter, Values) {
    struct Case {
        std::string text;
        std::string key;
        // No value means that the block or the key is missing; an empty string means that the key
        // is there with nothing after the colon.
        std::optional<std::string> value;
    };
    // A value that is a proper quoted string has its escapes decoded. Otherwise the quotes at both
    // ends are stripped and the rest stays as it is: three quotes before and two after leave "x",
    // while the inner quote of "a\" b" survives. The first line must be exactly three hyphens, and
    // a value is split from its key at the first colon, so "a: b" stays whole.
    const std::vector<Case> cases = {
        {"---\nname: a\ndescription: b\n---\nbody", "description", "b"},
        {"---\r\nname:  \"quoted\"  \r\n---\r\n", "name", "quoted"},
        {"---\nname: \"\"\"x\"\"\n", "name", "x"}, // the end of the text ends the block
        {"---\ndescription: \"say \\\"hi\\\"\"\n---\n", "description", "say \"hi\""}, // escapes decoded
        {"---\ndescription: \"C:\\\\Users \\u00e9\\x41\\ud83d\\ude00\"  \n---\n", "description",
         "C:\\Users \u00e9A\U0001F600"},
        {"---\ndescription: \"a \\q b\"\n---\n", "description", "a \\q b"}, // not a scalar: as it stands
        {"---\ndescription: \"a\" b\"\n---\n", "description", "a\" b"},
        {"---\ndescription: \"\\ud800\"\n---\n", "description", "\\ud800"},
        {"---\nname: step---two\ndescription: Split --- here\n---\n", "description", "Split --- here"},
        {"---\nname: a: b\n---\n", "name", "a: b"},
        {"---\n Name : a\n---\n", "name", std::nullopt}, // keys are case-sensitive
        {"---\n---\nname: a\n", "name", std::nullopt},
        {"---\n  --- \nname: a\n", "name", "a"}, // only a line of exactly three hyphens ends the block
        {"---\nno colon\nname:\n", "name", ""},
        {"---", "name", std::nullopt},
        {"name: a\n---\n", "name", std::nullopt},
        {"----\nname: a\n", "name", std::nullopt},
        {"--- \nname: a\n", "name", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frontmatter_value(c.text, c.key), c.value) << c.text;
}

TEST(SkillRules, Names) {
    struct Case {
        std::string name;
        bool valid;
    };
    // The length limit is 64. Dots and slashes are refused, which matters because the name becomes
    // a folder name. Bundled names are refused as whole names and not by their prefix, so
    // "brisal-x" is allowed.
    const std::vector<Case> cases = {
        {"my-skill-2", true},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"", false},
        {"Upper", false},
        {"brisal-settings", false},
        {"brisal", false},
        {"brisal-x", true},
        {"a.b", false},
        {"..", false},
        {"a/b", false},
        {" a", false},
        {"\u00e9", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valid_skill_name(c.name), c.valid) << c.name;
}

// Each test gets its own folder tree. The paths are built from one another, so the order of these
// members matters. The two roots are not created here; a save or the test itself does that.
class Skills : public ::testing::Test {
  protected:
    app_test::TempDir dir;
    fs::path app_home = dir.path() / ".brisal-desktop";
    fs::path workspace = app_home / "workspace";
    fs::path agents_root = workspace / ".agents/skills";
    fs::path claude_root = workspace / ".claude/skills";

    // The default instructions are valid, so tests about names or descriptions need not give any.
    core::Result<SkillInfo> save(std::string name, std::string description,
                                 std::string instructions = "Do it.") {
        return save_user_skill(app_home, SaveSkillInput{.name = std::move(name),
                                                        .description = std::move(description),
                                                        .instructions = std::move(instructions)});
    }
    // Gives "name/source" in the order of the listing, so one comparison covers the order, the
    // names and whether a skill counts as bundled or as the user's.
    std::vector<std::string> listed_names() {
        std::vector<std::string> names;
        const auto skills = list_skills(app_home).value();
        for (const auto& skill : skills)
            names.push_back(skill.name + "/" + skill.source);
        return names;
    }
};

TEST_F(Skills, SaveWritesBothRootsPrivately) {
    // Blanks around the name, the description and the instructions are trimmed; the empty line
    // inside the instructions stays, and the file ends with one line break.
    auto saved = save("  notes  ", " Take \"notes\" \t", "  Line one\n\nLine two  ");
    ASSERT_TRUE(saved) << saved.error();
    const std::string text =
        "---\nname: \"notes\"\ndescription: \"Take \\\"notes\\\"\"\n---\n\nLine one\n\nLine two\n";
    // Two files are written, but the path returned is the one below .agents/skills.
    EXPECT_EQ(*saved, (SkillInfo{.name = "notes",
                                 .description = "Take \"notes\"",
                                 .path = (agents_root / "notes/SKILL.md").string(),
                                 .content = text,
                                 .source = "user"}));
    for (const fs::path& root : {agents_root, claude_root}) {
        EXPECT_EQ(read_file(root / "notes/SKILL.md"), text);
        // Readable and writable by the owner alone.
        EXPECT_EQ(app_test::mode_of(root / "notes/SKILL.md"), 0600u);
        // One entry in the folder means that the save leaves no temporary file behind next to
        // SKILL.md.
        EXPECT_EQ(std::distance(fs::directory_iterator(root / "notes"), fs::directory_iterator()), 1);
    }
    const auto listed = list_skills(app_home).value();
    // The skill lies in both roots but is listed once.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].description, "Take \"notes\"");

    // Saving again replaces SKILL.md and leaves other files in the skill's folder alone.
    write_file(agents_root / "notes/extra.txt", "kept");
    ASSERT_TRUE(save("notes", "Replaced"));
    EXPECT_EQ(read_file(agents_root / "notes/extra.txt"), "kept");
    EXPECT_EQ(list_skills(app_home).value()[0].description, "Replaced");
}

TEST_F(Skills, DescriptionsComeBackAsSavedAfterRepeatedSaves) {
    struct Case {
        std::string description;
        std::string written; // the description line's value in SKILL.md
    };
    const std::vector<Case> cases = {
        {"Say \"hi\" first", R"("Say \"hi\" first")"},
        {"Read C:\\Users\\me\\notes", R"("Read C:\\Users\\me\\notes")"},
        {"Split sections with --- rules", R"("Split sections with --- rules")"},
        {"tab\there \u00e9 \U0001F600", R"("tab\there )"
                                        "\u00e9 \U0001F600\""},
        {"odd \x7f \u0085 \u2028 \ufeff end", R"("odd \u007F \u0085 \u2028 \uFEFF end")"},
    };
    for (const auto& c : cases) {
        // From the second round on, the description that was listed is saved again, as a user does
        // who edits a skill. If reading did not undo the escapes exactly, they would pile up:
        // \"hi\" would be written as \\\"hi\\\" the next time.
        for (int round = 0; round < 3; ++round) {
            const auto listed = list_skills(app_home).value();
            const std::string description = listed.empty() ? c.description : listed[0].description;
            ASSERT_TRUE(save("notes", description));
            EXPECT_EQ(list_skills(app_home).value()[0].description, c.description) << c.written;
        }
        // The copy for Claude is read by the parser and the other copy is compared as text, so
        // both the value and its written form are fixed.
        EXPECT_EQ(frontmatter_value(read_file(claude_root / "notes/SKILL.md"), "description"), c.description);
        EXPECT_NE(read_file(agents_root / "notes/SKILL.md").find("\ndescription: " + c.written + "\n"),
                  std::string::npos)
            << c.written;
        // Without this the first round of the next case would find the old skill and save its
        // description instead of the new one.
        ASSERT_TRUE(delete_user_skill(app_home, "notes"));
    }
}

// A name that a YAML reader would take for a null, a boolean, a number or a list is written as the text it
// is.
TEST_F(Skills, NamesAreWrittenAsQuotedText) {
    // These pass the name rule, which allows digits and hyphens anywhere, so quoting is what keeps
    // them text. Even "---" must not be taken for the end of the block.
    for (const std::string name : {"null", "true", "false", "yes", "off", "y", "123", "007", "1e3", "0x1f",
                                   "-1", "-", "---", "1-2", "nan"}) {
        ASSERT_TRUE(save(name, "d")) << name;
        for (const fs::path& root : {agents_root, claude_root})
            EXPECT_TRUE(read_file(root / name / "SKILL.md").starts_with("---\nname: \"" + name + "\"\n"))
                << name;
        const auto listed = list_skills(app_home).value();
        ASSERT_EQ(listed.size(), 1u) << name;
        EXPECT_EQ(listed[0].name, name);
        ASSERT_TRUE(delete_user_skill(app_home, name)) << name;
    }
    // Values beyond the name rules read back as written too.
    for (const std::string value : {"a: b", "a # b", "#x", "\"quoted\"", "'single'", " lead", "trail ", "[x]",
                                    "{x}", "&a", "*a", "!t", "|", ">", "%x", "@x", "`x", "a\\b"}) {
        // The file text is built directly, since a save would refuse these names and trim the
        // blanks around " lead" and "trail ".
        const std::string text = skill_file_text({.name = value, .description = value, .instructions = "i"});
        EXPECT_EQ(frontmatter_value(text, "name"), value) << text;
        EXPECT_EQ(frontmatter_value(text, "description"), value) << text;
    }
}

TEST_F(Skills, SaveRefusals) {
    const std::string bad_name =
        "skill name must be 1-64 lowercase letters, numbers, or hyphens and cannot use a bundled skill name";
    const std::string bad_description = "skill description must be one line and at most 240 characters";
    const std::string bad_instructions = "skill instructions must be 1-100,000 characters";
    struct Case {
        std::string name;
        std::string description;
        std::string instructions;
        std::string error; // empty: accepted
    };
    // Lengths count characters and not bytes: the e-acute with 239 letters is 241 bytes and is
    // accepted. They are taken after trimming, so blanks alone count as empty. A carriage return
    // breaks the one-line rule just as a line feed does. In the last row all three fields are bad,
    // and the error for the name is the one returned.
    const std::vector<Case> cases = {
        {"Upper", "d", "i", bad_name},
        {"brisal-settings", "d", "i", bad_name},
        {std::string(65, 'a'), "d", "i", bad_name},
        {std::string(64, 'a'), "d", "i", ""},
        {"ok", std::string(240, 'a'), "i", ""},
        {"ok", "\u00e9" + std::string(239, 'a'), "i", ""},
        {"ok", std::string(241, 'a'), "i", bad_description},
        {"ok", "   ", "i", bad_description},
        {"ok", "two\nlines", "i", bad_description},
        {"ok", "two\rlines", "i", bad_description},
        {"ok", "d", " \n ", bad_instructions},
        {"ok", "d", std::string(100'000, 'x'), ""},
        {"ok", "d", std::string(100'001, 'x'), bad_instructions},
        {"bad/../x", "   ", "", bad_name}, // the name is checked first
    };
    for (const auto& c : cases) {
        auto saved = save(c.name, c.description, c.instructions);
        // A success is turned into an empty string to match the table. Only the size of the
        // description is printed, as the text may be long.
        EXPECT_EQ(saved ? std::string() : saved.error(), c.error) << c.name << " / " << c.description.size();
    }
}

TEST_F(Skills, ListOnlySkillDirectoriesWithARegularFile) {
    // A missing root is an empty list and not an error, as on the first start.
    EXPECT_TRUE(list_skills(app_home).value().empty()); // no root yet

    write_file(agents_root / "brisal/SKILL.md", "---\nname: brisal\ndescription: Core\n---\n");
    write_file(agents_root / "brisal/references/x.md", "ref");
    // The name in the front matter wins over the folder's name, also when deciding whether the
    // skill is bundled: this one is listed as "brisal-settings/core".
    write_file(agents_root / "zeta/SKILL.md", "---\nname: brisal-settings\n---\n");
    // Without front matter the folder's name and a standard description are used, as checked
    // below.
    write_file(agents_root / "bare/SKILL.md", "No front matter");
    // The name rule applies to saving; a skill placed here by hand with a capital letter is still
    // listed.
    write_file(agents_root / "Hand/SKILL.md", "---\nname: Hand\n---\n");
    write_file(agents_root / "stray.md", "---\nname: stray\n---\n");
    fs::create_directories(agents_root / "empty");
    // A directory called SKILL.md is passed over without an error, like a folder that has none.
    fs::create_directories(agents_root / "dir-file/SKILL.md");
    write_file(dir.path() / "outside/SKILL.md", "---\nname: outside\n---\n");
    fs::create_directories(agents_root / "linked-file");
    // Neither a linked SKILL.md nor a linked skill folder is followed, so "outside" must not
    // appear in the list.
    fs::create_symlink(dir.path() / "outside/SKILL.md", agents_root / "linked-file/SKILL.md");
    fs::create_symlink(dir.path() / "outside", agents_root / "linked-dir");

    EXPECT_EQ(listed_names(),
              (std::vector<std::string>{"Hand/user", "bare/user", "brisal/core", "brisal-settings/core"}));
    const auto bare = list_skills(app_home).value()[1];
    EXPECT_EQ(bare.description, "Installed instruction bundle");
    EXPECT_EQ(bare.content, "No front matter");
    EXPECT_EQ(bare.path, (agents_root / "bare/SKILL.md").string());

    // One unreadable file fails the whole listing, and the error gives its path.
    write_file(agents_root / "broken/SKILL.md", "\xff");
    EXPECT_EQ(list_skills(app_home).error(),
              "read " + (agents_root / "broken/SKILL.md").string() + ": file is not valid UTF-8");
    // The second argument is the size limit for a SKILL.md. The test does not fix which file is
    // reported first, so it compares the start and the end of the error and not the name between
    // them.
    const auto too_large = list_skills(app_home, 2);
    ASSERT_FALSE(too_large);
    EXPECT_TRUE(too_large.error().starts_with("read " + agents_root.string()));
    EXPECT_TRUE(too_large.error().ends_with("/SKILL.md: file is too large"));
}

TEST_F(Skills, SortedByNameBytes) {
    // The folders are made in a different order from the expected one. Comparing bytes puts "Z"
    // before "b", and "brisal" before the longer names that begin with it.
    for (const std::string name : {"brisal-settings", "brisal-automations", "brisal", "b", "Z"})
        write_file(agents_root / ("d-" + name) / "SKILL.md", "---\nname: " + name + "\n---\n");
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"Z/user", "b/user", "brisal/core",
                                                        "brisal-automations/core", "brisal-settings/core"}));
}

TEST_F(Skills, Delete) {
    ASSERT_TRUE(save("both", "d"));
    // A skill that is in the second root alone can still be deleted; finding it in one root is
    // enough.
    write_file(claude_root / "claude-only/SKILL.md", "x");
    ASSERT_TRUE(save("with-extra", "d"));
    // A folder that holds a file besides SKILL.md is kept for that file's sake, while the copy
    // without extras goes away completely.
    write_file(agents_root / "with-extra/notes.md", "x");

    EXPECT_TRUE(delete_user_skill(app_home, "both"));
    EXPECT_FALSE(fs::exists(agents_root / "both"));
    EXPECT_FALSE(fs::exists(claude_root / "both"));
    EXPECT_TRUE(delete_user_skill(app_home, "claude-only"));
    EXPECT_TRUE(delete_user_skill(app_home, "with-extra"));
    EXPECT_TRUE(fs::exists(agents_root / "with-extra/notes.md"));
    EXPECT_FALSE(fs::exists(claude_root / "with-extra"));

    EXPECT_EQ(delete_user_skill(app_home, "both").error(), "user skill not found");
    // The name is not trimmed here, unlike in a save, so a leading space makes it invalid. Bundled
    // names are refused in the same way.
    EXPECT_EQ(delete_user_skill(app_home, " both").error(), "invalid user skill name");
    EXPECT_EQ(delete_user_skill(app_home, "brisal").error(), "invalid user skill name");
}

TEST_F(Skills, DeletingWhereASkillFolderIsAFileFailsWithTheFileError) {
    const std::string not_a_directory = "delete user skill: Not a directory (os error 20)";
    struct Case {
        std::string name;
        bool agents_file; // a file in place of the skill's folder under .agents/skills, else a saved skill
        bool claude_file; // the same under .claude/skills
    };
    const Case cases[] = {
        {"first-root", true, false},
        {"second-root", false, true},
        {"both-roots", true, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The save makes both copies first, so each row breaks just the roots it names and the
        // other root holds a real skill.
        ASSERT_TRUE(save(row.name, "d"));
        for (auto [file, root] :
             {std::pair{row.agents_file, agents_root}, std::pair{row.claude_file, claude_root}}) {
            if (!file)
                continue;
            // The folder has to go before a file can take its name.
            fs::remove_all(root / row.name);
            write_file(root / row.name, "a file");
        }
        EXPECT_EQ(delete_user_skill(app_home, row.name).error(), not_a_directory);
        // A failure on the first root leaves the second untouched.
        if (row.agents_file && !row.claude_file) {
            EXPECT_TRUE(fs::exists(claude_root / row.name / "SKILL.md"));
        }
        // In the "second-root" row the first copy is already deleted when the second root fails;
        // it is not put back.
        if (!row.agents_file) {
            EXPECT_FALSE(fs::exists(agents_root / row.name));
        }
    }
    // A root that is a file fails the same way.
    fs::remove_all(workspace / ".agents");
    // The copy of "first-root" below .claude/skills still exists, yet the error of the first root
    // is returned and not a success.
    write_file(workspace / ".agents", "a file");
    EXPECT_EQ(delete_user_skill(app_home, "first-root").error(), not_a_directory);
}

TEST_F(Skills, LinksInTheRootsAreRefused) {
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside / "victim");
    write_file(outside / "victim/SKILL.md", "theirs");
    // The parent folder has to exist before claude_root itself can be made as a link further down.
    fs::create_directories(workspace / ".claude");
    const std::string link_text = "Too many levels of symbolic links (os error 40)";

    // A link as a skill's directory.
    fs::create_directories(agents_root);
    fs::create_directory_symlink(outside / "victim", agents_root / "victim");
    // The link is refused while opening the skill's folder, so nothing is written into the folder
    // it leads to; the check of "theirs" below proves it for the save and the delete.
    EXPECT_EQ(save("victim", "d").error(), "create skill directory: " + link_text);
    EXPECT_EQ(delete_user_skill(app_home, "victim").error(), "delete user skill: " + link_text);
    EXPECT_EQ(read_file(outside / "victim/SKILL.md"), "theirs");

    // A link as a whole root: the first root is written, the second refused.
    fs::create_directory_symlink(outside, claude_root);
    EXPECT_EQ(save("fresh", "d").error(), "create skill directory: " + link_text);
    // The copy in the first root stays after the second one is refused: a failed save is not
    // rolled back.
    EXPECT_TRUE(fs::exists(agents_root / "fresh/SKILL.md"));
    EXPECT_FALSE(fs::exists(outside / "fresh"));
    EXPECT_EQ(delete_user_skill(app_home, "fresh").error(), "delete user skill: " + link_text);
    EXPECT_EQ(read_file(outside / "victim/SKILL.md"), "theirs");

    // A link as SKILL.md is replaced by the save, never written through.
    fs::remove(claude_root);
    fs::create_directories(agents_root / "own");
    fs::create_symlink(outside / "victim/SKILL.md", agents_root / "own/SKILL.md");
    ASSERT_TRUE(save("own", "d"));
    EXPECT_EQ(read_file(outside / "victim/SKILL.md"), "theirs");
    // The link itself gave way to a regular file, which is why the file it pointed to is
    // unchanged.
    EXPECT_FALSE(fs::is_symlink(agents_root / "own/SKILL.md"));
}

// Runs the skill commands as a caller of the registry would, with JSON arguments and results.
// `home` must come before `env`, which takes its path, and `runtime` before `commands`, which is
// built on it.
class SkillCommands : public ::testing::Test {
  protected:
    app_test::TempDir home;
    app_test::ScopedEnv env{"HOME", home.path().string()};
    core::Runtime runtime{core::Runtime::Options{.task_threads = 2, .blocking_threads = 2}};
    app_test::CommandDispatch commands{runtime};

    void SetUp() override {
        // The commands are registered before the dispatcher is started.
        ASSERT_TRUE(register_skill_commands(commands.registry));
        commands.start();
    }
};

TEST_F(SkillCommands, SaveListDelete) {
    // The unknown field "x" is ignored and does not fail the call.
    auto saved = commands.call(
        "save_user_skill",
        {{"input", {{"name", "notes"}, {"description", "D"}, {"instructions", "I"}, {"x", 1}}}});
    ASSERT_TRUE(saved) << saved.error();
    const std::string path =
        (home.path() / ".brisal-desktop/workspace/.agents/skills/notes/SKILL.md").string();
    // The result is compared as text, which also fixes the order of the keys. In these raw strings
    // \n and \" are the JSON escapes of the file's content.
    const std::string expected =
        R"({"name":"notes","description":"D","path":")" + path +
        R"(","content":"---\nname: \"notes\"\ndescription: \"D\"\n---\n\nI\n","source":"user"})";
    EXPECT_EQ(core::json::dump(*saved), expected);
    EXPECT_EQ(core::json::dump(commands.call("list_skills").value()), "[" + expected + "]");
    // A successful delete returns null, and the empty list that follows is an array and not null.
    EXPECT_EQ(commands.call("delete_user_skill", {{"name", "notes"}}).value(), nullptr);
    EXPECT_EQ(commands.call("list_skills").value(), Json::array());

    // A missing field and a field that is null give different errors; null does not count as an
    // empty string.
    EXPECT_EQ(commands.call("save_user_skill", {{"input", {{"name", "n"}, {"description", "d"}}}}).error(),
              "invalid argument `input` for command `save_user_skill`: missing field `instructions`");
    EXPECT_EQ(
        commands
            .call("save_user_skill",
                  {{"input", {{"name", "n"}, {"description", nullptr}, {"instructions", "i"}}}})
            .error(),
        "invalid argument `input` for command `save_user_skill`: invalid type: null, expected a string");
    EXPECT_EQ(commands.call("delete_user_skill", Json::object()).error(),
              "command delete_user_skill missing required key name");

    // Hides the fixture's HOME until the end of the test. HOME is looked up when a command runs,
    // so the change takes effect although the commands are already started.
    app_test::ScopedEnv no_home{"HOME", std::nullopt};
    EXPECT_EQ(commands.call("list_skills").error(), "HOME is not set");
    // The name is checked before the home is looked up: a bad name gets its own error even without
    // HOME, and a good one gets as far as the missing home.
    EXPECT_EQ(commands.call("delete_user_skill", {{"name", "Bad"}}).error(), "invalid user skill name");
    EXPECT_EQ(commands.call("delete_user_skill", {{"name", "good"}}).error(), "HOME is not set");
}

} // namespace
