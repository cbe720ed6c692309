#include "account/brisal_auth.h"

#include <sodium.h>

#include "account_fixture.h"

namespace {

using namespace account_test;
namespace auth = account::brisal_auth;
using auth::Identity;

// Builds a well-formed key: a JSON object with two 64-digit hex strings, in URL-safe base64
// without padding, behind the prefix `brsk1.`.
std::string valid_key() {
    const std::string hex(64, 'a');
    const std::string payload = Json{{"p", hex}, {"s", hex}}.dump();
    std::string out(sodium_base64_ENCODED_LEN(payload.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                    '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(payload.data()),
                      payload.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // The encoded length includes a closing NUL, which must be cut off before the text is used:
    // the 143 payload bytes need a buffer of 192 and leave 191 characters.
    out.resize(std::strlen(out.c_str()));
    return "brsk1." + out;
}

// Any `auth` string other than exactly `none` sets the first flag, even an empty one or `None`,
// while null does not. `canSign` counts only as the boolean true, not as "true" or 1. Text after
// the object spoils the whole answer, so a second line clears both flags.
TEST(ParseIdentity, Answers) {
    struct Case {
        const char* answer;
        Identity expected;
    };
    const Case cases[] = {
        {R"({"auth": "oauth", "canSign": true})", {true, true}},
        {R"({"auth": "none", "canSign": true})", {false, true}},
        {R"({"auth": "", "canSign": false})", {true, false}},
        {R"( {"auth": "None"} )", {true, false}},
        {R"({"auth": null, "canSign": "true"})", {false, false}},
        {R"({"canSign": 1})", {false, false}},
        {"{\"auth\": \"oauth\"}\nsecond line", {false, false}},
        {"[]", {false, false}},
        {"", {false, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(auth::parse_identity(c.answer), c.expected) << c.answer;
}

// A phrase counts in either stream and in any letter case, and a stray byte that is not UTF-8 does
// not hide it.
TEST(AuthenticationRejected, Phrases) {
    EXPECT_TRUE(auth::authentication_rejected("", "HTTP 401 UNAUTHORIZED"));
    EXPECT_TRUE(auth::authentication_rejected("error: Invalid_Grant", ""));
    EXPECT_TRUE(auth::authentication_rejected("\xFF refresh token has EXPIRED", "x"));
    EXPECT_TRUE(auth::authentication_rejected("not", "\xFF not authenticated"));
    // The two streams are joined by a line feed, so a phrase never spans them.
    EXPECT_FALSE(auth::authentication_rejected("invalid", " bearer"));
    // The number 401 alone is not enough, and neither is the spelling `unauthorised`.
    EXPECT_FALSE(auth::authentication_rejected("401 forbidden", "unauthorised"));
}

class IdentityTest : public AccountFixture {
  protected:
    // `run` hands back the finished value, so the local `request` outlives the task that uses it.
    Identity probe(auth::ProbeLimits limits = {}) {
        const auth::IdentityProbe request{
            .runtime = runtime,
            .program = [] { return core::Result<fs::path>(kRuntimeTool); },
            .config_path = config_path(),
            .limits = limits,
        };
        return run(auth::identity(request));
    }
    void signing_key(std::string key) { config(Json{{"signingKey", key}}.dump()); }
};

TEST_F(IdentityTest, StandardLimits) {
    const auth::ProbeLimits limits;
    EXPECT_EQ(limits.whoami, 4s);
    EXPECT_EQ(limits.credentials, 8s);
}

TEST_F(IdentityTest, WhoamiCredentialsAndStoredKey) {
    const Json signed_in_may_sign = {{"stdout", R"({"auth":"oauth","canSign":true})"}};
    const Json rejected = {{"stderr", "HTTP 401 UNAUTHORIZED"}, {"exit", 1}};
    struct Case {
        const char* name;
        Json whoami;
        Json credentials;
        std::optional<std::string> key; // nullopt: no configuration file
        Identity expected;
        bool credentials_run;
    };
    // The rows pin these rules: whoami's exit status is ignored when its answer is valid;
    // credentials reject the sign-in only when a phrase and a failing exit come together; a
    // missing or invalid stored key clears the second flag and leaves the first.
    const Case cases[] = {
        {"signed in with a key", signed_in_may_sign, Json::object(), valid_key(), {true, true}, true},
        {"signed out, may sign, key stored",
         {{"stdout", R"({"auth":"none","canSign":true})"}},
         Json::object(),
         valid_key(),
         {false, true},
         false},
        {"empty auth",
         {{"stdout", R"({"auth":"","canSign":false})"}},
         Json::object(),
         valid_key(),
         {true, false},
         true},
        {"whoami exits 1 with a valid answer",
         {{"stdout", R"({"auth":"oauth","canSign":true})"}, {"exit", 1}},
         Json::object(),
         valid_key(),
         {true, true},
         true},
        {"whoami with a second line",
         {{"stdout", "{\"auth\":\"oauth\"}\nmore\n"}},
         Json::object(),
         valid_key(),
         {false, false},
         false},
        {"credentials rejected", signed_in_may_sign, rejected, valid_key(), {false, false}, true},
        {"rejection phrase with success",
         signed_in_may_sign,
         {{"stderr", "401 Unauthorized"}},
         valid_key(),
         {true, true},
         true},
        {"credentials fail without a phrase",
         signed_in_may_sign,
         {{"stderr", "network down"}, {"exit", 1}},
         valid_key(),
         {true, true},
         true},
        {"no configuration file", signed_in_may_sign, Json::object(), std::nullopt, {true, false}, true},
        {"invalid stored key", signed_in_may_sign, Json::object(), "brsk1.", {true, false}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The start log lies in this directory and would carry over into the next row's `calls()`.
        // The configuration goes too, so that the row without a key really has no file. Both must
        // be cleared before the new key and answers are written.
        fs::remove_all(fake_dir());
        fs::remove_all(home.path() / ".config");
        if (c.key)
            signing_key(*c.key);
        answers({{"--json whoami", c.whoami}, {"--json credentials", c.credentials}});
        EXPECT_EQ(probe(), c.expected);
        // The log gives order as well as number: whoami comes first, and an answer that reads as
        // signed out ends the probe without a credentials run.
        const auto expected_calls =
            c.credentials_run
                ? std::vector<std::vector<std::string>>{{"--json", "whoami"}, {"--json", "credentials"}}
                : std::vector<std::vector<std::string>>{{"--json", "whoami"}};
        EXPECT_EQ(calls(), expected_calls);
    }
}

TEST_F(IdentityTest, LateProbes) {
    signing_key(valid_key());
    answers({{"--json whoami", {{"sleep_ms", 60'000}, {"pid_file", "whoami.pid"}}}});
    EXPECT_EQ(probe({.whoami = kKillLimit}), (Identity{false, false}));
    EXPECT_TRUE(process_gone("whoami.pid")) << "a late whoami probe must not keep acting on the account";

    answers({{"--json whoami", {{"stdout", R"({"auth":"oauth","canSign":true})"}}},
             {"--json credentials",
              {{"stderr", "401 unauthorized"}, {"sleep_ms", 60'000}, {"pid_file", "credentials.pid"}}}});
    EXPECT_EQ(probe({.credentials = kKillLimit}), (Identity{true, true}));
    EXPECT_TRUE(process_gone("credentials.pid"));
}

// A tool that cannot be found gives an identity with both flags false, not an error the caller has
// to handle.
TEST_F(IdentityTest, MissingToolReadsAsSignedOut) {
    const auth::IdentityProbe request{
        .runtime = runtime,
        .program = [] { return core::Result<fs::path>(core::fail("bundled Brisal runtime is missing")); },
        .config_path = config_path(),
    };
    EXPECT_EQ(run(auth::identity(request)), (Identity{false, false}));
}

} // namespace
