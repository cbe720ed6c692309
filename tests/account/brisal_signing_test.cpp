/*
 * Checks signing keys from their text form to their place in the config file. Keys are built as a
 * prefix plus base64url JSON and go to the validator directly, or through save_signing_key, which
 * also needs a signed-in account and a free session gate. The write_config tests look at the file
 * itself: its layout, its mode, new directories and what is left after a failure. While keys are
 * being saved, an inotify thread samples the mode of the temporary files, since the final file
 * alone would not show a moment when they were open to others.
 */
#include "account/brisal_signing.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <set>

#include <sodium.h>

#include "account/brisal_config.h"
#include "account_fixture.h"
#include "agents/session_lifecycle.h"

namespace {

using namespace account_test;
namespace signing = account::brisal_signing;

// The buffer has room for the closing NUL, which must be cut off or it would become part of the
// key.
std::string encode(std::string_view bytes, int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// 32 letters and 32 zeros give exactly 64 hex digits, the length the rules below ask for.
const std::string kHex64 = std::string(32, 'a') + std::string(32, '0');

std::string key_with(const Json& payload, int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING) {
    return "brsk1." + encode(payload.dump(), variant);
}

// Has to stay below kHex64: both are built at start-up in the order they are written, and this one
// reads the other.
const std::string kValidKey = key_with({{"p", kHex64}, {"s", kHex64}});

TEST(ValidateSigningKey, Rules) {
    const std::string bad_pair = "signing key does not contain a valid keypair";
    struct Case {
        const char* name;
        std::string key;
        std::string expected; // the stored key, or the error
        bool ok;
    };
    // Prefix, base64url, JSON and key pair are checked in that order, and the first failure gives
    // the message. "brsk1." alone therefore fails as JSON, because its empty rest decodes to
    // nothing. An optional 0x or 0X does not count towards the 64 digits. Outer blanks are
    // trimmed, including the wide blank U+3000, but one inside the key is refused. An accepted row
    // with an empty expected text is checked for success only.
    const Case cases[] = {
        {"plain", kValidKey, kValidKey, true},
        {"blanks and a line feed around it", " \n" + kValidKey + "\u3000\n", kValidKey, true},
        {"0X with upper-case digits, plain lower case",
         key_with({{"p", "0X" + std::string(64, 'F')}, {"s", std::string(64, 'b')}}), "", true},
        {"0x and mixed case",
         key_with({{"p", "0x" + std::string(32, 'A') + std::string(32, 'f')}, {"s", kHex64}}), "", true},
        {"extra members", key_with({{"p", kHex64}, {"s", kHex64}, {"v", 1}}), "", true},
        {"canonical padding",
         key_with({{"p", kHex64}, {"s", kHex64}, {"x", "ab"}}, sodium_base64_VARIANT_URLSAFE), "", true},
        {"no prefix", "brsk2." + kValidKey.substr(6), "signing key must start with brsk1.", false},
        {"upper-case prefix", "BRSK1." + kValidKey.substr(6), "signing key must start with brsk1.", false},
        {"prefix alone", "brsk1.", "invalid encoded JSON", false},
        {"standard alphabet", "brsk1.ab+/", "invalid base64url data", false},
        {"blank inside", "brsk1.ab cd", "invalid base64url data", false},
        {"not JSON", "brsk1." + encode("p=1"), "invalid encoded JSON", false},
        {"63 digits", key_with({{"p", kHex64.substr(1)}, {"s", kHex64}}), bad_pair, false},
        {"65 digits", key_with({{"p", kHex64}, {"s", kHex64 + "0"}}), bad_pair, false},
        {"a g among them", key_with({{"p", "g" + kHex64.substr(1)}, {"s", kHex64}}), bad_pair, false},
        {"0x alone", key_with({{"p", "0x"}, {"s", kHex64}}), bad_pair, false},
        {"s missing", key_with({{"p", kHex64}}), bad_pair, false},
        {"p a number", key_with({{"p", 1}, {"s", kHex64}}), bad_pair, false},
        {"payload an array", key_with(Json::array({kHex64, kHex64})), bad_pair, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = signing::validate_signing_key(c.key);
        ASSERT_EQ(result.has_value(), c.ok) << (result ? *result : result.error());
        if (!c.ok) {
            EXPECT_EQ(result.error(), c.expected);
        } else if (!c.expected.empty()) {
            EXPECT_EQ(*result, c.expected);
        }
    }
}

std::string cid_token(std::string_view cid) {
    return "h." + encode(Json{{"cid", cid}}.dump()) + ".s";
}

// Records the mode of every temporary file the directory sees, at each event on it.
class TempFileWatcher {
  public:
    // The watch is in place before the constructor returns, so a save that follows cannot slip
    // past it. IN_ATTRIB also reports a later change of mode, not just creation and writes.
    explicit TempFileWatcher(const fs::path& dir)
        : m_dir(dir), m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(m_fd, dir.c_str(), IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE);
        m_thread = std::thread([this] { watch(); });
    }
    // The thread still uses m_fd, so it is joined before the descriptor is closed. It may already
    // have been joined by modes(), and joining twice would throw.
    ~TempFileWatcher() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    // Ends the watching for good. m_modes has no lock, so it may be read only once the thread that
    // fills it has been joined.
    std::set<mode_t> modes() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_modes;
    }
    int seen() const { return m_seen; }

  private:
    void watch() {
        // The events are read in place through a cast pointer, so the buffer needs the alignment
        // of inotify_event.
        alignas(inotify_event) char buffer[64 * 1024];
        while (!m_stop) {
            pollfd entry{m_fd, POLLIN, 0};
            // The 20 ms limit lets the loop look at m_stop again even when nothing happens in the
            // directory.
            if (::poll(&entry, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // One read can return several events, each a header plus len bytes of name. The
                // step comes before the continue below; after it, a skipped event would be looked
                // at forever.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // An event with len 0 carries no name at all, so the name must not be touched.
                if (event->len == 0 || !std::string_view(event->name).starts_with("config.tmp."))
                    continue;
                ++m_seen;
                struct stat info {};
                // The file may already have been renamed, so lstat can fail and an event may be
                // counted without giving a mode. The mask drops the file type: 0100600 becomes
                // 0600.
                if (::lstat((m_dir / event->name).c_str(), &info) == 0)
                    m_modes.insert(info.st_mode & 07777);
            }
        }
    }

    fs::path m_dir;
    int m_fd;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_seen = 0;
    std::set<mode_t> m_modes;
    std::thread m_thread;
};

class SigningKeySaveTest : public AccountFixture {
  protected:
    // Belongs to the fixture so that a test can hold it while save() runs.
    agents::SessionGate gate;

    core::Result<void> save(std::string key) {
        const signing::SigningKeySave request{.runtime = runtime, .gate = gate, .config_path = config_path()};
        return run(signing::save_signing_key(request, std::move(key)));
    }
    // Lists everything beside config.json. The directory must exist, or the iterator throws.
    std::vector<fs::path> leftovers() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(config_path().parent_path()))
            if (entry.path().filename() != "config.json")
                found.push_back(entry.path());
        return found;
    }
};

