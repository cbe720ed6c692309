/*
 * Checks which links may be opened and which addresses the Brisal product pages get. Two URL rules
 * are tested on their own: a strict one for Brisal hosts and a wider one for external links. The
 * page tests then go the whole way, from a config file through the app base and client id to an
 * opener that records links instead of starting a program. The last test runs the real
 * ProgramOpener against a fake xdg-open and reads back the arguments it received.
 */
#include "account/brisal_links.h"

#include "account/brisal_config.h"

#include <sodium.h>

#include "account_fixture.h"
#include "platform/opener.h"

namespace {

using namespace account_test;
namespace links = account::brisal_links;

class RecordingOpener final : public platform::Opener {
  public:
    // The link is recorded before the failure is returned, so opened also lists attempts that
    // failed.
    core::Result<void> open(std::string_view link) override {
        opened.emplace_back(link);
        if (failure)
            return core::fail(*failure);
        return {};
    }
    std::vector<std::string> opened;
    // While this is set, each open returns it as the error, which lets a test see what prefix the
    // caller adds.
    std::optional<std::string> failure;
};

TEST(TrustedBrisalUrl, Rules) {
    struct Case {
        std::string url;
        bool trusted;
    };
    const Case cases[] = {
        {"https://brisal.com", true},
        {"https://app.brisal.com/plugins?x=@y:1#z", true},
        {"https://APP.Brisal.COM/path", true},
        {"https://a.b-c.brisal.com", true},
        {"https://evilbrisal.com", false},
        {"https://brisal.com.evil.example", false},
        {"https://evil.example\\.brisal.com/", false},
        {"https://evil.example\\@app.brisal.com/", false},
        {"https://user@app.brisal.com", false},
        {"https://app.brisal.com:443", false},
        {"https://app%2ebrisal.com", false},
        {"https://evil.example%2f.brisal.com", false},
        {"https://[::1].brisal.com", false},
        {"https://app.brisal.com\t", false},
        {"https://app.brisal.com/a b", false},
        {"https://", false},
        {"https:///brisal.com", false},
        {"http://app.brisal.com", false},
        {"HTTPS://app.brisal.com", false},
        {"https://app.brisal.com/" + std::string(2048 - 23, 'p'), true},
        {"https://app.brisal.com/" + std::string(2048 - 22, 'p'), false},
    };
    // Cuts the printed URL to 80 characters, as two of the rows are about 2048 long.
    for (const auto& c : cases)
        EXPECT_EQ(links::trusted_brisal_url(c.url), c.trusted) << c.url.substr(0, 80);
}

TEST(ExternalLink, Rules) {
    struct Case {
        std::string url;
        bool accepted;
    };
    // Any host will do here, and a bracketed one only has to be non-empty and closed: "[x]"
    // passes. A backslash does not end the host part, so the "@" in "host\@evil" still counts as
    // user information. U+0085 and U+009F are control characters that take two bytes in UTF-8, so
    // looking for single bytes below 0x20 would miss them. The prefix has 20 characters, which
    // again puts the limit at 2048.
    const Case cases[] = {
        {"https://example.org", true},
        {"http://example.org/a@b:c?d=@#e:f", true},
        {"https://[::1]", true},
        {"https://[::1]:8080/x", true},
        {"https://[x]", true},
        {"https://host:00080", true},
        {"https://host:65535", true},
        {"https://xn--bcher-kva.example/%41", true},
        {"https://host\\path", true},
        {"https://[]", false},
        {"https://[::1", false},
        {"https://[::1]x", false},
        {"https://[::1]:", false},
        {"https://host:0", false},
        {"https://host:65536", false},
        {"https://host:123456", false},
        {"https://host:", false},
        {"https://host:8a", false},
        {"https://:80", false},
        {"https://a:1:2", false},
        {"https://user@host", false},
        {"https://host\\@evil", false},
        {"https://", false},
        {"https:///path", false},
        {"HTTPS://example.org", false},
        {"ftp://example.org", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"https://exa mple.org", false},
        {"https://example.org/\x0b", false},
        {"https://example.org/\x7f", false},
        {"https://example.org/\u0085", false},
        {"https://example.org/\u009f", false},
        {"https://example.org/" + std::string(2048 - 20, 'p'), true},
        {"https://example.org/" + std::string(2048 - 19, 'p'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(links::well_formed_external_link(c.url), c.accepted) << c.url.substr(0, 80);
}

TEST(ValidPort, Rules) {
    // Leading zeros are fine within five digits, so "00080" is port 80.
    for (const char* port : {"1", "80", "00080", "65535", "00001"})
        EXPECT_TRUE(links::valid_port(port)) << port;
    // "00000" has an allowed length but the value 0, and "123456" is too long. The last entry uses
    // full-width digits, which are not ASCII digits.
    for (const char* port : {"", "0", "00000", "65536", "123456", "+80", "8 0", "８０"})
        EXPECT_FALSE(links::valid_port(port)) << port;
}

TEST(OpenExternalUrl, OpensTheTrimmedLinkOnce) {
    RecordingOpener opener;
    // Trimming covers the no-break space U+00A0 as well as ASCII blanks and the line feed; the
    // opener must get the trimmed text.
    ASSERT_TRUE(links::open_external_url(opener, " \u00a0https://example.org/a\n"));
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.org/a"});

    EXPECT_EQ(links::open_external_url(opener, "https://a b").error(),
              "only valid HTTP(S) links can be opened");
    // Still one entry: the refused link never reached the opener.
    EXPECT_EQ(opener.opened.size(), 1u);

    opener.failure = "No such file or directory (os error 2)";
    EXPECT_EQ(links::open_external_url(opener, "https://example.org").error(),
              "open link: No such file or directory (os error 2)");
}

TEST(ConfiguredAppBase, Rules) {
    struct Case {
        const char* name;
        Json config;
        std::string expected; // the base, or "" for "Brisal app URL is invalid"
    };
    // A string appUrl that is not trusted is an error and does not fall back to the default, while
    // a number is passed over. A baseUrl on the api.staging host is turned into its app.staging
    // counterpart, but dev.brisal.com is kept as it is. All trailing slashes go, so that adding
    // "/plugins" later gives a single slash.
    const Case cases[] = {
        {"appUrl with a slash", {{"appUrl", "https://app.brisal.com/"}}, "https://app.brisal.com"},
        {"staging baseUrl with two slashes",
         {{"baseUrl", "https://api.staging.brisal.com//"}},
         "https://app.staging.brisal.com"},
        {"nothing", Json::object(), "https://app.brisal.com"},
        {"not an object", Json::array(), "https://app.brisal.com"},
        {"appUrl a number", {{"appUrl", 5}, {"baseUrl", "https://api.brisal.com"}}, "https://app.brisal.com"},
        {"other trusted baseUrl", {{"baseUrl", "https://dev.brisal.com/"}}, "https://dev.brisal.com"},
        {"upper-case host", {{"appUrl", "https://APP.BRISAL.COM"}}, "https://APP.BRISAL.COM"},
        {"appUrl elsewhere", {{"appUrl", "https://app.example.org"}}, ""},
        {"appUrl with a port", {{"appUrl", "https://app.brisal.com:8443"}}, ""},
        {"appUrl with user information", {{"appUrl", "https://me@app.brisal.com"}}, ""},
        {"appUrl over http", {{"appUrl", "http://app.brisal.com"}}, ""},
        {"appUrl with a backslash", {{"appUrl", "https://evil.example\\.brisal.com"}}, ""},
        {"lookalike", {{"appUrl", "https://appbrisal.com"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto base = links::configured_app_base(c.config);
        EXPECT_EQ(base ? *base : "", c.expected) << (base ? "" : base.error());
        if (!base) {
            EXPECT_EQ(base.error(), "Brisal app URL is invalid");
        }
    }
}

class ProductPagesTest : public AccountFixture {
  protected:
    RecordingOpener opener;
    // Hands over the fixture's own opener, so whatever a page opens can be read from
    // opener.opened.
    links::LinkServices services() { return {runtime, config_path(), opener}; }
};

TEST_F(ProductPagesTest, PagesOpenOnTheConfiguredBase) {
    std::string claims = Json{{"cid", "acct-1"}}.dump();
    // The macro's length includes the NUL that ends the text, hence the resize below.
    std::string encoded(sodium_base64_ENCODED_LEN(claims.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                        '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(claims.data()),
                      claims.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    encoded.resize(std::strlen(encoded.c_str()));
    config(Json{{"appUrl", "https://app.brisal.com/"}, {"oauth", {{"accessToken", "h." + encoded}}}}.dump());

    EXPECT_EQ(*run(links::open_plugins(services())), "https://app.brisal.com/plugins");
    EXPECT_EQ(*run(links::open_signing_setup(services())),
              "https://app.brisal.com/agent-key?client_id=acct-1");
    EXPECT_EQ(opener.opened, (std::vector<std::string>{"https://app.brisal.com/plugins",
                                                       "https://app.brisal.com/agent-key?client_id=acct-1"}));

    // From here the opener fails, and each page must put its own name in front of the same "boom".
    opener.failure = "boom";
    EXPECT_EQ(run(links::open_plugins(services())).error(), "open Brisal plugins: boom");
    EXPECT_EQ(run(links::open_signing_setup(services())).error(), "open Brisal signing setup: boom");
}

TEST_F(ProductPagesTest, NothingOpensWithoutAnAccountOrATrustedBase) {
    // The base is trusted but there is no token, so the signing page has no client id to put in
    // its address.
    config(R"({"appUrl": "https://app.brisal.com"})");
    EXPECT_EQ(run(links::open_signing_setup(services())).error(), account::kOAuthSessionMissing);
    config(R"({"appUrl": "https://evil.example"})");
    EXPECT_EQ(run(links::open_plugins(services())).error(), "Brisal app URL is invalid");
    fs::remove(config_path());
    EXPECT_TRUE(run(links::open_plugins(services())).error().starts_with("read Brisal config: No such file"));
    // Covers all three refusals above: each must come before the opener is called.
    EXPECT_TRUE(opener.opened.empty());
}

TEST_F(ProductPagesTest, ProgramOpenerPassesTheLinkAsOneArgument) {
    platform::ProgramOpener real(fs::path(BRISAL_FAKES_DIR) / "xdg-open");
    // A shell would split this link at the blank, end the command at ";" and run "$(id)". Finding
    // it whole as the only entry of argv shows that none of this happened.
    const std::string link = "https://example.org/a b;$(id)";
    ASSERT_TRUE(real.open(link));
    // The stand-in creates its log before it writes the record: wait for the whole line.
    const fs::path log = fake_dir() / "log/xdg-open.jsonl";
    std::string record;
    // Waits for at most 500 rounds of 10 ms, about 5 seconds, and stops as soon as the record ends
    // in a line feed.
    for (int i = 0; i < 500 && !(record = app_test::read_file(log)).ends_with('\n'); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Json::parse(record)["argv"], Json::array({link}));

    // A program that does not exist must be reported by open itself, not lost after the call has
    // returned.
    platform::ProgramOpener missing(home.path() / "absent");
    EXPECT_FALSE(missing.open(link));
    EXPECT_EQ(platform::kSystemXdgOpen, "/usr/bin/xdg-open");
}

} // namespace
