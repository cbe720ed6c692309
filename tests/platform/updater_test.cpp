/*
 * Drives Updater through its commands against a local HTTPS server and an installation in a
 * temporary folder, then looks at replies, events and the files on disk. publish puts a signed
 * archive and its manifest on the server; check answers with a handle, rid, which download,
 * install or download_and_install then take. The fixture runs background work at once unless
 * defer_work is set, so a reply is there when call returns. Tests of refused updates compare the
 * folder with its earlier state. The rest covers the sweep of leftover work folders and the
 * default settings.
 */
#include "platform/updater.h"

#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/app_config.h"
#include "platform/fake_desktop.h"
#include "platform/updater_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace updater_testing;
using core::json::Json;
using core::json::OrderedJson;
using platform::CommandOutcome;
using platform::updater::Installation;
using platform::updater::Settings;
using platform::updater::Updater;
using Type = ArchiveEntry::Type;

// Offers one platform, linux-x86_64. The notes and the date are fixed because the check test
// expects them back as body and date.
std::string manifest_text(const std::string& version, const std::string& url, const std::string& signature) {
    return OrderedJson{{"version", version},
                       {"notes", "Faster start"},
                       {"pub_date", "2026-05-01T10:00:00Z"},
                       {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}
        .dump();
}

// The names in a folder, sorted.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no set order, so the names are sorted to compare with a written
    // list. A dot sorts before letters, which is why the list file comes first in the
    // expectations.
    std::ranges::sort(names);
    return names;
}

// An installed version 0.1.24 in <root>/app, a release site served over HTTPS and a signing key.
class UpdaterFixture : public ::testing::Test {
  public:
    void SetUp() override {
        fs::create_directories(app());
        write_file(app() / "brisal-desktop", "old program", fs::perms(0755));
        write_file(app() / "old-only.txt", "old");
        write_file(app() / ".brisal-files", "brisal-desktop\nold-only.txt\n"); // as an update writes it
        // 0751 differs from the usual 0755, so a test can tell a mode that was carried over from
        // one a new folder gets by default.
        fs::permissions(app(), fs::perms(0751));
        fs::create_directories(site() / "updates/linux-x86_64");
        fs::create_directories(site() / "releases");
        fs::create_directories(keys());
        make_certificate(keys());
        key = make_key_pair(keys(), "release");
        // Started last: the server is given the site folder and the folder with the certificate,
        // and both must be filled by then.
        server.emplace(site(), keys());
    }

    fs::path app() const { return root.path() / "app"; }
    fs::path site() const { return root.path() / "site"; }
    fs::path keys() const { return root.path() / "keys"; }
    // One path for all releases, so each publish overwrites the archive of the one before.
    fs::path archive() const { return site() / "releases/update.tar.gz"; }

    // Publishes `entries` as version `version`, signed by `signer` (our key by default).
    void publish(const std::vector<ArchiveEntry>& entries, const std::string& version = "0.1.25",
                 const KeyPair* signer = nullptr) {
        // The order matters: the signature covers the bytes of the archive on disk, and the
        // manifest carries the signature. A test that wants the two not to match changes the
        // archive after publish has returned.
        write_archive(archive(), entries);
        const std::string signature = sign(signer ? *signer : key, archive());
        write_manifest(manifest_text(version, server->url("/releases/update.tar.gz"), signature));
    }
    void write_manifest(const std::string& text) {
        // This is where the endpoint in settings leads once its placeholder is replaced by the
        // target.
        write_file(site() / "updates/linux-x86_64/latest.json", text);
    }

