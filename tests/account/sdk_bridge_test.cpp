/*
 * Drives the SDK bridge client against a scripted fake process and checks the plain functions
 * around it. The fixture writes a list of steps to the fake's scenario file, runs a call to its
 * end, then reads the files the fake logged to see what was started and sent. One state object
 * carries the running bridge from call to call, so a fresh process needs a reset or a failed
 * exchange first. Steps are used up in order, which ties their sequence to the sequence of calls.
 * Tests outside the fixture start no process and pass JSON straight to the functions.
 */
#include "account/sdk_bridge.h"

#include <cmath>

#include "account_fixture.h"
#include "core/ids.h"
#include "core/text.h"

namespace {

using namespace account_test;
namespace sdk = account::sdk_bridge;

class SdkBridgeTest : public AccountFixture {
  protected:
    // A write to a bridge that has exited raises SIGPIPE, which would kill the test program
    // instead of giving an error to check. The directory has to exist before a call because the
    // bridge is started with it as its working directory.
    void SetUp() override {
        core::ignore_sigpipe();
        fs::create_directories(app_home());
    }
    fs::path app_home() const { return home.path() / ".brisal-desktop"; }

    // Holds the running bridge between calls. An empty `state.bridge` makes the next call start a
    // process.
    account::BrisalSdkState state;
    // Program and home are callbacks, so a test can replace either one between two calls on the
    // same state.
    account::SdkBridgeConfig config{
        .program = [] { return std::optional<fs::path>(fs::path(BRISAL_FAKES_DIR) / "brisal-sdk-bridge"); },
        .home = [this] { return core::Result<fs::path>(app_home()); },
    };

    // Deleting the count together with writing the scenario makes the next exchange begin at the
    // first step again. Tests that call this several times depend on it.
    void steps(const Json& steps) {
        app_test::write_file(fake_dir() / "brisal-sdk-bridge.json", Json{{"steps", steps}}.dump());
        fs::remove(fake_dir() / "sdk-bridge.count");
    }
    // Makes one attempt and hands back its outcome, unlike `read`, which goes through the
    // repeating variant.
    core::Result<Json> call(std::string method = "getPortfolio", Json args = Json::object()) {
        return run(sdk::call_sdk(state, config, std::move(method), std::move(args)));
    }
    core::Result<Json> read(std::string method = "getPortfolio") {
        return run(sdk::call_sdk_read(state, config, std::move(method), Json::object()));
    }
    // The log has one JSON record per started process, so the size of the result is the number of
    // starts since the test began. Calling `steps` again does not reset it.
    std::vector<Json> starts() const {
        std::vector<Json> found;
        std::istringstream lines(app_test::read_file(fake_dir() / "log/sdk-bridge-start.jsonl"));
        for (std::string line; std::getline(lines, line);)
            found.push_back(Json::parse(line));
        return found;
    }
};

// The second call has to find the first call's process, so two requests leave one start record.
// The nested argument is given as b before a to show that sorting reaches inner objects too.
TEST_F(SdkBridgeTest, OneBridgeStartedInTheApplicationHomeAndReused) {
    steps(Json::array({{{"reply", {{"ok", true}, {"result", {{"a", 1}}}}}}, Json::object()}));
    EXPECT_EQ(*call("listCredentials", {{"z", {{"b", 1}, {"a", 2}}}}), (Json{{"a", 1}}));
    EXPECT_EQ(*call(), nullptr);

    ASSERT_EQ(starts().size(), 1u);
    EXPECT_TRUE(starts()[0]["stderr_null"]);
    // The whole file is parsed as one JSON value, which works because a single bridge was started.
    auto log = Json::parse(app_test::read_file(fake_dir() / "log/brisal-sdk-bridge.jsonl"));
    EXPECT_EQ(log["argv"], Json::array());
    // The working directory is the application home, while HOME still names the user's own home
    // one level above it.
    EXPECT_EQ(log["cwd"], app_home().string());
    EXPECT_EQ(log["env"]["HOME"], home.path().string());

    const std::string requests = app_test::read_file(fake_dir() / "log/sdk-requests.txt");
    // Adding 1 to the position of the line feed keeps it in the substring, so the line's ending is
    // checked as well.
    const std::string first = requests.substr(0, requests.find('\n') + 1);
    // The text with an empty id has 63 characters. A UUID adds 36 and the line feed 1, so the line
    // must be 100 long. The assertion is fatal because the fixed offsets below depend on it.
    ASSERT_EQ(first.size(),
              std::string(R"({"args":{"z":{"a":2,"b":1}},"id":"","method":"listCredentials"})").size() + 36 +
                  1);
    EXPECT_TRUE(first.starts_with(R"({"args":{"z":{"a":2,"b":1}},"id":")"));
    // The id's value starts at offset 34, right after the 34 characters compared on the line
    // above.
    EXPECT_TRUE(core::ids::is_uuid(first.substr(34, 36)));
    EXPECT_EQ(first.substr(34, 36), core::text::to_ascii_lower(first.substr(34, 36)));
    EXPECT_TRUE(first.ends_with(R"(","method":"listCredentials"})"
                                "\n"));
}

