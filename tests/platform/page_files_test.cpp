/*
 * Checks how compressed page files become responses and how the static configuration is put
 * together. The tests share a small table of Brotli files, one of them cut short, and a list of
 * script hashes. PageServer finds a path in the table, decompresses the file and adds its type
 * and, for the shell, the policy header. build_static_context takes the same table and puts its
 * hashes into the policy, and the remaining tests look at the policy text, the type mapping and
 * the updater settings directly.
 */
#include "platform/page_files.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/app_config.h"
#include "platform/static_context.h"
#include "platform/updater_signature.h"

namespace {

// Brotli streams made with Node's zlib.brotliCompressSync.
constexpr std::array<std::uint8_t, 32> kShellBrotli = {
    0x1b, 0x23, 0x00, 0xf8, 0x1d, 0xa9, 0x53, 0x9f, 0x3b, 0x74, 0xfd, 0x22, 0x94, 0x26, 0xa7, 0xd8,
    0xe6, 0x8a, 0x27, 0x2c, 0x0b, 0xe1, 0x45, 0x98, 0x7c, 0x00, 0x03, 0x15, 0x2e, 0xc7, 0x1b, 0x00};
// What kShellBrotli must decompress to; change the two together.
constexpr std::string_view kShell = "<!doctype html><title>Brisal</title>";
constexpr std::array<std::uint8_t, 20> kScriptBrotli = {0x8b, 0x07, 0x80, 0x63, 0x6f, 0x6e, 0x73,
                                                        0x6f, 0x6c, 0x65, 0x2e, 0x6c, 0x6f, 0x67,
                                                        0x28, 0x31, 0x29, 0x3b, 0x0a, 0x03};
// The first ten bytes of kShellBrotli, so the stream begins well and then runs out.
constexpr std::array<std::uint8_t, 10> kTruncatedBrotli = {0x1b, 0x23, 0x00, 0xf8, 0x1d,
                                                           0xa9, 0x53, 0x9f, 0x3b, 0x74};

const std::array<platform::PageFile, 3> kFiles = {{
    {"/assets/index-abc.js", kScriptBrotli},
    {"/index.html", kShellBrotli},
    {"/assets/broken.css", kTruncatedBrotli},
}};
const std::array<std::string_view, 1> kHashes = {"'sha256-AAAA'"};
// Built from the two arrays above, which must stay defined before it, since objects in one file
// are initialised in order of definition.
const platform::PageTable kTable{kFiles, kHashes};

TEST(PageServer, ServesTheShellWithThePolicyAndOtherFilesWithout) {
    platform::PageServer server(kTable, "policy text");
    // Both paths reach the shell, so both responses must carry the policy.
    for (std::string_view path : {"/", "/index.html"}) {
        auto shell = server.serve(path);
        ASSERT_TRUE(shell) << path << ": " << shell.error();
        EXPECT_EQ(*shell->body, kShell);
        EXPECT_EQ(shell->mime_type, "text/html");
        EXPECT_EQ(shell->headers, (std::vector<std::pair<std::string, std::string>>{
                                      {"Content-Security-Policy", "policy text"}}));
    }
    auto script = server.serve("/assets/index-abc.js");
    ASSERT_TRUE(script) << script.error();
    EXPECT_EQ(*script->body, "console.log(1);\n");
    EXPECT_EQ(script->mime_type, "text/javascript");
    EXPECT_TRUE(script->headers.empty());
}

TEST(PageServer, RefusesUnknownPathsAndBrokenFiles) {
    platform::PageServer server(kTable, "policy");
    // The lookup is exact: the leading slash is required, case counts, and neither an empty path
    // nor a directory falls back to the shell.
    for (std::string_view path : {"/missing.js", "", "index.html", "/INDEX.HTML", "/assets/"}) {
        auto response = server.serve(path);
        ASSERT_FALSE(response) << path;
        EXPECT_EQ(response.error(), "not found");
    }
    // This path is in the table, so the error names the decompression step and its cause instead
    // of "not found".
    auto broken = server.serve("/assets/broken.css");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "decompress page file: truncated data");
}

