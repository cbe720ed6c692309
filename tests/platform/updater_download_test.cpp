/*
 * Fetches from a local HTTPS server and checks the text, the written file, the progress calls and
 * the errors. The certificate, the site folder and the server are made once and shared by the
 * tests through static pointers. A fetch that should get through passes trusted(), since the
 * server's certificate is known to no one else. Files to be written go to a folder made for that
 * one transfer.
 */
#include "platform/updater_download.h"

#include <fcntl.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/updater_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace updater_testing;
using platform::updater::DownloadObserver;
using platform::updater::fetch_text;
using platform::updater::fetch_to_file;
using platform::updater::TransferSettings;

// One certificate and one server for the suite: a folder with a manifest, a larger archive and redirects.
class UpdaterDownload : public ::testing::Test {
  protected:
    // The order matters: the server is started with the certificate's files, and the redirects
    // contain its port, so they can be written only once it runs.
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        const fs::path site = s_dir->path() / "site";
        fs::create_directories(site);
        make_certificate(s_dir->path());
        write_file(site / "latest.json", R"({"version":"0.1.25"})");
        // 307200 bytes: far above the cap of 1024 in the text tests, and exactly the limit given
        // in the file test.
        write_file(site / "update.tar.gz", std::string(300 * 1024, 'u'));
        write_file(site / "small.bin", std::string(16, 's'));
        s_server = new HttpsServer(site, s_dir->path());
        write_file(site / "to-http.redirect",
                   "http://127.0.0.1:" + std::to_string(s_server->port()) + "/latest.json");
        write_file(site / "to-https.redirect", s_server->url("/latest.json"));
    }
    // The server goes first, since it serves files from the folder.
    static void TearDownTestSuite() {
        delete s_server;
        delete s_dir;
    }
    // The certificate is its own issuer, so the same file serves as the authority to verify it
    // with.
    static TransferSettings trusted() { return {.ca_file = s_dir->path() / "cert.pem"}; }

    static TempDir* s_dir;
    static HttpsServer* s_server;
};
TempDir* UpdaterDownload::s_dir = nullptr;
HttpsServer* UpdaterDownload::s_server = nullptr;

TEST_F(UpdaterDownload, FetchesOverVerifiedHttpsOnly) {
    // The manifest has 20 bytes, well under the cap of 1024.
    auto manifest = fetch_text(s_server->url("/latest.json"), 1024, trusted());
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(*manifest, R"({"version":"0.1.25"})");
    // A redirect that stays on HTTPS is followed to its target.
    auto redirected = fetch_text(s_server->url("/to-https"), 1024, trusted());
    ASSERT_TRUE(redirected) << redirected.error();
    EXPECT_EQ(*redirected, *manifest);

    struct Case {
        const char* name;
        std::string url;
        TransferSettings settings;
        // Only the start is compared, because libcurl may add details of its own after it.
        std::string error; // the start of the error text
    };
    const std::string plain = "http://127.0.0.1:" + std::to_string(s_server->port()) + "/latest.json";
    // An address with a wrong scheme is refused with the updater's own text, while a redirect to
    // HTTP fails with libcurl's, in the middle of the transfer. Empty settings leave out the test
    // certificate, so verification fails. Without a length in the answer, the cap can be enforced
    // only by counting the bytes as they arrive.
    const std::vector<Case> cases = {
        {"plain HTTP endpoint", plain, trusted(), "only https addresses are accepted"},
        {"another scheme", "file:///etc/hostname", trusted(), "only https addresses are accepted"},
        {"not an address", "brisal.app/latest.json", trusted(), "invalid address"},
        {"redirect from HTTPS to HTTP", s_server->url("/to-http"), trusted(),
         "Protocol \"http\" not supported"},
        {"certificate not trusted", s_server->url("/latest.json"), TransferSettings{},
         "SSL certificate problem"},
        {"not found", s_server->url("/missing.json"), trusted(), "The requested URL returned error: 404"},
        {"above the cap, with a length", s_server->url("/update.tar.gz"), trusted(),
         "the answer is larger than 1024 bytes"},
        {"above the cap, without a length", s_server->url("/chunked/update.tar.gz"), trusted(),
         "the answer is larger than 1024 bytes"},
    };
    for (const Case& c : cases) {
        auto fetched = fetch_text(c.url, 1024, c.settings);
        ASSERT_FALSE(fetched) << c.name;
        EXPECT_TRUE(fetched.error().starts_with(c.error)) << c.name << ": " << fetched.error();
    }
}