    Settings settings() const {
        // The version is one patch below publish's default of 0.1.25, so a plain publish counts as
        // an update. The zero interval puts no wait between progress events.
        Settings s{.endpoint = server->url("/updates/{{target}}/latest.json"),
                   .public_key = key.public_key,
                   .current_version = "0.1.24",
                   .progress_interval = std::chrono::milliseconds(0)};
        // Makes the transfer accept the test server by the certificate that SetUp made.
        s.transfer.ca_file = keys() / "cert.pem";
        return s;
    }
    Updater make_updater(Settings s) {
        // The callbacks hold a pointer to the fixture, so an updater must not outlive it. The
        // tests keep theirs as locals.
        return Updater(std::move(s),
                       {.events = events,
                        .run_in_background =
                            [this](std::function<void()> work) {
                                // Held-back work leaves the updater in the middle of a command
                                // until the test runs the stored function itself. True is returned
                                // either way, because the work was taken on.
                                if (defer_work) {
                                    deferred.push_back(std::move(work));
                                } else {
                                    work();
                                }
                                return true;
                            },
                        .installation =
                            [this] {
                                return core::Result<Installation>(Installation{app(), "brisal-desktop"});
                            }});
    }

    // Runs one command and hands back its reply. The callback writes to a local variable by
    // reference, so the reply has to come before this returns. A command whose work is deferred
    // must be started through updater_command with a variable that lives long enough.
    static CommandOutcome call(Updater& updater, std::string_view command,
                               const Json& args = Json::object()) {
        std::optional<CommandOutcome> outcome;
        updater.updater_command(command, args, [&](CommandOutcome result) { outcome = std::move(result); });
        return outcome ? *outcome : core::fail("no reply yet");
    }
    static std::string error_of(const CommandOutcome& outcome) {
        // Turns both results into one text, so a single comparison covers them: a success with a
        // null reply reads "ok null", a failure is its bare error.
        return outcome ? "ok " + outcome->dump() : outcome.error();
    }

    // Differs from the old installation in both directions: it adds a second program and a folder,
    // and it lacks old-only.txt. A finished swap therefore shows new names as well as the loss of
    // an old one.
    const std::vector<ArchiveEntry> release = {
        {"brisal-desktop", Type::File, "new program", 0755},
        {"brisal-agent", Type::File, "new gate", 0755},
        {"share/notes.txt", Type::File, "0.1.25"},
    };
    // Members are destroyed in reverse order, so the server goes before the folder it serves from.
    TempDir root;
    KeyPair key;
    // Optional because it cannot be built before SetUp has written the certificate.
    std::optional<HttpsServer> server;
    platform::testing::RecordingEventSink events;
    bool defer_work = false;
    std::vector<std::function<void()>> deferred;
};

