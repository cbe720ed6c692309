/*
 * Checks how the Brisal config file is read into JSON and how a client id is then taken from its
 * access token. The helpers build tokens out of dot-separated pieces, and the tests hand them over
 * either as Json values or through a file placed by the fixture. The links and signing namespaces
 * each have a read_config; both run on the same file, and in these cases they differ only when it
 * is missing. Error texts are pinned too, and must not contain the secret planted in a bad file.
 */
#include "account/brisal_config.h"

#include <sodium.h>

#include "account_fixture.h"

namespace {

using namespace account_test;
namespace links = account::brisal_links;
namespace signing = account::brisal_signing;

// sodium_base64_ENCODED_LEN counts the terminating NUL, so the buffer is longer than the text and
// has to be cut at the NUL, or a stray byte would end up inside the token. Unpadded "cid" is 3
// bytes: a buffer of 5, cut to 4 characters.
std::string base64url(std::string_view bytes, int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    out.resize(std::strlen(out.c_str()));
    return out;
}

Json with_token(std::string token) {
    return {{"oauth", {{"accessToken", token}}}};
}

// The client id is read from the second piece. TokenRules accepts tokens with other text or
// nothing after it, so plain words can stand in the outer pieces.
std::string token_for(const Json& claims) {
    return "header." + base64url(claims.dump()) + ".signature";
}

class ConfigFileTest : public AccountFixture {};

TEST_F(ConfigFileTest, ReadersRefuseBadFilesWithoutQuotingThem) {
    const std::string secret = "tok-SECRET-1234";
    struct Case {
        const char* name;
        std::function<void()> place;
        std::string links_error;   // "" when read
        std::string signing_error; // "" when read
    };
    // The lambdas run later, inside the loop. An array passes because reading asks for valid JSON,
    // not for an object. The text over the cap has kConfigFileCap filler bytes, so the JSON around
    // them takes it past the limit.
    const Case cases[] = {
        {"valid object", [&] { config(R"({"oauth": {"accessToken": "a.b"}})"); }, "", ""},
        {"array", [&] { config("[]"); }, "", ""},
        {"missing file", [] {}, "read Brisal config: No such file or directory (os error 2)", ""},
        {"control character inside the token",
         [&] { config("{\"oauth\": {\"accessToken\": \"" + secret + "\x01\"}}"); },
         "parse Brisal config: ", "parse Brisal config: "},
        {"unterminated token", [&] { config("{\"oauth\": {\"accessToken\": \"" + secret); },
         "parse Brisal config: ", "parse Brisal config: "},
        {"trailing text", [&] { config("{} " + secret); }, "parse Brisal config: ", "parse Brisal config: "},
        {"invalid UTF-8", [&] { config("{\"k\": \"" + secret + "\xFF\"}"); },
         "read Brisal config: stream did not contain valid UTF-8",
         "read Brisal config: stream did not contain valid UTF-8"},
        {"over the cap",
         [&] { config("{\"k\": \"" + secret + std::string(account::kConfigFileCap, 'x') + "\"}"); },
         "read Brisal config: file is larger than 1048576 bytes",
         "read Brisal config: file is larger than 1048576 bytes"},
        {"a symbolic link",
         [&] {
             // The target lies outside .config and holds valid JSON, so the refusal can only come
             // from config.json being a link.
             app_test::write_file(home.path() / "elsewhere.json", "{}");
             fs::create_directories(config_path().parent_path());
             fs::create_symlink(home.path() / "elsewhere.json", config_path());
         },
         "read Brisal config: not a regular file", "read Brisal config: not a regular file"},
        {"a directory", [&] { fs::create_directories(config_path()); },
         "read Brisal config: not a regular file", "read Brisal config: not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an empty place: the link left by one would stand in the way of the
        // directory made by the next.
        fs::remove_all(home.path() / ".config");
        c.place();
        auto by_links = run(links::read_config(runtime, config_path()));
        auto by_signing = run(signing::read_config(runtime, config_path()));
        // The pairs point at the two results, so one loop checks both readers. A failed
        // ASSERT_FALSE leaves the whole test, not just the case.
        for (const auto& [result, expected] :
             {std::pair{&by_links, c.links_error}, std::pair{&by_signing, c.signing_error}}) {
            if (expected.empty()) {
                EXPECT_TRUE(*result) << result->error();
                continue;
            }
            ASSERT_FALSE(*result);
            EXPECT_TRUE(result->error().starts_with(expected)) << result->error();
            EXPECT_EQ(result->error().find("SECRET"), std::string::npos) << result->error();
        }
        // A missing config is an error for the links reader but an empty object for the signing
        // reader.
        if (std::string(c.name) == "missing file") {
            EXPECT_EQ(*by_signing, Json::object());
        }
    }
}

TEST(ConfigPath, FromHome) {
    EXPECT_EQ(*links::config_path_for("/home/u"), fs::path("/home/u/.config/brisal/config.json"));
    // The cast gives all three entries the type const char*; a bare nullptr would stop the list's
    // type from being deduced.
    for (const char* bad : {static_cast<const char*>(nullptr), "", "/home/\xFF"})
        EXPECT_EQ(links::config_path_for(bad).error(), "HOME is not set");
}

TEST(ConfigClientId, TokenRules) {
    const std::string cid200(200, 'c');
    const std::string claims = Json{{"cid", "client_1-A"}}.dump();
    struct Case {
        const char* name;
        Json config;
        std::string expected; // the client id, or the error text
        bool ok;
    };
    // The rows follow the stages of the lookup: session present, a dot in the token, base64url,
    // JSON, a string cid, then its length and characters. "abc." passes the dot check, but its
    // empty second piece decodes to nothing, which is not JSON. An id of 200 letters is accepted
    // and one of 201 refused.
    const Case cases[] = {
        {"two pieces", with_token("h." + base64url(claims)), "client_1-A", true},
        {"five pieces", with_token("h." + base64url(claims) + ".s.t.u"), "client_1-A", true},
        {"padded piece",
         with_token("h." + base64url(R"({"cid":"ab"})", sodium_base64_VARIANT_URLSAFE) + ".s"), "ab", true},
        {"cid of 200 letters", with_token(token_for({{"cid", cid200}})), cid200, true},
        {"array", Json::array(), "Brisal OAuth session is missing \u2014 sign in again", false},
        {"no oauth", Json::object(), "Brisal OAuth session is missing \u2014 sign in again", false},
        {"token not a string",
         {{"oauth", {{"accessToken", 5}}}},
         "Brisal OAuth session is missing \u2014 sign in again",
         false},
        {"no dot", with_token("abc"), "Brisal access token is malformed", false},
        {"ends with its first dot", with_token("abc."), "invalid encoded JSON", false},
        {"starts with a dot", with_token("." + base64url(claims)), "client_1-A", true},
        {"standard alphabet", with_token("h.ab+/"), "invalid base64url data", false},
        {"not base64", with_token("h.a"), "invalid base64url data", false},
        {"not JSON", with_token("h." + base64url("cid")), "invalid encoded JSON", false},
        {"claims an array", with_token("h." + base64url("[]")), "Brisal access token has no client id",
         false},
        {"cid a number", with_token(token_for({{"cid", 5}})), "Brisal access token has no client id", false},
        {"cid of 201 letters", with_token(token_for({{"cid", std::string(201, 'c')}})),
         "Brisal client id is invalid", false},
        {"cid with a dot", with_token(token_for({{"cid", "a.b"}})), "Brisal client id is invalid", false},
        {"cid with a blank", with_token(token_for({{"cid", " ab"}})), "Brisal client id is invalid", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = links::config_client_id(c.config);
        // Checked apart from the text, so an error message returned as if it were an id would
        // still fail.
        EXPECT_EQ(id.has_value(), c.ok);
        EXPECT_EQ(id ? *id : id.error(), c.expected);
    }
}

TEST_F(ConfigFileTest, ClientIdFromTheFile) {
    config(with_token(token_for({{"cid", "acct-7"}})).dump());
    EXPECT_EQ(*run(links::current_client_id(runtime, config_path())), "acct-7");
    // client_id() is given no path, so it has to find the fixture's config file by itself.
    EXPECT_EQ(*links::client_id(), "acct-7");
    fs::remove(config_path());
    EXPECT_TRUE(links::client_id().error().starts_with("read Brisal config: No such file"));
}

} // namespace
