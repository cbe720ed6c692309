/*
 * Exercises how each agent's private home is prepared, and how its settings, session ids, prompts
 * and sign-in answers are checked. The file tests share a fixture that builds a fresh directory
 * tree per test and hands the code under test callbacks in place of the real application home and
 * bundled programs. They act through calls such as prepare, then read back bytes, modes and links
 * from disk. The remaining tests need no fixture and mostly run tables of input and expected
 * result, where an empty optional or empty string selects the other outcome.
 */
#include "agents/harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "core/json.h"

namespace agents {
namespace {

using app_test::read_file;

// The stream is a temporary, so the content is flushed and the file closed before the mode is set.
// Setting the mode explicitly makes it independent of the umask, which the tests on tightened
// modes rely on.
void write_file(const fs::path& path, std::string_view content, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, static_cast<fs::perms>(mode));
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask drops the
// file type but keeps the setuid, setgid and sticky bits, so a comparison with 0700 also rules
// those out. If lstat fails, the test is marked failed and the zeroed status gives 0.
mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// SetUp makes only the parent of the application home, never the home itself, so a test can see
// what is created on first use. The outside directory holds what links point at, to show whether
// anything was changed through a link.
class HarnessFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/harness-test-XXXXXX";
        m_root = ::mkdtemp(pattern);
        fs::create_directories(m_root / "home");
        fs::create_directories(m_root / "outside");
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path app_home() const { return m_root / "home" / ".brisal-desktop"; }
    fs::path outside() const { return m_root / "outside"; }
    fs::path codex_home() const { return app_home() / "codex-home"; }
    fs::path claude_home() const { return app_home() / "claude-home"; }

    // The home is captured by value, so the callback does not refer back to the fixture. No
    // bundled program is offered here; tests that need one replace bundled_sidecar.
    HarnessPaths paths() const {
        return HarnessPaths{
            .app_home = [home = app_home()]() -> core::Result<fs::path> { return home; },
            .bundled_sidecar = [](std::string_view) -> std::optional<fs::path> { return std::nullopt; },
        };
    }

    fs::path m_root;
};

// Ends every item with a newline, the last one included, so an empty string becomes a blank line
// and more text can be appended directly as a new line.
std::string lines(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& line : items)
        out += line + "\n";
    return out;
}

TEST_F(HarnessFiles, CodexPolicyFilesAreWrittenByteForByte) {
    ASSERT_TRUE(prepare(paths(), Harness::Codex));
    // The filesystem table has to come last: in TOML a key belongs to the table header above it,
    // so the roots appended for a particular home land in that table.
    const std::string fixed = lines({
        R"(approval_policy = "never")",
        R"(allow_login_shell = false)",
        R"(default_permissions = "brisal-desktop")",
        R"(service_tier = "flex")",
        "",
        R"([permissions.brisal-desktop])",
        R"(description = "Read only the Brisal agent workspace without command network access.")",
        "",
        R"([permissions.brisal-desktop.filesystem])",
        R"(":minimal" = "read")",
        R"(":workspace_roots" = "read")",
    });
    const std::string rules = lines({
        "prefix_rule(",
        R"(    pattern = ["brisal"],)",
        R"(    decision = "allow",)",
        R"(    justification = "Use the Brisal Desktop command gate outside the agent sandbox.",)",
        "    match = [",
        R"(        "brisal --json whoami",)",
        R"(        "brisal --json credentials",)",
        R"(        "brisal --json portfolio --address 11111111111111111111111111111111",)",
        "    ],",
        "    not_match = [",
        R"(        "brisal-agent --json whoami",)",
        R"(        "/Applications/Brisal.app/Contents/MacOS/brisal-runtime --json whoami",)",
        "    ],",
        ")",
    });
    // The profile reads the program's sandbox helper links under the home.
    const std::string config =
        fixed + "\"" + (codex_home() / "tmp" / "arg0-linux").string() + "\" = \"read\"\n";
    // The constant holds only the part that is the same for every home. The file on disk is that
    // text followed by the root that depends on the home's path.
    EXPECT_EQ(kCodexConfigToml, fixed);
    EXPECT_EQ(read_file(codex_home() / "config.toml"), config);
    EXPECT_EQ(read_file(codex_home() / "rules" / "brisal.rules"), rules);
    EXPECT_EQ(mode_of(codex_home()), 0700u);
    EXPECT_EQ(mode_of(codex_home() / "config.toml"), 0600u);
    EXPECT_EQ(mode_of(codex_home() / "rules"), 0700u);
    EXPECT_EQ(mode_of(codex_home() / "rules" / "brisal.rules"), 0600u);
    // Ties the separately declared profile name to the text of the config, so renaming one without
    // the other fails here.
    EXPECT_NE(config.find(kCodexPermissionProfile), std::string::npos);

    // A user edit does not survive the next use; no temporary file is left behind.
    write_file(codex_home() / "config.toml", "approval_policy = \"always\"\n", 0644);
    ASSERT_TRUE(prepare(paths(), Harness::Codex));
    EXPECT_EQ(read_file(codex_home() / "config.toml"), config);
    EXPECT_EQ(mode_of(codex_home() / "config.toml"), 0600u);
    // Both directories are scanned because the config and the rules file are written into
    // different ones.
    for (const auto& dir : {codex_home(), codex_home() / "rules"}) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".policy-")) << entry.path();
        }
    }
}

