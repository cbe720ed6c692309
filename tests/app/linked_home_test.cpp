// Every subsystem that writes under the application home, with the home a symbolic link to a real folder (a
// common dotfiles set-up): each write goes through the link into the folder.

#include <gtest/gtest.h>

#include <functional>

#include "account/agent_access.h"
#include "agents/harness.h"
#include "app/app_test_support.h"
#include "app/persistence.h"
#include "app/workspace.h"
#include "attachments/attachments.h"
#include "automations/automation_store.h"
#include "content/skills.h"
#include "platform/instance_lock.h"

namespace {

namespace fs = std::filesystem;
using app_test::mode_of;

// The outcome of a write that also returns a value.
template <typename T> core::Result<void> outcome(const core::Result<T>& result) {
    // The value is dropped and just success or the error is kept, so writers with different return
    // types fit the one signature of Case::write.
    if (!result)
        return core::fail(result.error());
    return {};
}

constexpr std::string_view kAutomationId = "6f1c2b7e-8a4d-4c3e-9b1a-2d3e4f5a6b7c";

// Builds a temporary tree in which home() is a link to folder(). Tests write through home() and
// look in folder(), so a subsystem that replaced the link with a directory of its own would leave
// nothing where the checks look.
class LinkedHome : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(folder());
        // The folder starts at 0755, so the 0700 seen after the writes must have been set through
        // the link and can't be left over from its creation.
        fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        // Only the parent of the home is made: create_symlink throws if home() already exists.
        fs::create_directories(dir.path() / "home");
        fs::create_symlink(folder(), home());
        fs::create_directories(companions());
        app_test::write_file(companions() / "brisal-agent", "#!/bin/sh\n");
    }

    fs::path folder() const { return dir.path() / "dotfiles" / "brisal"; }
    fs::path home() const { return dir.path() / "home" / ".brisal-desktop"; }
    fs::path companions() const { return dir.path() / "bin"; }
    // Each call builds a new store, so the remove() at the end of the first test runs on a
    // different object from the one that saved the run. The path is captured by value and doesn't
    // refer back to the fixture.
    automations::AutomationStore store() const {
        return automations::AutomationStore(
            {.app_home = [home = home()]() -> core::Result<fs::path> { return home; }});
    }

    app_test::TempDir dir;
    // Declared after dir, so it is destroyed first, while the directory object still exists.
    core::Runtime runtime{core::Runtime::Options{.task_threads = 1, .blocking_threads = 1}};
};

TEST_F(LinkedHome, EverySubsystemWritesThroughTheLink) {
    struct Case {
        std::string name;
        std::function<core::Result<void>()> write;
        fs::path written; // relative to the folder behind the link
    };
    // The rows run in this order on one shared home, so later rows find what earlier ones created.
    // The checks after the loop also need the skill and automation run rows to have succeeded.
    const std::vector<Case> cases{
        {"the home made private", [&] { return app::ensure_app_home(home()); }, "."},
        {"instance lock",
         [&]() -> core::Result<void> {
             // The lock call returns a status without an error text, so the row supplies one.
             if (platform::acquire_instance_lock(home() / ".instance.lock") !=
                 platform::InstanceLock::Acquired)
                 return core::fail("instance lock unavailable");
             return {};
         },
         ".instance.lock"},
        {"page documents",
         [&] { return persistence::save_state(home(), "activity", core::json::Json::array()); },
         "state/activity.json"},
        {"workspace",
         [&]() -> core::Result<void> { return outcome(workspace::ensure(home() / "workspace")); },
         "workspace/AGENTS.md"},
        {"agent homes",
         [&]() -> core::Result<void> {
             const agents::HarnessPaths paths{
                 .app_home = [home = home()]() -> core::Result<fs::path> { return home; },
                 .bundled_sidecar = [](std::string_view) { return std::optional<fs::path>(); }};
             // A failure for Claude returns here and fails the row, though the path checked
             // afterwards belongs to Codex.
             TRY_VOID(agents::prepare(paths, agents::Harness::Claude));
             return agents::prepare(paths, agents::Harness::Codex);
         },
         "codex-home/config.toml"},
        {"agent command link",
         [&]() -> core::Result<void> {
             return outcome(account::agent_access::install_cli_link(
                 {.app_home = home(), .companions = {.executable_dir = companions(), .build_tree_dir = {}}}));
         },
         "bin/brisal"},
        {"automation definitions (save, pause, delete, the account change)",
         [&] { return store().pause_all(); }, "automations.json"},
        {"automation run", [&] { return store().save_run(kAutomationId, {}); },
         "automation-runs/" + std::string(kAutomationId) + ".json"},
        {"user skill",
         [&]() -> core::Result<void> {
             return outcome(content::skills::save_user_skill(
                 home(), {.name = "mine", .description = "Mine", .instructions = "Do it."}));
         },
         "workspace/.agents/skills/mine/SKILL.md"},
        {"staged attachment",
         [&]() -> core::Result<void> {
             const content::attachments::Context context{
                 .runtime = runtime,
                 .app_home = [home = home()]() -> core::Result<fs::path> { return home; }};
             // Staging is a task; run_task drives it to its result, so the file can be looked for
             // as soon as the row returns.
             return outcome(
                 app_test::run_task(runtime, content::attachments::stage_chat_attachments(
                                                 context, "turn_1",
                                                 {{.name = "a.txt",
                                                   .media_type = "text/plain",
                                                   .data_url = "data:text/plain;base64,aGVsbG8="}})));
         },
         "workspace/.attachments/turn_1/01-a.txt"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto written = row.write();
        // The error is streamed only when the expectation fails, so error() isn't called on a
        // successful result.
        EXPECT_TRUE(written) << written.error();
        // symlink_status examines the entry itself, so an entry that is a link counts as present
        // whatever its target.
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder() / row.written)));
    }
    // Guards against a write that swaps the link for a real directory.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(home())));
    EXPECT_EQ(mode_of(folder()), 0700u);
    // Removing a skill and an automation goes through the link too.
    EXPECT_TRUE(content::skills::delete_user_skill(home(), "mine"));
    EXPECT_TRUE(store().remove(kAutomationId));
    // Looks at the real folder, where the automation run row had put this file.
    EXPECT_FALSE(fs::exists(folder() / "automation-runs" / (std::string(kAutomationId) + ".json")));
}

// Links inside the home keep their refusals.
TEST_F(LinkedHome, LinksInsideItAreStillRefused) {
    // The target is a real directory, so the refusals below can't come from a dangling link.
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_symlink(dir.path() / "elsewhere", folder() / "automation-runs");
    EXPECT_EQ(store().save_run(kAutomationId, {}).error(), "create automation directory: not a directory");
    fs::create_symlink(dir.path() / "elsewhere", folder() / "codex-home");
    const agents::HarnessPaths paths{
        .app_home = [home = home()]() -> core::Result<fs::path> { return home; },
        .bundled_sidecar = [](std::string_view) { return std::optional<fs::path>(); }};
    EXPECT_EQ(agents::prepare(paths, agents::Harness::Codex).error(),
              "Provider directory must not be a symbolic link");
    // Both refusals must come before anything is written through the inner link.
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

} // namespace