TEST_F(UpdaterFixture, ChecksDownloadsVerifiesAndSwapsIn) {
    publish(release);
    Updater updater = make_updater(settings());

    const CommandOutcome found = call(updater, "check");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (OrderedJson{{"rid", 1},
                                   {"currentVersion", "0.1.24"},
                                   {"version", "0.1.25"},
                                   {"date", "2026-05-01T10:00:00Z"},
                                   {"body", "Faster start"}}));
    // A check reports through its reply alone; progress events belong to the download.
    EXPECT_TRUE(events.emitted().empty());

    const CommandOutcome installed = call(updater, "download_and_install", {{"rid", 1}});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, OrderedJson(nullptr));

    // Started with the length, progress adding up to it, Finished last; all for this handle.
    const auto emitted = events.emitted();
    // Taken from the archive on the server, so the announced length and the sum of the chunks are
    // both measured against the real file.
    const std::uint64_t size = fs::file_size(archive());
    // At least three events means at least one Progress between Started and Finished, so the loop
    // below has something to add up.
    ASSERT_GE(emitted.size(), 3u);
    EXPECT_EQ(emitted.front().payload,
              (OrderedJson{{"rid", 1}, {"event", "Started"}, {"data", {{"contentLength", size}}}}));
    EXPECT_EQ(emitted.back().payload, (OrderedJson{{"rid", 1}, {"event", "Finished"}}));
    std::uint64_t received = 0;
    // Skips the first and the last event: with 5 events it visits indexes 1 to 3. Writing i + 1 <
    // size avoids subtracting from an unsigned number.
    for (std::size_t i = 1; i + 1 < emitted.size(); ++i) {
        EXPECT_EQ(emitted[i].payload["event"], "Progress");
        received += emitted[i].payload["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(received, size);
    for (const auto& event : emitted)
        EXPECT_EQ(event.name, "updater-progress");

    // The new version in place with the list of its files, with the installation folder's mode; nothing
    // left beside it.
    EXPECT_EQ(listing(app()),
              (std::vector<std::string>{".brisal-files", "brisal-agent", "brisal-desktop", "share"}));
    // The list is sorted, marks folders with a trailing slash and leaves itself out. Later updates
    // use it to tell installed files from foreign ones.
    EXPECT_EQ(read_file(app() / ".brisal-files"), "brisal-agent\nbrisal-desktop\nshare/\nshare/notes.txt\n");
    EXPECT_EQ(read_file(app() / "brisal-desktop"), "new program");
    EXPECT_EQ(fs::status(app()).permissions(), fs::perms(0751));
    EXPECT_EQ(listing(root.path()), (std::vector<std::string>{"app", "keys", "site"}));
    EXPECT_EQ(updater.installed_executable(), app() / "brisal-desktop");

    // The installed version is now the current one.
    EXPECT_EQ(*call(updater, "check"), OrderedJson(nullptr));
}

TEST_F(UpdaterFixture, DownloadThenInstallAsTwoSteps) {
    publish(release);
    Updater updater = make_updater(settings());
    ASSERT_TRUE(call(updater, "check"));
    // Asking too early is refused but does not cost the handle: the next lines go on with the same
    // rid 1.
    EXPECT_EQ(error_of(call(updater, "install", {{"rid", 1}})), "the update has not been downloaded");
    EXPECT_EQ(error_of(call(updater, "download", {{"rid", 1}})), "ok null");
    // Downloading leaves the installation alone; the exchange happens in the install step.
    EXPECT_EQ(read_file(app() / "brisal-desktop"), "old program");
    EXPECT_EQ(error_of(call(updater, "install", {{"rid", 1}})), "ok null");
    EXPECT_EQ(read_file(app() / "brisal-desktop"), "new program");
    EXPECT_EQ(listing(root.path()), (std::vector<std::string>{"app", "keys", "site"}));
}

TEST_F(UpdaterFixture, CheckOffersOnlyNewerVersionsOverHttps) {
    struct Case {
        const char* name;
        // Takes the fixture as an argument so that the whole table can be built first and each row
        // publishes when its turn comes.
        std::function<void(UpdaterFixture&)> publish;
        std::string expected; // "ok …" or the start of the error
        // Does nothing by default, so rows that run with the normal settings can leave it out.
        std::function<void(Settings&)> adjust = [](Settings&) {};
    };
    // Versions compare by number, not as text: 0.1.9 is older than 0.1.24 because 9 is less than
    // 24, although as text it would sort after it. A pre-release such as 0.1.25-beta.1 ranks below
    // 0.1.25 but still above 0.1.24, so it is offered. HTTPS is demanded twice, for the endpoint
    // and for the archive's url inside the manifest.
    const std::vector<Case> cases = {
        {"newer", [](auto& f) { f.publish(f.release, "0.1.25"); },
         R"(ok {"rid":1,"currentVersion":"0.1.24")"},
        {"pre-release of the next", [](auto& f) { f.publish(f.release, "0.1.25-beta.1"); },
         R"(ok {"rid":1,"currentVersion":"0.1.24","version":"0.1.25-beta.1")"},
        {"same", [](auto& f) { f.publish(f.release, "0.1.24"); }, "ok null"},
        {"older", [](auto& f) { f.publish(f.release, "0.1.9"); }, "ok null"},
        {"invalid manifest", [](auto& f) { f.write_manifest("{"); }, "invalid update manifest: "},
        {"archive over plain HTTP",
         [](auto& f) { f.write_manifest(manifest_text("0.1.25", "http://127.0.0.1/update.tar.gz", "c2ln")); },
         "invalid update manifest: url: only https addresses are accepted"},
        {"plain HTTP endpoint", [](auto& f) { f.publish(f.release); },
         "check for updates: only https addresses",
         [](Settings& s) { s.endpoint = "http://127.0.0.1:1/updates/{{target}}/latest.json"; }},
        {"manifest above the cap", [](auto& f) { f.publish(f.release); },
         "check for updates: the answer is larger than 64 bytes",
         [](Settings& s) { s.limits.max_manifest_bytes = 64; }},
    };
    for (const Case& c : cases) {
        c.publish(*this);
        Settings s = settings();
        c.adjust(s);
        // A new updater for each row, so handles start again and each accepted row can expect rid
        // 1.
        Updater updater = make_updater(std::move(s));
        const std::string outcome = error_of(call(updater, "check"));
        EXPECT_TRUE(outcome.starts_with(c.expected)) << c.name << ": " << outcome;
    }
}

// Every row passes the check and fails in download_and_install, at a different point on the way.
// Whatever the point, the installation must come out unchanged and the handle must be gone.
TEST_F(UpdaterFixture, AFailedInstallKeepsTheOldVersion) {
    struct Case {
        const char* name;
        std::function<void(UpdaterFixture&)> publish;
        std::string error; // the start of the error text
        std::function<void(Settings&)> adjust = [](Settings&) {};
    };
    // The rows with a bad entry, a link or no usable program are signed with our key, so they get
    // past the signature and are refused for their content. In the first row the byte is flipped
    // after signing, which keeps the size and breaks only the match. A program with mode 0644 is
    // reported just like a missing one.
    const std::vector<Case> cases = {
        {"one byte of the archive changed",
         [](auto& f) {
             f.publish(f.release);
             std::string bytes = read_file(f.archive());
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
             write_file(f.archive(), bytes);
         },
         "the update's signature does not match its file"},
        {"signed by another key",
         [](auto& f) {
             const KeyPair other = make_key_pair(f.keys(), "other");
             f.publish(f.release, "0.1.25", &other);
         },
         "the update was signed with another key"},
        {"entry escaping the folder",
         [](auto& f) {
             f.publish({{"brisal-desktop", Type::File, "new", 0755}, {"../escaped", Type::File, "x"}});
         },
         "the update archive has an entry outside its folder"},
        {"link in the archive",
         [](auto& f) {
             f.publish({{"brisal-desktop", Type::Symlink, "/bin/sh"}});
         },
         "the update archive has a link"},
        {"no program in the archive",
         [](auto& f) {
             f.publish({{"readme.txt", Type::File, "hello"}});
         },
         "the update does not contain brisal-desktop"},
        {"program not executable",
         [](auto& f) {
             f.publish({{"brisal-desktop", Type::File, "new", 0644}});
         },
         "the update does not contain brisal-desktop"},
        {"archive above the download cap", [](auto& f) { f.publish(f.release); },
         "download the update: the answer is larger than 100 bytes",
         [](Settings& s) { s.limits.max_archive_bytes = 100; }},
        {"archive missing",
         [](auto& f) {
             f.publish(f.release);
             fs::remove(f.archive());
         },
         "download the update: The requested URL returned error: 404"},
        {"invalid public key", [](auto& f) { f.publish(f.release); },
         "the update public key is invalid: ", [](Settings& s) { s.public_key = "not a key"; }},
    };
    for (const Case& c : cases) {
        c.publish(*this);
        Settings s = settings();
        c.adjust(s);
        Updater updater = make_updater(std::move(s));
        // The check has to succeed even in the row with an invalid public key: the key is not
        // looked at before the download command.
        ASSERT_TRUE(call(updater, "check")) << c.name;
        const std::string outcome = error_of(call(updater, "download_and_install", {{"rid", 1}}));
        EXPECT_TRUE(outcome.starts_with(c.error)) << c.name << ": " << outcome;

        // An exchange stopped half-way would show here, as a name from the new release or as a
        // missing old-only.txt.
        EXPECT_EQ(listing(app()),
                  (std::vector<std::string>{".brisal-files", "brisal-desktop", "old-only.txt"}))
            << c.name;
        EXPECT_EQ(read_file(app() / "brisal-desktop"), "old program") << c.name;
        EXPECT_EQ(fs::status(app()).permissions(), fs::perms(0751)) << c.name;
        // Nothing may stay beside the installation either, such as a work folder with a partial
        // archive.
        EXPECT_EQ(listing(root.path()), (std::vector<std::string>{"app", "keys", "site"})) << c.name;
        EXPECT_EQ(updater.installed_executable(), std::nullopt) << c.name;
        // The failed update is given up: a retry starts with a new check.
        EXPECT_TRUE(
            error_of(call(updater, "download_and_install", {{"rid", 1}})).starts_with("no pending update"))
            << c.name;
    }
}

// Every file and folder below `dir` with a file's content, to show that nothing was touched.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().lexically_relative(dir).string();
        // The link test comes first because is_directory and read_file follow links: a link to a
        // folder would otherwise pass as a folder. Modes and times are not recorded, so a change
        // in them goes unnoticed here.
        found[name] = entry.is_symlink()     ? "link " + fs::read_symlink(entry.path()).string()
                      : entry.is_directory() ? "folder"
                                             : read_file(entry.path());
    }
    return found;
}