// Each row points the same link, app/codex, at another target and compares the whole config text.
// The helper folder's root is expected in every row. A root for the program follows only where the
// link leads to a file, and it names the resolved file, not the link or its folder.
TEST_F(HarnessFiles, CodexConfigReadsOnlyTheResolvedProgramFile) {
    // The program is found through a link, as beside the application; the user's files sit beside its target.
    const fs::path real = outside() / "vendor \"bin\"\\x";
    fs::create_directories(real);
    write_file(real / "codex", "#!/bin/sh\n", 0755);
    // The exact comparison below would fail if this neighbour, or the folder holding it, were
    // granted as well.
    write_file(real / "notes.txt", "the user's\n");
    fs::create_directories(real / "program-dir");
    fs::create_directories(m_root / "app");
    const std::string helper_links =
        "\"" + (codex_home() / "tmp" / "arg0-linux").string() + "\" = \"read\"\n";
    // Quotes and backslashes must be escaped inside a TOML basic string: the folder vendor "bin"\x
    // on disk has to appear as vendor \"bin\"\\x. On POSIX a backslash is an ordinary file name
    // character, so the path can be joined with the escaped name already in it.
    const std::string quoted_real =
        "\"" + (outside() / "vendor \\\"bin\\\"\\\\x" / "codex").string() + "\" = \"read\"\n";
    struct Case {
        std::string name;
        fs::path link_target; // what app/codex links to
        std::string roots;    // the profile's roots after the fixed part
    };
    const std::vector<Case> cases = {
        {"a link to the program", real / "codex", helper_links + quoted_real},
        {"a program in the folder holding the home", app_home() / "codex",
         helper_links + "\"" + (app_home() / "codex").string() + "\" = \"read\"\n"},
        {"a link to a directory", real / "program-dir", helper_links},
        {"a dangling link", real / "missing", helper_links},
    };
    // This program sits right beside codex-home. Its row shows that only the file becomes
    // readable, not the folder that also holds the agents' homes.
    fs::create_directories(app_home());
    write_file(app_home() / "codex", "#!/bin/sh\n", 0755);
    HarnessPaths with_program = paths();
    // Returns the path without looking whether anything is there, so the dangling link and the
    // link to a directory reach codex_config, which has to sort them out itself.
    with_program.bundled_sidecar = [app = m_root / "app"](std::string_view name) -> std::optional<fs::path> {
        return app / std::string(name);
    };
    for (const auto& row : cases) {
        // Removes the link, not what it points to, and does nothing on the first row. Without it
        // the next create_symlink would throw because the name is taken.
        fs::remove(m_root / "app" / "codex");
        fs::create_symlink(row.link_target, m_root / "app" / "codex");
        auto config = codex_config(codex_home(), with_program);
        ASSERT_TRUE(config) << row.name << ": " << config.error();
        EXPECT_EQ(*config, std::string(kCodexConfigToml) + row.roots) << row.name;
    }

    // The byte 0xff never occurs in valid UTF-8, so this path cannot be written as TOML text. The
    // expected result is an error, not a config with a damaged path.
    auto unreadable = codex_config(fs::path("/tmp/\xff"), paths());
    ASSERT_FALSE(unreadable);
}