TEST_F(SdkBridgeTest, ReplyLines) {
    // Eight lines that must not count as the reply: broken JSON, a missing, foreign or null id, a
    // repeated key, an `ok` that is no boolean, a missing `ok`, and an array. The fake puts the
    // request's id in place of {ID}, so the rows with a matching id are refused for their other
    // defect.
    const Json noise = Json::array({"not json", R"({"ok":true})", R"({"id":"other","ok":true,"result":1})",
                                    R"({"id":null,"ok":true})", R"({"id":"{ID}","ok":true,"ok":true})",
                                    R"({"id":"{ID}","ok":"yes"})", R"({"id":"{ID}"})", R"([1])"});
    struct Case {
        const char* name;
        Json step;
        std::optional<Json> result; // nullopt: the error below
        std::string error;
    };
    // An error text needs both 403 and the words about another client to be stale, and that test
    // comes before the one for 401. Twenty unmatched lines use up an exchange, while the eight
    // noise lines of the first row still leave room for the reply. The last row sends an escaped
    // character, plain ASCII on the wire, so it is accepted and decoded.
    const Case cases[] = {
        {"unreadable and foreign lines are skipped",
         {{"noise", noise}, {"reply", {{"ok", true}, {"result", "r"}}}},
         Json("r"),
         ""},
        {"carriage return before the line feed",
         {{"raw", R"({"id":"{ID}","ok":true,"result":2})"
                  "\r"}},
         Json(2),
         ""},
        {"ok without result", {{"reply", {{"ok", true}}}}, Json(nullptr), ""},
        {"last line without a line feed",
         {{"raw", R"({"id":"{ID}","ok":true,"result":3})"}, {"no_newline", true}},
         Json(3),
         ""},
        {"stale",
         {{"reply", {{"ok", false}, {"error", "HTTP 403: Another Client holds it"}}}},
         std::nullopt,
         "stale_brisal_request"},
        {"stale wins over 401",
         {{"reply", {{"ok", false}, {"error", "403 another client 401"}}}},
         std::nullopt,
         "stale_brisal_request"},
        {"authentication",
         {{"reply", {{"ok", false}, {"error", "Invalid_Grant"}}}},
         std::nullopt,
         "brisal_authentication_required"},
        {"403 alone",
         {{"reply", {{"ok", false}, {"error", "403 forbidden"}}}},
         std::nullopt,
         "Brisal data is unavailable"},
        {"failure without a text", {{"reply", {{"ok", false}}}}, std::nullopt, "Brisal data is unavailable"},
        {"bridge exits before replying",
         {{"exit_before_reply", true}},
         std::nullopt,
         "Brisal data is unavailable"},
        {"20 lines without a match",
         {{"noise", Json(std::vector<std::string>(20, "{}"))}},
         std::nullopt,
         "Brisal data is unavailable"},
        {"invalid UTF-8",
         {{"raw", "{\"id\":\"{ID}\",\"ok\":true,\"result\":\"\\u00ff\"}"}},
         Json("\u00ff"),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A successful case leaves its bridge running. Without the reset the next case would talk
        // to that process instead of starting one for its own scenario.
        state.bridge.reset();
        steps(Json::array({c.step}));
        auto result = call();
        if (c.result) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(*result, *c.result);
            EXPECT_TRUE(state.bridge);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
            EXPECT_FALSE(state.bridge) << "a failed exchange ends the bridge";
        }
    }
}