// An installation folder that holds anything the application did not install is refused before anything is
// downloaded, and left as it was, with nothing beside it.
TEST_F(UpdaterFixture, RefusesAFolderWithFilesItDidNotInstall) {
    // A valid newer release is on offer throughout, so a refusal can come from the folder alone.
    publish(release);
    // Part of the file name of one companion program in the last row, taken from the build so that
    // the name fits the target.
    const std::string triple = BRISAL_TARGET_TRIPLE;
    struct Case {
        const char* name;
        std::function<void(const fs::path& app)> prepare;
        std::string foreign; // the entry the refusal names; empty when the folder is accepted
    };
    // Being listed is not enough in itself: share/ on the list covers the folder but not a file in
    // it, and a listed name that is now a link is foreign too. With no list, a fixed set of
    // program names is accepted instead. The rows without a list delete old-only.txt as well,
    // since it would then be foreign itself.
    const std::vector<Case> cases = {
        {"a note beside the program, no list (a shared folder)",
         [](const fs::path& app) {
             fs::remove(app / ".brisal-files");
             fs::remove(app / "old-only.txt");
             write_file(app / "notes.txt", "mine");
         },
         "notes.txt"},
        {"a file not on the list", [](const fs::path& app) { write_file(app / "zz-notes.txt", "mine"); },
         "zz-notes.txt"},
        {"a folder not on the list", [](const fs::path& app) { fs::create_directory(app / "projects"); },
         "projects"},
        {"a file in an installed folder",
         [](const fs::path& app) {
             fs::create_directory(app / "share");
             write_file(app / "share/mine.txt", "mine");
             write_file(app / ".brisal-files", "brisal-desktop\nold-only.txt\nshare/\n");
         },
         "share/mine.txt"},
        {"a link named as an installed file",
         [](const fs::path& app) {
             fs::remove(app / "old-only.txt");
             fs::create_symlink("/etc/hostname", app / "old-only.txt");
         },
         "old-only.txt"},
        {"no list: the program and its companions only",
         [triple](const fs::path& app) {
             fs::remove(app / ".brisal-files");
             fs::remove(app / "old-only.txt");
             write_file(app / "brisal-agent", "gate", fs::perms(0755));
             write_file(app / ("brisal-sdk-bridge-" + triple), "bridge", fs::perms(0755));
             write_file(app / "claude", "agent", fs::perms(0755));
             write_file(app / "codex", "agent", fs::perms(0755));
         },
         ""},
    };
    for (const Case& c : cases) {
        // Each row gets a folder of its own, so what one row prepares cannot leak into the next.
        // The server and the published release are shared.
        TempDir place;
        const fs::path app = place.path() / "bin";
        fs::create_directory(app);
        write_file(app / "brisal-desktop", "old program", fs::perms(0755));
        write_file(app / "old-only.txt", "old");
        write_file(app / ".brisal-files", "brisal-desktop\nold-only.txt\n");
        c.prepare(app);
        // Taken of the parent folder, so the later comparison also catches anything created beside
        // the installation.
        const auto before = snapshot(place.path());
        // Built here and not with make_updater, whose installation callback would report the
        // fixture's folder instead of this row's.
        Updater updater = Updater(
            settings(), {.events = events,
                         .run_in_background =
                             [](std::function<void()> work) {
                                 work();
                                 return true;
                             },
                         .installation =
                             [app] {
                                 return core::Result<Installation>(Installation{app, "brisal-desktop"});
                             }});
        // The refusal must come from check already, before there is a handle to download with.
        const std::string outcome = error_of(call(updater, "check"));
        if (c.foreign.empty()) {
            EXPECT_TRUE(outcome.starts_with("ok {\"rid\":1")) << c.name << ": " << outcome;
            // An accepted folder is checked but not updated, so there is no refusal text to
            // compare.
            continue;
        }
        // Compared in full because users read this text. The foreign entry is named relative to
        // the installation, as in share/mine.txt.
        EXPECT_EQ(outcome, "Brisal can’t update itself in " + app.string() + ": that folder also holds “" +
                               c.foreign +
                               "”, which Brisal didn’t install. Move Brisal into a folder of its own to get "
                               "updates.")
            << c.name;
        EXPECT_EQ(snapshot(place.path()), before) << c.name;
    }
}

