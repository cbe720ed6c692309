/*
 * Feeds manifest texts to parse_manifest for one fixed target and checks either the fields that
 * come back or the start of the error text. One test covers manifests that must be accepted, and a
 * table pairs refused texts with the error each must give. The last test covers endpoint_url,
 * which puts the target's name into an address. Everything runs on strings in memory.
 */
#include "platform/updater_manifest.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::updater::parse_manifest;

constexpr std::string_view kTarget = "linux-x86_64";

TEST(UpdaterManifest, ReadsTheEntryOfThisPlatform) {
    // The darwin entry has no url and an unknown key, which would be refused in the target's own
    // entry. That it passes here shows that entries of other platforms are not validated.
    auto full = parse_manifest(R"({"version":"0.1.25","notes":"Fixes","pub_date":"2026-05-01T10:00:00Z",
        "platforms":{"darwin-aarch64":{"anything":1},
                     "linux-x86_64":{"url":"https://brisal.app/u/a.tar.gz","signature":"c2ln"}}})",
                               kTarget);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->version, "0.1.25");
    EXPECT_EQ(full->parsed_version.patch, 25u);
    EXPECT_EQ(full->notes, "Fixes");
    EXPECT_EQ(full->pub_date, "2026-05-01T10:00:00Z");
    EXPECT_EQ(full->url, "https://brisal.app/u/a.tar.gz");
    EXPECT_EQ(full->signature, "c2ln");

    // An explicit null (notes) and an absent key (pub_date) must both come out as nullopt.
    auto minimal = parse_manifest(
        R"({"version":"1.0.0","notes":null,"platforms":{"linux-x86_64":{"url":"https://h/a","signature":"s"}}})",
        kTarget);
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(minimal->notes, std::nullopt);
    EXPECT_EQ(minimal->pub_date, std::nullopt);
}

TEST(UpdaterManifest, RefusesAnythingElse) {
    // A complete entry for the target, spliced into the rows whose fault lies elsewhere, so that a
    // missing platform cannot be what they fail on.
    const std::string entry = R"("linux-x86_64":{"url":"https://h/a","signature":"s"})";
    struct Case {
        std::string text;
        std::string error;
    };
    // Errors inside the target's entry carry the path platforms.linux-x86_64, those at the top
    // level do not. The last row fills notes with kMaxManifestBytes letters, so the JSON around
    // them puts the text over the cap whatever its value is.
    const std::vector<Case> cases = {
        {"not json", "invalid update manifest: syntax error"},
        {"[]", "invalid update manifest: invalid type: array, expected an object"},
        {R"({"platforms":{)" + entry + "}}", "invalid update manifest: missing field `version`"},
        {R"({"version":"0.1.25"})", "invalid update manifest: missing field `platforms`"},
        {R"({"version":25,"platforms":{)" + entry + "}}", "invalid update manifest: invalid type: integer"},
        {R"({"version":"v0.1.25","platforms":{)" + entry + "}}", "invalid update manifest: invalid version"},
        {R"({"version":"0.1.25","pub_date":"yesterday","platforms":{)" + entry + "}}",
         "invalid update manifest: invalid pub_date"},
        {R"({"version":"0.1.25","extra":1,"platforms":{)" + entry + "}}",
         "invalid update manifest: unknown field `extra`"},
        {R"({"version":"0.1.25","version":"0.1.26","platforms":{)" + entry + "}}",
         "invalid update manifest: duplicate field `version`"},
        {R"({"version":"0.1.25","platforms":{"linux-aarch64":{"url":"https://h/a","signature":"s"}}})",
         "invalid update manifest: no update for the platform linux-x86_64"},
        {R"({"version":"0.1.25","platforms":{"linux-x86_64":{"url":"https://h/a"}}})",
         "invalid update manifest: platforms.linux-x86_64: missing field `signature`"},
        {R"({"version":"0.1.25","platforms":{"linux-x86_64":{"url":"https://h/a","signature":"s","size":1}}})",
         "invalid update manifest: platforms.linux-x86_64: unknown field `size`"},
        {R"({"version":"0.1.25","platforms":{"linux-x86_64":"https://h/a"}})",
         "invalid update manifest: platforms.linux-x86_64: invalid type: string, expected an object"},
        {R"({"version":"0.1.25","notes":")" + std::string(platform::updater::kMaxManifestBytes, 'x') +
             R"(","platforms":{)" + entry + "}}",
         "the update manifest is too large"},
    };
    for (const Case& c : cases) {
        auto manifest = parse_manifest(c.text, kTarget);
        // Cut to 120 characters so that the oversized row does not flood the test output.
        ASSERT_FALSE(manifest) << c.text.substr(0, 120);
        // The table holds the start of each error, which leaves the parser free to add detail, for
        // example after "invalid type: integer".
        EXPECT_TRUE(manifest.error().starts_with(c.error)) << manifest.error();
    }
}

TEST(UpdaterManifest, EndpointNamesThePlatform) {
    EXPECT_EQ(platform::updater::endpoint_url("https://brisal.app/updates/{{target}}/latest.json", kTarget),
              "https://brisal.app/updates/linux-x86_64/latest.json");
    // Every placeholder is replaced, not just the first: both become t.
    EXPECT_EQ(platform::updater::endpoint_url("https://h/{{target}}/{{target}}", "t"), "https://h/t/t");
}

} // namespace