TEST_F(SigningKeySaveTest, StoresTheTrimmedKeyKeepingEveryMemberSorted) {
    // With a umask of 0 nothing is masked out, so the 0600 found below has to come from the writer
    // itself.
    app_test::ScopedUmask open_mask(0);
    config(Json{{"zeta", {{"b", 1}, {"a", Json::array()}}},
                {"oauth", {{"accessToken", cid_token("acct")}}},
                {"signingKey", "old"},
                {"alpha", Json::object()}}
               .dump());
    {
        TempFileWatcher watcher(config_path().parent_path());
        // Each round makes a new temporary file and so a new chance to sample one before it is
        // renamed.
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(save("  " + kValidKey + "\n"));
        // Gives the thread time to read the events still queued, because modes() stops it without
        // emptying the queue.
        std::this_thread::sleep_for(100ms);
        EXPECT_GT(watcher.seen(), 0);
        EXPECT_EQ(watcher.modes(), std::set<mode_t>{0600}) << "the temporary file was readable by others";
    }
    // Keys are sorted at both levels, the old signingKey is replaced, the empty array and object
    // survive, and the text ends in a line feed.
    EXPECT_EQ(app_test::read_file(config_path()),
              "{\n  \"alpha\": {},\n  \"oauth\": {\n    \"accessToken\": \"" + cid_token("acct") +
                  "\"\n  },\n  \"signingKey\": \"" + kValidKey +
                  "\",\n  \"zeta\": {\n    \"a\": [],\n    \"b\": 1\n  }\n}\n");
    EXPECT_EQ(app_test::mode_of(config_path()), 0600u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(SigningKeySaveTest, AccountIsCheckedBeforeTheKey) {
    // The key is bad in all three calls, so each error shows which check came first: the file, the
    // session, then the key. A missing file is an error here although signing::read_config would
    // return an empty object.
    auto no_file = save("not a key");
    EXPECT_TRUE(no_file.error().starts_with("read Brisal config: No such file")) << no_file.error();
    config("{}");
    EXPECT_EQ(save("not a key").error(), account::kOAuthSessionMissing);
    config(Json{{"oauth", {{"accessToken", cid_token("acct")}}}}.dump());
    EXPECT_EQ(save("not a key").error(), "signing key must start with brsk1.");
    EXPECT_EQ(Json::parse(app_test::read_file(config_path())).count("signingKey"), 0u);
}

TEST_F(SigningKeySaveTest, RefusedAtOnceWhileTheSessionGateIsHeld) {
    config(Json{{"oauth", {{"accessToken", cid_token("acct")}}}}.dump());
    auto held = gate.try_lock();
    ASSERT_TRUE(held);
    // The gate is released only after this call, so a save that waited for it would never return.
    EXPECT_EQ(save(kValidKey).error(), "An account or automation change is in progress. Try again shortly.");
    held->release();
    EXPECT_TRUE(save(kValidKey));
}

TEST_F(SigningKeySaveTest, WriteFailuresLeaveNoTemporaryFile) {
    // config.json a non-empty directory: the temporary file is written, then the rename fails.
    fs::create_directories(config_path() / "inside");
    auto result = signing::write_config(config_path(), Json{{"signingKey", "k"}});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("activate Brisal config: ")) << result.error();
    EXPECT_TRUE(leftovers().empty());

    // A bare file name has no parent directory to write in.
    EXPECT_EQ(signing::write_config("config.json", Json::object()).error(), "Brisal config path is invalid");
    // "plain" is a regular file, so no directory can be created below it.
    app_test::write_file(home.path() / "plain", "x");
    EXPECT_TRUE(signing::write_config(home.path() / "plain/brisal/config.json", Json::object())
                    .error()
                    .starts_with("create Brisal config directory: "));
}

TEST_F(SigningKeySaveTest, NewDirectoriesArePrivateAndExistingOnesKeepTheirMode) {
    fs::create_directories(home.path() / ".config");
    // Set explicitly, since the mode given by create_directories depends on the umask.
    fs::permissions(home.path() / ".config", fs::perms(0755));
    ASSERT_TRUE(signing::write_config(config_path(), Json::object()));
    EXPECT_EQ(app_test::mode_of(home.path() / ".config"), 0755u);
    EXPECT_EQ(app_test::mode_of(config_path().parent_path()), 0700u);
    EXPECT_EQ(app_test::read_file(config_path()), "{}\n");
}

TEST(SigningKeyInConfig, OnlyAValidStringCounts) {
    // The leading blank does no harm, as validation trims the key first.
    EXPECT_TRUE(signing::config_has_valid_signing_key({{"signingKey", " " + kValidKey}}));
    EXPECT_FALSE(signing::config_has_valid_signing_key({{"signingKey", "brsk1."}}));
    EXPECT_FALSE(signing::config_has_valid_signing_key({{"signingKey", 1}}));
    // The key itself is valid, but an array has no signingKey member to hold it.
    EXPECT_FALSE(signing::config_has_valid_signing_key(Json::array({kValidKey})));
}

} // namespace
