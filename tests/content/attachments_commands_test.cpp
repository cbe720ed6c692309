// The three attachment commands through the real registry and dispatcher.

#include "content/attachments_commands.h"

#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "app/command_dispatch.h"

namespace {

using app::CommandResult;
using core::json::Json;

// The order of the members matters. They are built top to bottom, so HOME already points at the
// temporary directory when the runtime and dispatcher come up, and they are destroyed bottom to
// top, so the dispatcher goes before its runtime.
class AttachmentCommands : public ::testing::Test {
  protected:
    app_test::TempDir home;
    app_test::ScopedEnv env{"HOME", home.path().string()};
    core::Runtime runtime{core::Runtime::Options{.task_threads = 2, .blocking_threads = 2}};
    app_test::CommandDispatch commands{runtime};

    void SetUp() override {
        // A failed ASSERT in SetUp makes gtest skip the test body, so no call is made against a
        // registry that was not filled.
        ASSERT_TRUE(content::attachments::register_attachment_commands(commands.registry));
        commands.start();
    }

    CommandResult call(std::string_view name, Json args) { return commands.call(name, std::move(args)); }
};

TEST_F(AttachmentCommands, StageReadAndDelete) {
    const Json upload = {
        {"name", "notes.txt"}, {"mediaType", "text/plain"}, {"dataUrl", "data:text/plain;base64,aGk="}};
    // The inner braces make a JSON array holding the one upload; the next test passes the bare
    // object instead and gets the sequence error.
    auto staged = call("stage_chat_attachments", {{"turnId", "turn-1"}, {"attachments", {upload}}});
    ASSERT_TRUE(staged) << staged.error();
    // The 01- prefix is the upload's place in its batch, and aGk= decodes to the two bytes of
    // "hi", hence the size of 2 expected below.
    const std::string path =
        (home.path() / ".brisal-desktop/workspace/.attachments/turn-1/01-notes.txt").string();
    EXPECT_EQ(core::json::dump(*staged),
              R"([{"name":"notes.txt","mediaType":"text/plain","path":")" + path + R"(","size":2}])");

    EXPECT_EQ(call("read_chat_attachment", {{"path", path}, {"mediaType", "text/plain"}}).value(),
              "data:text/plain;base64,aGk=");
    EXPECT_EQ(call("delete_chat_attachments", {{"paths", {path}}}).value(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(AttachmentCommands, ArgumentsAreReadBeforeAnythingRuns) {
    const Json upload = {{"name", "a"}, {"mediaType", "text/plain"}, {"dataUrl", "data:;base64,"}};
    // One field beyond the three accepted ones is enough for a refusal; it is not skipped
    // silently.
    Json extra = upload;
    extra["size"] = 1;
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"stage_chat_attachments",
         {{"attachments", Json::array()}},
         "command stage_chat_attachments missing required key turnId"},
        {"stage_chat_attachments",
         {{"turnId", "t"}, {"attachments", upload}},
         "invalid argument `attachments` for command `stage_chat_attachments`: invalid type: object, "
         "expected a "
         "sequence"},
        {"stage_chat_attachments",
         {{"turnId", "t"}, {"attachments", {extra}}},
         "invalid argument `attachments` for command `stage_chat_attachments`: unknown field `size`, "
         "expected one "
         "of `name`, `mediaType`, `dataUrl`"},
        {"read_chat_attachment",
         {{"path", "/x"}},
         "command read_chat_attachment missing required key mediaType"},
        {"delete_chat_attachments", Json::object(),
         "command delete_chat_attachments missing required key paths"},
    };
    for (const auto& c : cases) {
        auto result = call(c.command, c.args);
        ASSERT_FALSE(result) << c.command;
        EXPECT_EQ(result.error(), c.error) << c.command;
    }
    // Every refused call has to end before the app directory is made under HOME, so bad arguments
    // leave nothing on disk.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".brisal-desktop"));
}

} // namespace