// A reply that cannot be decoded and a reply that never comes must both drop the bridge, since a
// late line could otherwise be taken for part of a later exchange.
TEST_F(SdkBridgeTest, InvalidUtf8AndSilenceEndTheBridge) {
    // Raw bytes cannot pass through the JSON scenario: a script stands in for the bridge.
    const fs::path script = home.path() / "bridge.sh";
    // Octal 377 is the byte 0xFF, which never occurs in UTF-8. The sleep keeps the script alive
    // after that line, so the failure comes from the bytes and not from the end of its output.
    app_test::write_file(script, "#!/bin/sh\nread line\nprintf '\\377\\n'\nsleep 60\n");
    fs::permissions(script, fs::perms::owner_all);
    config.program = [script] { return std::optional<fs::path>(script); };
    EXPECT_EQ(call().error(), "Brisal data is unavailable");
    EXPECT_FALSE(state.bridge);

    // The failure above emptied the state, so the next call starts this script. It never answers,
    // and the shortened line timeout of 200 ms ends the wait long before the 60 seconds are over.
    app_test::write_file(script, "#!/bin/sh\nsleep 60\n");
    config.line_timeout = 200ms;
    EXPECT_EQ(call().error(), "Brisal data is unavailable");
    EXPECT_FALSE(state.bridge);
}

TEST_F(SdkBridgeTest, ReadRepeatsOnceOnAReducedFailure) {
    // The first process exits without an answer and the repeat needs a second one, hence two
    // starts for a single read.
    steps(Json::array({{{"exit_before_reply", true}}, {{"reply", {{"ok", true}, {"result", 7}}}}}));
    EXPECT_EQ(*read(), 7);
    EXPECT_EQ(starts().size(), 2u);

    // The second step would succeed, so getting the stale error back shows that this failure is
    // not repeated.
    steps(Json::array({{{"reply", {{"ok", false}, {"error", "403 another client"}}}}, Json::object()}));
    EXPECT_EQ(read().error(), "stale_brisal_request");

    // The third step would succeed as well. The error and the count of 2 together show that an
    // authentication failure is tried again once and no more.
    steps(Json::array({{{"reply", {{"ok", false}, {"error", "not authenticated"}}}},
                       {{"reply", {{"ok", false}, {"error", "401"}}}},
                       Json::object()}));
    EXPECT_EQ(read().error(), "brisal_authentication_required");
    EXPECT_EQ(app_test::read_file(fake_dir() / "sdk-bridge.count"), "2") << "one repeat only";
}

// The reply arrives before the process exits, so the state still holds the bridge when the read
// begins. The read's first attempt fails on that dead process, and its repeat starts the second
// one.
TEST_F(SdkBridgeTest, WritingToAnExitedBridgeFailsAndTheReadStartsANewOne) {
    steps(Json::array({{{"exit_after_reply", true}}, {{"reply", {{"ok", true}, {"result", 1}}}}}));
    ASSERT_TRUE(call());
    const auto exited = state.bridge->pid();
    // Waits up to 200 times 10 ms, or two seconds. Reading before the process is gone could reach
    // it while it still runs and test something else.
    for (int i = 0; i < 200 && !app_test::process_gone(exited); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(*read(), 1);
    EXPECT_EQ(starts().size(), 2u);
}

// These errors keep their own text instead of becoming the general "unavailable" message, because
// they arise before the bridge has sent anything that might need hiding.
TEST_F(SdkBridgeTest, RefusalsBeforeAnyExchangeAreNotReduced) {
    EXPECT_EQ(call("deleteAccount").error(), "unsupported Brisal SDK method");
    // The fake creates its log directory when it runs, so a missing directory proves that the
    // method name was refused before a start.
    EXPECT_FALSE(fs::exists(fake_dir() / "log")) << "no bridge may start";

    config.program = [] { return std::optional<fs::path>(); };
    EXPECT_EQ(read().error(), "bundled Brisal SDK bridge is missing");
    config.program = [this] { return std::optional<fs::path>(home.path() / "absent"); };
    EXPECT_TRUE(call().error().starts_with("start Brisal SDK bridge: ")) << call().error();
    // The working program is put back first, so the failure that follows can only come from the
    // home callback.
    config.program = [] { return std::optional<fs::path>(fs::path(BRISAL_FAKES_DIR) / "brisal-sdk-bridge"); };
    config.home = [] { return core::Result<fs::path>(core::fail("HOME is not set")); };
    EXPECT_EQ(call().error(), "HOME is not set");
}

TEST(SafeSdkError, NeverReturnsTheText) {
    // Matching ignores case. "anotherclient 403" has the number but not the phrase with its space,
    // so it falls to the general message, as do unknown and empty texts.
    for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
             {"403 ANOTHER CLIENT", "stale_brisal_request"},
             {"Invalid Bearer token", "brisal_authentication_required"},
             {"NOT AUTHENTICATED", "brisal_authentication_required"},
             {"status 401", "brisal_authentication_required"},
             {"anotherclient 403", "Brisal data is unavailable"},
             {"secret details", "Brisal data is unavailable"},
             {"", "Brisal data is unavailable"}})
        EXPECT_EQ(sdk::safe_sdk_error(text), expected) << text;
}