// A file put into the installation after the check stops the update at the next step, before the exchange.
TEST_F(UpdaterFixture, ChecksTheFolderAgainBeforeEachStep) {
    // Published once for both rounds: neither round gets as far as the exchange, so the same
    // release is still newer in the second.
    publish(release);
    for (const char* step : {"download", "install"}) {
        Updater updater = make_updater(settings());
        ASSERT_TRUE(call(updater, "check"));
        if (std::string_view(step) == "install") {
            // The download has to succeed before the file is added. Otherwise the install would
            // fail for want of a download and the folder check would not be reached.
            ASSERT_EQ(error_of(call(updater, "download", {{"rid", 1}})), "ok null");
        }
        write_file(app() / "late.txt", "mine");
        const auto before = snapshot(app());
        const std::string outcome = error_of(call(updater, step, {{"rid", 1}}));
        EXPECT_TRUE(outcome.starts_with("Brisal can’t update itself in ")) << step << ": " << outcome;
        EXPECT_EQ(snapshot(app()), before) << step;
        // In the install round an archive has already been downloaded; the refused step must clear
        // that away too.
        EXPECT_EQ(listing(root.path()), (std::vector<std::string>{"app", "keys", "site"})) << step;
        // Left in place, the file would make the next round's check fail before its step is tried.
        fs::remove(app() / "late.txt");
    }
}