// Each row arranges the disk, calls prepare once for its agent, compares the error and then runs
// its own check. The check also runs after an expected refusal, since what a refused call left
// untouched matters as much as its message.
TEST_F(HarnessFiles, PrepareCases) {
    struct Case {
        std::string name;
        Harness kind;
        std::function<void()> arrange;
        std::optional<std::string> error; // nullopt: success
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"claude gets a private home and nothing of ChatGPT's", Harness::Claude, [] {}, std::nullopt,
         [&] {
             EXPECT_EQ(mode_of(claude_home()), 0700u);
             EXPECT_FALSE(fs::exists(claude_home() / "rules"));
             EXPECT_FALSE(fs::exists(claude_home() / "config.toml"));
         }},
        {"a linked home is refused and its target untouched", Harness::Codex,
         [&] {
             fs::create_directories(app_home());
             // Set explicitly so that the umask cannot decide it. If prepare tightened the home
             // through the link, this mode would turn into 0700 and the check below would notice.
             fs::permissions(outside(), static_cast<fs::perms>(0755));
             fs::create_directory_symlink(outside(), codex_home());
         },
         "Provider directory must not be a symbolic link",
         [&] {
             EXPECT_EQ(mode_of(outside()), 0755u);
             EXPECT_TRUE(fs::is_empty(outside()));
         }},
        {"a linked sign-in file is refused", Harness::Claude,
         [&] {
             fs::create_directories(claude_home());
             // A chmod on the link would follow it and change this file, so finding 0644 still in
             // place shows that the refusal came first.
             write_file(outside() / "auth.json", "{}", 0644);
             fs::create_symlink(outside() / "auth.json", claude_home() / "auth.json");
         },
         "Provider authentication must be a regular file",
         [&] { EXPECT_EQ(mode_of(outside() / "auth.json"), 0644u); }},
        {"a sign-in directory is refused", Harness::Codex,
         [&] { fs::create_directories(codex_home() / ".credentials.json"); },
         "Provider authentication must be a regular file", [] {}},
        {"sign-in files become 0600", Harness::Codex,
         [&] {
             fs::create_directories(codex_home());
             write_file(codex_home() / "auth.json", "{}", 0644);
             write_file(codex_home() / ".credentials.json", "{}", 0666);
         },
         std::nullopt,
         [&] {
             EXPECT_EQ(mode_of(codex_home() / "auth.json"), 0600u);
             EXPECT_EQ(mode_of(codex_home() / ".credentials.json"), 0600u);
         }},
        {"stray rule files and links are removed, link targets kept", Harness::Codex,
         [&] {
             fs::create_directories(codex_home() / "rules");
             write_file(codex_home() / "rules" / "old.rules", "x");
             write_file(outside() / "kept.rules", "keep");
             fs::create_symlink(outside() / "kept.rules", codex_home() / "rules" / "linked.rules");
         },
         std::nullopt,
         [&] {
             EXPECT_FALSE(fs::exists(codex_home() / "rules" / "old.rules"));
             // Asks about the link itself. The exists call used for the plain file follows links,
             // so it would answer for the target instead.
             EXPECT_FALSE(fs::is_symlink(codex_home() / "rules" / "linked.rules"));
             EXPECT_EQ(read_file(outside() / "kept.rules"), "keep");
         }},
        {"a subdirectory in rules is refused", Harness::Codex,
         [&] { fs::create_directories(codex_home() / "rules" / "nested"); },
         "Codex rules directory contains an unsupported entry", [] {}},
        {"a linked rules folder is refused and its target untouched", Harness::Codex,
         [&] {
             fs::create_directories(codex_home());
             write_file(outside() / "user.rules", "mine");
             fs::create_directory_symlink(outside(), codex_home() / "rules");
         },
         (codex_home() / "rules").string() + " must not be a symbolic link",
         [&] {
             EXPECT_EQ(read_file(outside() / "user.rules"), "mine");
             // Had the rules been written through the link, they would have appeared here under
             // this name.
             EXPECT_FALSE(fs::exists(outside() / "brisal.rules"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share one fixture, so both trees are reset before each. remove_all deletes symbolic
        // links without following them, and the outside directory is made again because several
        // rows write into it or link to it.
        fs::remove_all(app_home());
        fs::remove_all(outside());
        fs::create_directories(outside());
        c.arrange();
        const auto result = prepare(paths(), c.kind);
        if (!c.error) {
            EXPECT_TRUE(result) << result.error();
        } else {
            // An ASSERT leaves the test at once, so error() is not asked of a successful result;
            // the rows after it are then skipped.
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
        }
        c.check();
    }
}

// With no home, state_home turns the failure into an empty optional, and prepare answers with its
// own message instead of passing on the callback's text. The program errors come from the empty
// sidecar lookup and name the agent as the user sees it.
TEST_F(HarnessFiles, UnknownApplicationHome) {
    HarnessPaths no_home{
        .app_home = []() -> core::Result<fs::path> { return core::fail("HOME is not set"); },
        .bundled_sidecar = [](std::string_view) -> std::optional<fs::path> { return std::nullopt; },
    };
    EXPECT_EQ(state_home(no_home, Harness::Claude), std::nullopt);
    EXPECT_EQ(prepare(no_home, Harness::Codex).error(), "Brisal provider directory is unavailable");
    EXPECT_EQ(clear_authentication(no_home, Harness::Codex).error(),
              "ChatGPT does not use app-owned authentication");
    EXPECT_EQ(program(no_home, Harness::Codex).error(), "bundled ChatGPT runtime is missing");
    EXPECT_EQ(program(no_home, Harness::Claude).error(), "bundled Claude runtime is missing");
}

// A bare file name has an empty parent path, so it is refused instead of landing in the working
// directory. Missing parents are created, the one holding the file with mode 0700, while a parent
// that is a link is refused before anything reaches its target.
TEST_F(HarnessFiles, WritePrivateFileRefusesLinkedParentsAndBareNames) {
    EXPECT_EQ(write_private_file("config.toml", "x").error(), "config.toml has no parent");
    fs::create_directory_symlink(outside(), m_root / "linked");
    EXPECT_EQ(write_private_file(m_root / "linked" / "f", "x").error(),
              (m_root / "linked").string() + " must not be a symbolic link");
    EXPECT_TRUE(fs::is_empty(outside()));
    ASSERT_TRUE(write_private_file(m_root / "new" / "dir" / "f", "bytes"));
    EXPECT_EQ(read_file(m_root / "new" / "dir" / "f"), "bytes");
    EXPECT_EQ(mode_of(m_root / "new" / "dir"), 0700u);
}

// Clearing can be repeated: a missing home or a missing auth.json counts as success. Only
// auth.json goes; .credentials.json in the same home stays.
TEST_F(HarnessFiles, ClearAuthentication) {
    EXPECT_TRUE(clear_authentication(paths(), Harness::Codex)); // no home yet
    fs::create_directories(codex_home());
    EXPECT_TRUE(clear_authentication(paths(), Harness::Codex)); // no auth.json
    write_file(codex_home() / "auth.json", "{}");
    write_file(codex_home() / ".credentials.json", "{}");
    EXPECT_TRUE(clear_authentication(paths(), Harness::Codex));
    EXPECT_FALSE(fs::exists(codex_home() / "auth.json"));
    EXPECT_TRUE(fs::exists(codex_home() / ".credentials.json"));
}

// Backend ids match exactly, case included. The agent shown as ChatGPT has the id codex, so its
// display name must not be used as an id.
TEST(HarnessKinds, BackendIdsAndNames) {
    EXPECT_EQ(harness_for_backend("claude"), Harness::Claude);
    EXPECT_EQ(harness_for_backend("codex"), Harness::Codex);
    EXPECT_EQ(harness_for_backend("Claude"), std::nullopt);
    EXPECT_EQ(harness_for_backend("chatgpt"), std::nullopt);
    EXPECT_EQ(display_name(Harness::Codex), "ChatGPT");
    EXPECT_EQ(program_name(Harness::Codex), "codex");
    EXPECT_EQ(home_dir_name(Harness::Claude), "claude-home");
}

// Blanks around a value are trimmed first, and a value of blanks alone counts as not set, so "
// sonnet  " gives "sonnet" and "   " gives no model. A model id may have 100 characters but not
// 101, and may not begin with a dash. Effort is matched in lower case only, so "High" is refused.
TEST(RunSettings, ModelAndEffortRules) {
    struct Case {
        std::optional<std::string> model;
        std::optional<std::string> effort;
        std::optional<RunSettings> expected; // nullopt: the error below
        std::string error;
    };
    const std::string bad_model = "model id contains unsupported characters";
    const std::string bad_effort = "effort must be low, medium, or high";
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, RunSettings{}, ""},
        {"  sonnet  ", " high ", RunSettings{"sonnet", "high"}, ""},
        {"   ", "", RunSettings{}, ""},
        {"claude-opus-4.1:beta/x_y", "low", RunSettings{"claude-opus-4.1:beta/x_y", "low"}, ""},
        {std::string(100, 'a'), std::nullopt, RunSettings{std::string(100, 'a'), std::nullopt}, ""},
        {std::string(101, 'a'), std::nullopt, std::nullopt, bad_model},
        {"-sonnet", std::nullopt, std::nullopt, bad_model},
        {"son net", std::nullopt, std::nullopt, bad_model},
        {"sonnet@1", std::nullopt, std::nullopt, bad_model},
        {"sonnet+1", std::nullopt, std::nullopt, bad_model},
        {"s\u00f6nnet", std::nullopt, std::nullopt, bad_model},
        {"bad model", "Extreme", std::nullopt, bad_model}, // the model is checked first
        {std::nullopt, "High", std::nullopt, bad_effort},
        {std::nullopt, "max", std::nullopt, bad_effort},
    };
    for (const auto& c : cases) {
        auto result = validate_run_settings(c.model, c.effort);
        SCOPED_TRACE(c.model.value_or("<none>") + " / " + c.effort.value_or("<none>"));
        if (c.expected) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(*result, *c.expected);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

// The length limit is 200: an id of 200 characters passes and one of 201 does not. A leading dash
// is refused, so an id cannot look like a command line option, while dashes further in are fine.
// Control characters are refused too, including U+0085, which takes two bytes in UTF-8.
TEST(SessionId, ValidatedBeforeResume) {
    struct Case {
        std::string id;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {std::string(200, 'a'), true},
        {std::string(201, 'a'), false},
        {"", false},
        {"--dangerously-skip-permissions", false},
        {"-x", false},
        {"abc\ndef", false},
        {"abc\x7f", false},
        {"abc\u0085", false},
        {"a-b_c.d", true},
    };
    for (const auto& c : cases) {
        auto result = validate_session_id(c.id);
        EXPECT_EQ(result.has_value(), c.valid) << c.id;
        if (!result) {
            EXPECT_EQ(result.error(), "invalid session id");
        }
    }
}

// Only a first word that the program could take for one of its commands is refused; the refusal names it. The
// page refuses by the same table before it stops a running turn for a message.
TEST(ClaudePrompt, ACommandWordFirstIsRefused) {
    struct Case {
        std::string prompt;
        std::string word; // empty: accepted
    };
    std::ifstream file(std::string(BRISAL_SOURCE_DIR) + "/frontend/src/controller/claudeCommandWords.json");
    ASSERT_TRUE(file) << "the page's table of command words is missing";
    std::stringstream text;
    text << file.rdbuf();
    auto table = core::json::parse(text.str());
    ASSERT_TRUE(table && table->is_array());
    std::vector<Case> cases;
    for (const auto& row : *table)
        cases.push_back({row.at("prompt").get<std::string>(), row.at("word").get<std::string>()});
    // Guards against a table that parses but has lost its rows, which would let the loop pass
    // while checking next to nothing.
    ASSERT_GT(cases.size(), 20u);
    // Bytes that are no UTF-8 are no white space either.
    cases.push_back({"/cost\xc3", ""});
    // A no-break space in UTF-8 is the two bytes c2 a0. The lone a0 here does not end the word, so
    // the prompt is not read as /cost followed by text. These rows are added in code because JSON
    // text must be valid UTF-8.
    cases.push_back({"/cost\xa0now", ""});
    for (const auto& c : cases) {
        auto result = validate_claude_prompt(c.prompt);
        if (c.word.empty()) {
            EXPECT_TRUE(result) << c.prompt;
            continue;
        }
        ASSERT_FALSE(result) << c.prompt;
        EXPECT_EQ(result.error(),
                  "Claude may read a message that begins with \u201c" + c.word +
                      "\u201d as one of its own commands, so it wasn\u2019t sent. To send it as "
                      "text, start the message with another character, such as a quotation mark.");
    }
}

// Claude is judged by a boolean loggedIn in JSON that makes up the whole output, so exit status 1
// with false still means signed out. For ChatGPT, success means signed in; after a failure, one
// line on either stream must read "not logged in", ignoring case and surrounding blanks. "you are
// not logged in" is therefore not enough.
TEST(SignInStatusText, ReadsEachAgentsAnswer) {
    struct Case {
        std::string name;
        Harness kind;
        bool success;
        std::string out;
        std::string err;
        // Empty is kept apart from false: an unclear answer must give an error, not report the
        // user as signed out.
        std::optional<bool> signed_in; // nullopt: could not be confirmed
    };
    const std::vector<Case> cases = {
        {"claude signed in", Harness::Claude, true, R"({"loggedIn":true,"authMethod":"claude.ai"})", "",
         true},
        {"claude signed out with status 1", Harness::Claude, false, "{\"loggedIn\": false}", "", false},
        {"claude json with blanks around", Harness::Claude, true, "\n  {\"loggedIn\":true}\n\n", "", true},
        {"claude banner before json", Harness::Claude, true, "Welcome\n{\"loggedIn\":true}", "",
         std::nullopt},
        {"claude loggedIn as text", Harness::Claude, true, R"({"loggedIn":"true"})", "", std::nullopt},
        {"claude no output", Harness::Claude, true, "", "", std::nullopt},
        {"claude array", Harness::Claude, true, "[true]", "", std::nullopt},
        {"chatgpt exit 0 silent", Harness::Codex, true, "", "", true},
        {"chatgpt not logged in on stderr", Harness::Codex, false, "", "  NOT LOGGED IN  \r\n", false},
        {"chatgpt not logged in on stdout", Harness::Codex, false, "warning\nNot logged in\n", "", false},
        {"chatgpt other text", Harness::Codex, false, "error: network down", "you are not logged in",
         std::nullopt},
        {"chatgpt invalid utf-8 around", Harness::Codex, false, "\xff\xfe", "not logged in", false},
    };
    for (const auto& c : cases) {
        auto result = parse_authentication_status(c.kind, c.success, c.out, c.err);
        if (c.signed_in) {
            ASSERT_TRUE(result) << c.name << ": " << result.error();
            EXPECT_EQ(*result, *c.signed_in) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(),
                      std::string(display_name(c.kind)) + " sign-in could not be confirmed. Try again.")
                << c.name;
        }
    }
}

// Known phrases are found anywhere in the text and in any case. Merely mentioning an expired
// access token does not count, nor does empty text.
TEST(SignInStatusText, ExpiredChatGptSignIn) {
    EXPECT_TRUE(
        codex_authentication_failed("stream error: Your Access Token Could Not Be Refreshed because..."));
    EXPECT_TRUE(codex_authentication_failed("PLEASE LOG OUT AND SIGN IN AGAIN"));
    EXPECT_FALSE(codex_authentication_failed("the access token expired"));
    EXPECT_FALSE(codex_authentication_failed(""));
}

} // namespace
} // namespace agents
