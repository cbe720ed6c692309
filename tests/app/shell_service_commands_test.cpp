// The five commands of this module through the real registry and dispatcher.

#include <gtest/gtest.h>

#include "app/desktop_state.h"
#include "app/shell_service_commands.h"
#include "app_test_support.h"
#include "application/runtime_probe_sources.h"
#include "command_dispatch.h"

namespace {

using app::CommandResult;
using core::json::Json;

// Runs the commands by name, as a caller would, with both HOME and XDG_CONFIG_HOME inside one
// temporary directory. The second is set as well so that a value from the surrounding environment
// cannot send the autostart entry elsewhere.
class ShellServiceCommands : public ::testing::Test {
  protected:
    app_test::TempDir home;
    app_test::ScopedEnv env{"HOME", home.path().string()};
    app_test::ScopedEnv config{"XDG_CONFIG_HOME", (home.path() / ".config").string()};
    core::Runtime runtime;
    // Built on runtime, so it is declared after it and destroyed before it.
    app_test::CommandDispatch commands{runtime};
    // The ids of each conversations document written, as the save told them.
    std::vector<std::vector<std::string>> stored;

    // Registration comes before commands.start(). The callback is told of other documents too and
    // keeps the ids for the conversations key alone.
    void SetUp() override {
        ASSERT_TRUE(app::register_shell_service_commands(
            commands.registry, app::default_probe_sources,
            [this](app::AppContext&, std::string_view key, std::vector<std::string> ids) {
                if (key == "conversations")
                    stored.push_back(std::move(ids));
            }));
        commands.start();
    }

    // The default is an empty object, not null, so a call without arguments still passes an object
    // whose fields are missing.
    CommandResult call(std::string_view name, Json args = Json::object()) {
        return commands.call(name, std::move(args));
    }
};

// A document that was never saved loads as null, not as an error. The saved value comes back with
// its keys sorted, b then a becoming a then b, while the array keeps its order.
TEST_F(ShellServiceCommands, DocumentsRoundTrip) {
    EXPECT_EQ(call("load_local_state", {{"key", "chat-drafts"}}).value(), nullptr);
    EXPECT_EQ(
        call("save_local_state", {{"key", "chat-drafts"}, {"value", {{"b", 1}, {"a", {true, nullptr}}}}})
            .value(),
        nullptr);
    EXPECT_EQ(core::json::dump(call("load_local_state", {{"key", "chat-drafts"}}).value()),
              R"({"a":[true,null],"b":1})");
    EXPECT_EQ(call("save_local_state", {{"key", "legal-consent"}, {"value", nullptr}}).error(),
              "All current Brisal acknowledgements are required.");
    EXPECT_EQ(call("load_local_state", {{"key", "nope"}}).error(), "unknown persisted state key");
}

// The second save sends only what changed: order names the ids in their new sequence, b is taken
// from changed, and a, absent there, is taken from the stored list. The result is [b2, a].
TEST_F(ShellServiceCommands, AListSavedByItsChanges) {
    const Json a = {{"id", "a"}, {"n", 1}};
    const Json b = {{"id", "b"}, {"n", 2}};
    const Json b2 = {{"id", "b"}, {"n", 3}};
    EXPECT_EQ(
        call("save_local_state", {{"key", "conversations"}, {"value", {a, b}}, {"revision", "p-1"}}).value(),
        nullptr);
    EXPECT_EQ(call("save_local_state", {{"key", "conversations"},
                                        {"revision", "p-2"},
                                        {"base", "p-1"},
                                        {"order", {"b", "a"}},
                                        {"changed", {b2}}})
                  .value(),
              nullptr);
    EXPECT_EQ(call("load_local_state", {{"key", "conversations"}}).value(), Json({b2, a}));
    // The stored revision is p-2 by now, so a change built on p-1 is refused instead of being
    // applied to a list it does not describe.
    EXPECT_EQ(call("save_local_state", {{"key", "conversations"},
                                        {"revision", "p-3"},
                                        {"base", "p-1"},
                                        {"order", {"a"}},
                                        {"changed", Json::array()}})
                  .error(),
              "persisted conversations state is out of date");
    // The base is the current revision here, so the missing fields are the only reason left to
    // refuse.
    EXPECT_FALSE(call("save_local_state", {{"key", "conversations"}, {"revision", "p-3"}, {"base", "p-2"}})
                     .has_value())
        << "order and changed are required";
    // Each conversations document written tells its ids; a save refused tells nothing, nor another document.
    EXPECT_EQ(call("save_local_state", {{"key", "chat-drafts"}, {"value", {{"a", "x"}}}}).value(), nullptr);
    // Two entries for the two accepted conversations saves, each with the ids in document order.
    EXPECT_EQ(stored, (std::vector<std::vector<std::string>>{{"a", "b"}, {"b", "a"}}));
}

TEST_F(ShellServiceCommands, ArgumentsAreReadBeforeAnyFileIsTouched) {
    EXPECT_FALSE(call("load_local_state").has_value());
    EXPECT_FALSE(call("save_local_state", {{"key", "activity"}}).has_value()) << "value is required";
    // The string "true" is not converted to a boolean.
    EXPECT_FALSE(call("set_launch_at_login", {{"enabled", "true"}}).has_value());
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".brisal-desktop"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config" / "autostart"));
}

TEST_F(ShellServiceCommands, LaunchAtLogin) {
    EXPECT_EQ(call("get_launch_at_login").value(), false);
    EXPECT_EQ(call("set_launch_at_login", {{"enabled", true}}).value(), nullptr);
    EXPECT_EQ(call("get_launch_at_login").value(), true);
    // Ties the answer to the entry on disk, so a flag held just in memory would not pass.
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".config" / "autostart" /
                                        "com.dravane.brisal.desktop.desktop"));
    EXPECT_EQ(call("set_launch_at_login", {{"enabled", false}}).value(), nullptr);
    EXPECT_EQ(call("get_launch_at_login").value(), false);
}

// The default sources look at the real machine, so only the number, ids and order of the entries
// are checked; the other fields may differ from one machine to another.
TEST_F(ShellServiceCommands, ProbeNeverFails) {
    auto list = call("probe_runtimes").value();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], "brisal");
    EXPECT_EQ(list[1]["id"], "claude");
    EXPECT_EQ(list[2]["id"], "codex");
}

} // namespace
