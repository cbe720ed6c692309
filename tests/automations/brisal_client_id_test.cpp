#include <gtest/gtest.h>

#include <vector>

#include "automation_fixture.h"
#include "automations/brisal_client_id.h"

namespace {

using automations_test::error_of;

struct ClientIdCase {
    std::string_view label;
    std::string config;
    std::string_view result; // the client id, or the error text
};

TEST(BrisalClientId, ReadFromTheAccessTokensSecondSegment) {
    const std::vector<ClientIdCase> cases = {
        {"valid", R"({"oauth":{"accessToken":"h.eyJjaWQiOiJjbGllbnQtMSJ9.s"}})", "client-1"},
        {"two segments only", R"({"oauth":{"accessToken":"h.eyJjaWQiOiJjbGllbnQtMSJ9"}})", "client-1"},
        {"padded segment", R"({"oauth":{"accessToken":"h.eyJjaWQiOiJhYiJ9.s"}})", "ab"},
        {"padded with =", R"({"oauth":{"accessToken":"h.eyJjaWQiOiJhYmMifQ==.s"}})", "abc"},
        {"array", "[]", "Brisal OAuth session is missing \u2014 sign in again"},
        {"no dot", R"({"oauth":{"accessToken":"abc"}})", "Brisal access token is malformed"},
        {"standard alphabet", R"({"oauth":{"accessToken":"h.a+b/.s"}})", "invalid base64url data"},
        {"not JSON", R"({"oauth":{"accessToken":"h.bm90.s"}})", "invalid encoded JSON"},
        {"no cid", R"({"oauth":{"accessToken":"h.W10.s"}})", "Brisal access token has no client id"},
        {"cid with a dot", R"({"oauth":{"accessToken":"h.eyJjaWQiOiJhLmIifQ.s"}})",
         "Brisal client id is invalid"},
    };
    for (const auto& c : cases) {
        auto id = automations::config_client_id(core::json::parse(c.config).value());
        EXPECT_EQ(id ? *id : id.error(), c.result) << c.label;
    }
}

TEST(BrisalClientId, AMissingConfigurationIsAReadError) {
    app_test::TempDir home;
    app_test::ScopedEnv env("HOME", home.path().string());
    EXPECT_EQ(error_of(automations::read_brisal_client_id()),
              "read Brisal config: No such file or directory (os error 2)");
}

} // namespace