TEST_F(UpdaterDownload, WritesTheFileAndReportsProgress) {
    const std::uint64_t size = 300 * 1024;
    struct Case {
        const char* path;
        // The length the server announces; a chunked answer has none, so the observer must be told
        // nullopt.
        std::optional<std::uint64_t> content_length;
    };
    for (const Case& c :
         std::vector<Case>{{"/update.tar.gz", size}, {"/chunked/update.tar.gz", std::nullopt}}) {
        TempDir dir;
        const fs::path file = dir.path() / "update.tar.gz";
        // fetch_to_file gets only the descriptor, so the test opens the file and keeps owning it.
        // O_EXCL makes sure that it is new.
        core::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        // A list, so that a second call of started would show.
        std::vector<std::optional<std::uint64_t>> started;
        std::uint64_t received = 0;
        const DownloadObserver observer{
            .started = [&](std::optional<std::uint64_t> length) { started.push_back(length); },
            .received =
                [&](std::uint64_t length) {
                    EXPECT_EQ(started.size(), 1u) << "progress before the start";
                    received += length;
                },
        };
        // The limit equals the file's size, so this also checks that an answer of exactly the
        // limit is accepted.
        auto fetched = fetch_to_file(s_server->url(c.path), fd.get(), size, trusted(), observer);
        ASSERT_TRUE(fetched) << c.path << ": " << fetched.error();
        EXPECT_EQ(started, std::vector<std::optional<std::uint64_t>>{c.content_length}) << c.path;
        // The lengths reported are those of the single pieces; their sum must be the whole file.
        EXPECT_EQ(received, size) << c.path;
        EXPECT_EQ(read_file(file), std::string(size, 'u')) << c.path;
    }
}

// A transfer that stalls ends soon after its last byte; one that trickles ends at the overall limit. The
// bounds are several seconds below what libcurl's averaged low-speed limit (stall) or no limit (trickle:
// 16 bytes at two a second) would give.
TEST_F(UpdaterDownload, EndsTransfersThatStallOrTrickle) {
    struct Case {
        const char* name;
        const char* path;
        TransferSettings settings;
        std::string error;
    };
    // Each copy shortens one limit and leaves the other at its default, so the error shows which
    // of the two ended the transfer. The trickled file would need 8 s for its 16 bytes, so a limit
    // of 2 s cuts it off.
    TransferSettings stall = trusted();
    stall.stall_timeout = std::chrono::seconds(2);
    TransferSettings trickle = trusted();
    trickle.total_timeout = std::chrono::seconds(2);
    const std::vector<Case> cases = {
        {"stall", "/stall/update.tar.gz", stall, "the transfer stalled: nothing arrived for 2 s"},
        {"trickle", "/trickle/small.bin", trickle, "the transfer took longer than 2 s"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        core::UniqueFd fd(
            ::open((dir.path() / "file").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        const auto begun = std::chrono::steady_clock::now();
        // The limit of 1 MiB is above both files, so size can't be the reason for the failure. The
        // empty observer has no callbacks set.
        auto fetched = fetch_to_file(s_server->url(c.path), fd.get(), 1024 * 1024, c.settings, {});
        const auto took = std::chrono::steady_clock::now() - begun;
        ASSERT_FALSE(fetched) << c.name;
        EXPECT_EQ(fetched.error(), c.error) << c.name;
        // The limit of 2 s plus 2.5 s of slack for a slow machine, still well under the 8 s of the
        // full trickle.
        EXPECT_LT(took, std::chrono::milliseconds(4500)) << c.name;
    }
}

} // namespace