TEST(PageServer, MimeTypesByExtension) {
    struct Case {
        std::string_view path;
        std::string_view mime;
    };
    // The extension is matched by case and looked for in the last part of the path. So ".JS" is
    // unknown and "/dir.js/file" has none, and both get the general binary type.
    const std::vector<Case> cases = {
        {"/index.html", "text/html"},
        {"/assets/index-CNc0xwTT.js", "text/javascript"},
        {"/assets/index-s9.css", "text/css"},
        {"/assets/world-L6FisqYk.jpg", "image/jpeg"},
        {"/a.png", "image/png"},
        {"/a.svg", "image/svg+xml"},
        {"/a.woff2", "font/woff2"},
        {"/a.JS", "application/octet-stream"},
        {"/noextension", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::mime_type_for(c.path), c.mime) << c.path;
}

TEST(ContentSecurityPolicy, ReleaseAndDevelopmentForms) {
    // The hashes appear in script-src after 'self', in the order given here.
    const std::array<std::string_view, 2> hashes = {"'sha256-md'", "'sha256-main'"};
    const std::string fixed =
        "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; "
        "frame-src 'none'; object-src 'none'; script-src 'self' 'sha256-md' 'sha256-main'; "
        "style-src 'self' 'unsafe-inline'; font-src 'self' data:; ";
    EXPECT_EQ(platform::config::content_security_policy(hashes, false),
              fixed + "connect-src 'self'; img-src 'self' data: blob:; media-src 'self' data: blob:");
    // Development differs from release in connect-src alone, which gains the local server's http
    // and ws origins.
    EXPECT_EQ(platform::config::content_security_policy(hashes, true),
              fixed +
                  "connect-src 'self' http://localhost:1420 ws://localhost:1420; img-src 'self' data: blob:; "
                  "media-src 'self' data: blob:");
    // With no hashes, the semicolon follows 'self' directly, with no stray space.
    EXPECT_TRUE(platform::config::content_security_policy({}, false).starts_with(
        "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; "
        "frame-src 'none'; object-src 'none'; script-src 'self'; style-src 'self' "
        "'unsafe-inline'; font-src 'self' data:;"));
}

TEST(StaticConfiguration, ContextNeedsThePageShellAndCarriesTheScriptHashes) {
    auto context = platform::build_static_context(kTable, platform::PageBuild::Release);
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->content_security_policy, platform::config::content_security_policy(kHashes, false));
    // The comparison above sets two results of the same function side by side; this one looks in
    // the text itself to see that the table's hash landed in script-src.
    EXPECT_NE(context->content_security_policy.find("script-src 'self' 'sha256-AAAA';"), std::string::npos);
    EXPECT_EQ(context->window.width, 1180);
    EXPECT_EQ(context->window.min_height, 560);

    // The hashes are unchanged, so the missing shell is what makes the build of the context fail.
    const std::array<platform::PageFile, 1> no_shell = {{{"/assets/index-abc.js", kScriptBrotli}}};
    const platform::PageTable without_shell{no_shell, kHashes};
    EXPECT_EQ(platform::build_static_context(without_shell, platform::PageBuild::Release).error(),
              "the page shell /index.html is not among the embedded page files");
}

TEST(StaticConfiguration, UpdaterTakesOnlyHttpsAndAMinisignKey) {
    const auto updater = platform::config::updater_settings();
    EXPECT_FALSE(updater.insecure_transport);
    EXPECT_TRUE(updater.endpoint.starts_with("https://"));
    // The braces are literal here: the settings hold the address with its target still to be
    // filled in.
    EXPECT_TRUE(updater.endpoint.ends_with("/updates/{{target}}/latest.json"));
    // Base64 of a minisign public-key file.
    auto key = platform::updater::parse_public_key(updater.public_key);
    EXPECT_TRUE(key) << key.error();
}

} // namespace
