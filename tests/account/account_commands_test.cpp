/*
 * Calls account commands by name with bad arguments and checks that each is refused with its own
 * error before the runtime tool is started. The fixture registers the commands first and starts
 * the dispatcher afterwards.
 */
#include "account/account_commands.h"

#include "account_fixture.h"
#include "app/command_dispatch.h"

namespace {

using namespace account_test;

class AccountCommandsTest : public AccountFixture {
  protected:
    app_test::CommandDispatch commands{runtime};
    void SetUp() override {
        ASSERT_TRUE(account::register_account_commands(commands.registry));
        commands.start();
    }
};

TEST_F(AccountCommandsTest, ArgumentsAreCheckedBeforeAnythingRuns) {
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"save_brisal_signing_key", Json::object(),
         "command save_brisal_signing_key missing required key key"},
        {"open_external_url", Json::object(), "command open_external_url missing required key url"},
        {"open_external_url", {{"url", "javascript:alert(1)"}}, "only valid HTTP(S) links can be opened"},
        {"list_brisal_plugins", {{"cursor", ""}}, "Invalid plugin cursor"},
        {"list_brisal_plugins",
         {{"cursor", 5}},
         "invalid argument `cursor` for command `list_brisal_plugins`: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto result = commands.call(c.command, c.args);
        ASSERT_FALSE(result);
        // Only the start is compared, because the wrong-type case ends in a detail after the colon
        // that is not pinned here.
        EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    }
    EXPECT_FALSE(fs::exists(fake_dir() / "log")) << "no tool may start";
}

} // namespace