// Work folders that a killed or restarted process left are removed at the next start; one that a running
// update holds, and anything else beside the installation, stay.
TEST_F(UpdaterFixture, RemovesStaleWorkFoldersAtTheNextStart) {
    // A download killed half-way: the child process is killed while the server holds back the second half.
    write_archive(archive(), release);
    write_manifest(
        manifest_text("0.1.25", server->url("/stall/releases/update.tar.gz"), sign(key, archive())));
    const Settings given = settings();
    // A separate process, because SIGKILL gives it no chance to clean up, and that leftover is
    // what the sweep has to deal with. Inside the test's own process the work folder's destructor
    // would run.
    auto child = core::Child::spawn(
        {.program = BRISAL_UPDATE_DOWNLOAD_PROGRAM,
         .args = {app().string(), given.endpoint, given.public_key, given.transfer.ca_file->string()}});
    ASSERT_TRUE(child) << child.error();
    // Lists the parent folder anew on each call and matches by name alone, so it also returns a
    // plain file with this prefix. The prefix is a dot, the installation folder's name and
    // .update-.
    const auto work_folders = [this] {
        std::vector<std::string> found;
        for (const std::string& name : listing(root.path()))
            if (name.starts_with(".app.update-"))
                found.push_back(name);
        return found;
    };
    // Waits up to 200 times 50 ms, 10 seconds in all, for the child to make its work folder.
    for (int i = 0; i < 200 && work_folders().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(work_folders().size(), 1u) << "the download did not start";
    const fs::path killed = root.path() / work_folders().front();
    // The folder appears before the first bytes do. Waiting for a non-empty archive makes the kill
    // strike in the middle of the transfer; the limit is again 10 seconds.
    for (int i = 0;
         i < 200 && !(fs::exists(killed / "update.tar.gz") && fs::file_size(killed / "update.tar.gz")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(child->signal(SIGKILL));
    // The child must be gone before the sweep runs: as long as it lives, its folder counts as one
    // in use.
    const auto status = child->wait();
    ASSERT_TRUE(status && status->signal() == SIGKILL) << (status ? status->describe() : status.error());
    ASSERT_GT(fs::file_size(killed / "update.tar.gz"), 0u);

    // A running update's folder, and entries that only look like work folders.
    const Installation installation{app(), "brisal-desktop"};
    // Stays in scope past the sweep below, which keeps its folder held all that time.
    auto running = platform::updater::WorkDir::create(installation);
    ASSERT_TRUE(running) << running.error();
    // One name has the right prefix but is a file, the next has the form of a work folder but
    // belongs to an installation folder called other. The sweep must pass over both.
    write_file(root.path() / ".app.update-note", "mine");
    fs::create_directory(root.path() / ".other.update-1");

    Updater updater = make_updater(settings());
    updater.remove_stale_work(); // as at start
    // The killed download's folder is gone from the list. The expected order relies on the running
    // folder's name sorting before the one that ends in note.
    EXPECT_EQ(work_folders(),
              (std::vector<std::string>{running->path().filename().string(), ".app.update-note"}));
    EXPECT_TRUE(fs::exists(root.path() / ".other.update-1"));
    // The three files that SetUp wrote: the program, old-only.txt and the list.
    EXPECT_EQ(snapshot(app()).size(), 3u);
}

// Another instance's sweep at its start, racing the making of work folders, never takes one: a folder is
// locked before it gets its work name.
TEST(UpdaterWorkFolders, ASweepNeverTakesAFolderBeingMade) {
    TempDir root;
    fs::create_directory(root.path() / "app");
    const Installation installation{root.path() / "app", "brisal-desktop"};
    // Written by this thread and read by the sweeper, so it has to be atomic.
    std::atomic<bool> making = true;
    // Sweeps without a pause, so that over 1000 rounds it can hit the short steps between making a
    // folder, locking it and renaming it.
    std::thread sweeper([&] {
        while (making)
            platform::updater::remove_stale_work(installation);
    });
    int lost = 0;
    for (int i = 0; i < 1000; ++i) {
        auto work = platform::updater::WorkDir::create(installation);
        // Counts a round as lost if create failed or if the folder's tree has vanished by the time
        // it returns. The work folder is released at the end of each round.
        if (!work || !fs::is_directory(work->tree()))
            ++lost;
    }
    // Must come before join, which would otherwise wait forever for a loop that never ends.
    making = false;
    sweeper.join();
    EXPECT_EQ(lost, 0) << "work folders taken by the sweep while being made, of 1000";
    // All work folders have been removed by now, and none is left under the name it has while
    // being made.
    EXPECT_EQ(listing(root.path()), std::vector<std::string>{"app"});
}

// A folder left under its making name, its maker killed before it renamed the folder, is removed once it
// is old; a recent one may be in the making, not locked yet, and stays.
TEST(UpdaterWorkFolders, AFolderLeftBeingMadeIsRemovedOnceOld) {
    TempDir root;
    fs::create_directory(root.path() / "app");
    const Installation installation{root.path() / "app", "brisal-desktop"};
    const fs::path stale = root.path() / ".app.new-update-1";
    const fs::path fresh = root.path() / ".app.new-update-2";
    // Both folders get the same content, so age is the one thing that sets them apart.
    for (const fs::path& folder : {stale, fresh})
        fs::create_directories(folder / "tree");
    // Set after the tree folder is created, because adding an entry renews the modification time
    // of the folder around it.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));
    // The return value is the number of folders removed: the stale one counts, the fresh one does
    // not.
    EXPECT_EQ(platform::updater::remove_stale_work(installation), 1u);
    EXPECT_EQ(listing(root.path()), (std::vector<std::string>{".app.new-update-2", "app"}));
}

// Handles count up from 1 within one updater, and a new check makes the earlier handle invalid.
// While one command is at work, a second is refused and not queued.
TEST_F(UpdaterFixture, OneHandleAndOneCommandAtATime) {
    publish(release);
    Updater updater = make_updater(settings());
    EXPECT_EQ(error_of(call(updater, "download_and_install")),
              "command plugin:updater|download_and_install missing required key rid");
    EXPECT_EQ(error_of(call(updater, "download_and_install", {{"rid", 7}})), "no pending update 7");
    EXPECT_EQ(call(updater, "check")->at("rid"), 1);
    EXPECT_EQ(call(updater, "check")->at("rid"), 2); // replaces the first
    EXPECT_EQ(error_of(call(updater, "install", {{"rid", 1}})), "no pending update 1");

    // From here on, work waits in the deferred list, which keeps the first check unfinished while
    // the second one is tried.
    defer_work = true;
    // Declared outside call because the reply comes later, when the stored work is run by hand.
    std::optional<CommandOutcome> first;
    updater.updater_command("check", Json::object(),
                            [&](CommandOutcome outcome) { first = std::move(outcome); });
    EXPECT_EQ(error_of(call(updater, "check")), "an update is already being checked or installed");
    // One entry: the refused check did not hand in any work.
    ASSERT_EQ(deferred.size(), 1u);
    deferred.front()();
    ASSERT_TRUE(first && *first);
    // The handles before were 1 and 2, so 3 shows that the refused check did not use one up.
    EXPECT_EQ((*first)->at("rid"), 3);
}

TEST_F(UpdaterFixture, LeavesPackagedInstallationsToThePackageManager) {
    // Giving a folder to another user takes root rights, so the test is skipped for other users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to hand the installation to another user";
    publish(release);
    // The owner of the folder is all that changes; the files and the published release would allow
    // an update. That alone must make check leave the installation to its package manager.
    ASSERT_EQ(::chown(app().c_str(), 65534, 65534), 0);
    Updater updater = make_updater(settings());
    EXPECT_EQ(error_of(call(updater, "check")), "this installation is updated by its package manager");
}

// The tests above replace some of these values with their own, so a changed default could go
// unnoticed there. This one compares the defaults and the configured settings with written numbers
// and texts.
TEST(UpdaterSettings, RealConstants) {
    const Settings defaults;
    EXPECT_EQ(defaults.limits.max_manifest_bytes, 256u * 1024);
    EXPECT_EQ(defaults.limits.max_archive_bytes, 512ULL * 1024 * 1024);
    // The ULL suffix is needed: 2 * 1024 * 1024 * 1024 is 2147483648, one more than a 32-bit int
    // can hold.
    EXPECT_EQ(defaults.limits.unpack.max_total_bytes, 2ULL * 1024 * 1024 * 1024);
    EXPECT_EQ(defaults.limits.unpack.max_entries, 100'000u);
    EXPECT_EQ(defaults.transfer.connect_timeout, std::chrono::seconds(30));
    EXPECT_EQ(defaults.transfer.stall_timeout, std::chrono::seconds(60));
    EXPECT_EQ(defaults.transfer.total_timeout, std::chrono::minutes(30));
    EXPECT_EQ(defaults.transfer.max_redirects, 5);
    EXPECT_EQ(defaults.progress_interval, std::chrono::milliseconds(100));
    EXPECT_EQ(defaults.target, "linux-x86_64");

    const Settings configured = platform::updater::configured_settings(false);
    // The address keeps its placeholder at this stage; the settings carry it unreplaced.
    EXPECT_EQ(configured.endpoint, "https://brisal.com/updates/{{target}}/latest.json");
    EXPECT_EQ(configured.public_key, platform::config::updater_settings().public_key);
    // Has to be changed together with the application's version, or this line fails.
    EXPECT_EQ(configured.current_version, "0.1.24");
    // No certificate file is configured; the fixture sets one for its own server.
    EXPECT_EQ(configured.transfer.ca_file, std::nullopt);
}

} // namespace