// The line feed belongs to the request: the bridge reads line by line and would wait for more
// without it.
TEST(RequestLine, KeysSortedAndCompact) {
    EXPECT_EQ(sdk::request_line("id-1", "listCredentials", Json::object()),
              R"({"args":{},"id":"id-1","method":"listCredentials"})"
              "\n");
}

// ---- views ----

Json granted(Json credential_overrides = Json::object(), Json grant_overrides = Json::object()) {
    // A credential and grant that pass the rules as they stand. `update` replaces top-level keys,
    // so an override of "metadata" sets the whole value and does not merge into it.
    Json credential = {{"id", "c1"}, {"name", "Main"}, {"credential_type", "secret"}, {"provider", "other"}};
    Json grant = {{"credential_id", "c1"}, {"approval_mode", "autonomous"}};
    credential.update(credential_overrides);
    grant.update(grant_overrides);
    return {{"credential", credential}, {"grant", grant}};
}

TEST(SafeCredentials, ItemRules) {
    struct Case {
        const char* name;
        Json item;
        bool kept;
    };
    // The length limit applies after trimming: 201 letters between spaces are refused, 200 are
    // kept. The ideographic space U+3000 counts as blank, so that name is empty once trimmed. A
    // padded type passes, but one in capitals does not.
    const Case cases[] = {
        {"plain", granted(), true},
        {"padded type", granted({{"credential_type", " wallet "}}), true},
        {"type in capitals", granted({{"credential_type", "Wallet"}}), false},
        {"id of 201 bytes", granted({{"id", " " + std::string(201, 'i') + " "}}), false},
        {"id of 200 bytes", granted({{"id", std::string(200, 'i')}}), true},
        {"blank name", granted({{"name", " \u3000 "}}), false},
        {"name a number", granted({{"name", 5}}), false},
        {"no grant", Json{{"credential", granted()["credential"]}}, false},
        {"unknown approval mode", granted(Json::object(), {{"approval_mode", "sometimes"}}), false},
        {"grant id differs", granted(Json::object(), {{"credential_id", "other"}}), true},
        {"not an object", Json::array(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto views = sdk::safe_credentials({{"credentials", Json::array({c.item})}});
        EXPECT_EQ(views["credentials"].size(), c.kept ? 1u : 0u);
        EXPECT_EQ(views["ungranted"], Json::array());
    }
}

TEST(SafeCredentials, ViewsAndMetadata) {
    // Unusable entries go in right after the first chain: an empty string, a number and a name of
    // 65 characters. They must not use up the limit of 20, so chain0 to chain19 are expected out
    // of 25 names.
    Json chains = Json::array();
    for (int i = 0; i < 25; ++i)
        chains.push_back(" chain" + std::to_string(i) + " ");
    chains.insert(chains.begin() + 1, "");
    chains.insert(chains.begin() + 2, 7);
    chains.insert(chains.begin() + 3, std::string(65, 'x'));
    const Json result = {
        {"credentials",
         Json::array(
             {granted({{"credential_type", "wallet"},
                       {"metadata", {{"address", " 0xabc "}, {"chains", chains}, {"x", 1}}}}),
              granted({{"credential_type", "card"}, {"metadata", {{"brand", "Visa"}, {"last4", "12345"}}}}),
              granted({{"credential_type", "card"}, {"metadata", {{"last4", 1234}}}}),
              granted({{"metadata", "not an object"}})})},
        {"ungranted",
         Json::array({{{"credential_id", " u1 "}, {"name", "Spare"}, {"kind", "secret"}, {"extra", true}},
                      {{"credential_id", "u2"}, {"name", "x"}, {"kind", "cash"}}})},
        {"other", 1}};
    const Json views = sdk::safe_credentials(result);
    std::vector<std::string> kept_chains;
    for (int i = 0; i < 20; ++i)
        kept_chains.push_back("chain" + std::to_string(i));
    // The input's provider is "other", yet the view says "brisal". The unknown metadata key "x" is
    // gone, and the address and chain names are trimmed.
    EXPECT_EQ(views["credentials"][0],
              (Json{{"credential",
                     {{"credential_type", "wallet"},
                      {"id", "c1"},
                      {"metadata", {{"address", "0xabc"}, {"chains", kept_chains}}},
                      {"name", "Main"},
                      {"provider", "brisal"}}},
                    {"grant", {{"approval_mode", "autonomous"}, {"credential_id", "c1"}}}}));
    // A `last4` of five characters becomes null instead of being cut, and the number 1234 in the
    // next credential becomes null too.
    EXPECT_EQ(views["credentials"][1]["credential"]["metadata"],
              (Json{{"brand", "Visa"}, {"last4", nullptr}}));
    EXPECT_EQ(views["credentials"][2]["credential"]["metadata"],
              (Json{{"brand", nullptr}, {"last4", nullptr}}));
    EXPECT_EQ(views["credentials"][3]["credential"]["metadata"], (Json{{"encrypted", true}}));
    // The second ungranted item is dropped for its kind "cash". The first loses its extra key and
    // the padding around its id.
    EXPECT_EQ(views["ungranted"], Json::array({{{"credential_id", "u1"},
                                                {"kind", "secret"},
                                                {"metadata", {{"encrypted", true}}},
                                                {"name", "Spare"}}}));
    // A result of the wrong shape, or lists that are no arrays, still gives both keys with empty
    // arrays.
    for (const Json& bad : {Json::array(), Json{{"credentials", {{"a", 1}}}, {"ungranted", "x"}}})
        EXPECT_EQ(sdk::safe_credentials(bad),
                  (Json{{"credentials", Json::array()}, {"ungranted", Json::array()}}));
}

TEST(SafeCredentials, AtMost500KeptItems) {
    Json items = Json::array();
    // The first 100 names are blank. The limit counts kept items, so c100 to c599 fill it exactly.
    // With usable names throughout, the second half stops at c499.
    for (int i = 0; i < 600; ++i)
        items.push_back(granted({{"id", "c" + std::to_string(i)}, {"name", i < 100 ? "" : "n"}}));
    auto views = sdk::safe_credentials({{"credentials", items}});
    ASSERT_EQ(views["credentials"].size(), 500u);
    EXPECT_EQ(views["credentials"][0]["credential"]["id"], "c100");
    EXPECT_EQ(views["credentials"][499]["credential"]["id"], "c599");

    for (auto& item : items)
        item["credential"]["name"] = "n";
    views = sdk::safe_credentials({{"credentials", items}});
    EXPECT_EQ(views["credentials"][499]["credential"]["id"], "c499");
}

TEST(PortfolioTotal, NumberGrammar) {
    struct Case {
        Json total;
        std::optional<double> expected;
    };
    // Strings follow a plain decimal grammar without trimming, so " 1" and "0x10" give no value.
    // Too small a number, 1e-400, becomes 0, but one too large, 1e999, is refused. Negative zero
    // passes although -1 does not.
    const Case cases[] = {
        {12.5, 12.5},
        {3, 3.0},
        {"12.5", 12.5},
        {"+4", 4.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e3", 1000.0},
        {"2E-2", 0.02},
        {"1e-400", 0.0},
        {"-0", -0.0},
        {-0.0, -0.0},
        {-1, std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1e999", std::nullopt},
        {"inf", std::nullopt},
        {"NaN", std::nullopt},
        {"0x10", std::nullopt},
        {"1,5", std::nullopt},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"e5", std::nullopt},
        {"", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total.dump());
        auto total = sdk::portfolio_total(c.total);
        EXPECT_EQ(total, c.expected);
        // -0.0 equals 0.0 in a comparison, so the sign needs its own check.
        if (total && *c.expected == 0) {
            EXPECT_EQ(std::signbit(*total), std::signbit(*c.expected));
        }
    }
}

TEST_F(SdkBridgeTest, PortfolioAndAccountChangeThroughTheBridge) {
    // One step for each of the five calls below, in the same order. Moving a call means moving its
    // step.
    steps(Json::array(
        {{{"reply", {{"ok", true}, {"result", {{"total_usd", "12.50"}, {"items", {1}}}}}}},
         {{"reply", {{"ok", true}, {"result", {{"total_usd", "x"}}}}}},
         {{"reply", {{"ok", true}, {"result", {{"manage_url", "https://app.brisal.com/m?a=1 "}}}}}},
         {{"reply", {{"ok", true}, {"result", {{"manage_url", "https://app.brisal.com/m"}}}}}},
         {{"reply", {{"ok", true}, {"result", {{"manage_url", "https://evil.example/m"}}}}}}}));
    EXPECT_EQ(*run(sdk::get_portfolio(state, config, "0xabc")),
              (Json{{"items", Json::array()}, {"total_usd", 12.5}}));
    EXPECT_EQ(*run(sdk::get_portfolio(state, config, "0xabc")),
              (Json{{"items", Json::array()}, {"total_usd", nullptr}}));
    // The link ends in a space. It is refused as it stands and not trimmed; the last step is
    // refused for its different host.
    EXPECT_EQ(run(sdk::request_account_change(state, config, {.note = "n"})).error(),
              "Brisal returned an invalid account-management link");
    EXPECT_EQ(
        *run(sdk::request_account_change(state, config, {.note = "n", .add = {{"a"}}, .create = {{"card"}}})),
        (Json{{"manage_url", "https://app.brisal.com/m"}}));
    EXPECT_EQ(run(sdk::request_account_change(state, config, {.note = "n"})).error(),
              "Brisal returned an invalid account-management link");

    std::vector<Json> sent;
    std::istringstream lines(app_test::read_file(fake_dir() / "log/sdk-requests.txt"));
    for (std::string line; std::getline(lines, line);)
        sent.push_back(Json::parse(line)["args"]);
    EXPECT_EQ(sent[0], (Json{{"address", "0xabc"}}));
    // Requests 0 and 1 were the portfolio calls, so index 2 is the first account change. Lists
    // left unset go out as null, and a kind such as "card" is wrapped in an object of its own.
    EXPECT_EQ(sent[2], (Json{{"add", nullptr}, {"create", nullptr}, {"note", "n"}}));
    EXPECT_EQ(sent[3], (Json{{"add", {"a"}}, {"create", {{{"kind", "card"}}}}, {"note", "n"}}));
}

TEST(AccountInputs, UnknownKeysAreRefused) {
    EXPECT_EQ(*sdk::read_portfolio_input({{"address", "a"}}), "a");
    EXPECT_FALSE(sdk::read_portfolio_input({{"address", "a"}, {"chain", "x"}}));
    EXPECT_FALSE(sdk::read_portfolio_input(Json::object()));
    // A null list counts as not given. Unknown keys are refused at the top and inside the items of
    // `create`, and so is a number among the strings of `add`.
    EXPECT_TRUE(sdk::read_account_change_input({{"note", "n"}, {"add", nullptr}}));
    EXPECT_FALSE(sdk::read_account_change_input({{"note", "n"}, {"create", {{{"kind", "card"}, {"x", 1}}}}}));
    EXPECT_FALSE(sdk::read_account_change_input({{"note", "n"}, {"add", {1}}}));
    EXPECT_FALSE(sdk::read_account_change_input({{"note", "n"}, {"remove", {}}}));
}

} // namespace
