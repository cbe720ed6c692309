/*
 * Runs the sign-in and sign-out flows against fake login tools and checks the events, the
 * processes and the session gate they leave behind. A scenario file tells a tool how to behave,
 * and a marker file says whether it counts as signed in. The fixture's services record emitted
 * events and opened links instead of showing them. Flows run on the runtime's own threads, so
 * shared records are locked or atomic, and tests that act in the middle of an attempt first wait
 * for the tool's pid file. The sign-out tests add automations that can be paused to the same
 * fixture.
 */
#include "account/signin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>

#include "account/ai_connection.h"
#include "account/brisal_auth.h"
#include "account/brisal_cli.h"
#include "account_fixture.h"
#include "agents/automation_hooks.h"
#include "agents/codex_hooks.h"
#include "agents/session_lifecycle.h"
#include "app/app_state.h"
#include "app/companions.h"
#include "platform/opener.h"

namespace {

using namespace account_test;
namespace signin = account::signin;
namespace connection = account::ai_connection;

// The apostrophe is the typographic U+2019. Comparisons are exact, so a plain one would not match.
const std::string kNotCompleted = "Sign-in wasn\u2019t completed. Try again.";

// Takes the place of the system's browser opener and keeps the links. The mutex is needed because
// a flow adds links from a runtime thread while the test reads them.
class RecordingOpener final : public platform::Opener {
  public:
    core::Result<void> open(std::string_view link) override {
        std::lock_guard lock(m_mutex);
        m_opened.emplace_back(link);
        return {};
    }
    // Returns a copy, so the caller can go through it after the lock is released.
    std::vector<std::string> opened() {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }

  private:
    std::mutex m_mutex;
    std::vector<std::string> m_opened;
};

// The flag is atomic because the test sets it while the guard reads it from a coroutine.
struct Automations final : agents::AutomationHooks {
    std::atomic<bool> active = false;
    core::Task<bool> has_active_runs() override { co_return active.load(); }
};

// Counts the calls to `stop_all`, which lets a sign-out test tell whether ChatGPT's turns were
// stopped.
struct Codex final : agents::CodexTurns {
    std::atomic<bool> active = false;
    std::atomic<int> stops = 0;
    core::Task<core::Result<void>> stop_all() override {
        ++stops;
        co_return core::Result<void>{};
    }
    core::Task<bool> has_active_turns() override { co_return active.load(); }
};

// A port nobody listens on at the moment.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so `bind` lets the system choose one, and `getsockname` then writes the
    // choice back into the structure. Closing the socket frees the port for the caller.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class SigninTest : public AccountFixture {
  protected:
    void SetUp() override { core::ignore_sigpipe(); }

    account::SigninState state;
    agents::SessionGate gate;
    app::ProcessState processes;
    Automations automations;
    Codex codex;
    RecordingOpener opener;
    // Counts how often a flow asked for the account change, including those that fail afterwards.
    std::atomic<int> account_changes = 0;
    // Guards `events`, which `emit` fills from the runtime's threads.
    std::mutex events_mutex;
    std::vector<std::string> events;

    agents::AgentLaunch launch() const {
        // Copied into the callback by value, so the callback does not depend on this local after
        // the function returns.
        const fs::path app_home = home.path() / ".brisal-desktop";
        return {
            .paths = {.app_home = [app_home] { return core::Result<fs::path>(app_home); },
                      .bundled_sidecar =
                          [](std::string_view name) {
                              return app::find_companion(
                                  name, {.executable_dir = fs::path(BRISAL_FAKES_DIR), .build_tree_dir = {}});
                          }},
            .install_cli_link = [] { return core::Result<fs::path>(fs::path("/nonexistent")); },
            .environment = core::current_environment(),
            .sign_in_check_limit = 4s,
        };
    }
    // Refers to the same gate, processes and hooks that the tests change, so setting one of them
    // is enough to make the guard refuse.
    connection::GuardServices guard() { return {gate, processes, automations, codex}; }

    // Caps the pause between status checks at 20 ms to keep failing attempts short. The default
    // port 1455 is exchanged for a free one, so a result does not depend on what else runs on the
    // machine. A test that gives a port of its own keeps it.
    signin::SigninServices services(signin::SigninLimits limits = {}) {
        limits.auth_pause = std::min<std::chrono::steady_clock::duration>(limits.auth_pause, 20ms);
        if (limits.login_port == 1455)
            limits.login_port = free_port();
        return {
            .state = state,
            .emit =
                [this](const core::json::OrderedJson& event) {
                    std::lock_guard lock(events_mutex);
                    events.push_back(core::json::dump(event));
                },
            .opener = opener,
            .launch = launch(),
            .brisal_program = [] { return core::Result<fs::path>(kRuntimeTool); },
            .brisal_signed_in = [this]() -> core::Task<bool> {
                // Asks the runtime tool again at each call, so the answer follows the marker file
                // as the login changes it.
                const account::brisal_auth::IdentityProbe probe{
                    .runtime = runtime,
                    .program = [] { return core::Result<fs::path>(kRuntimeTool); },
                    .config_path = config_path(),
                };
                co_return (co_await account::brisal_auth::identity(probe)).signed_in;
            },
            .account_change = [this]() -> core::Task<core::Result<core::AsyncLock>> {
                // Counts the request and then takes the session gate. The lock goes to the caller,
                // who holds the gate until it drops the lock.
                ++account_changes;
                co_return co_await gate.lock();
            },
            .provider_guard = [this] { return connection::provider_change_guard(guard()); },
            .limits = limits,
        };
    }

    std::vector<std::string> recorded() {
        std::lock_guard lock(events_mutex);
        return events;
    }
    // Builds the expected text with the same `event` function the flow uses. Tests therefore check
    // which events come and in what order, not how they are spelled. An empty message means an
    // event without one.
    static std::string ev(std::string_view backend, std::string_view kind, std::string message = "") {
        return core::json::dump(signin::event(
            backend, kind, message.empty() ? std::nullopt : std::optional<std::string_view>(message)));
    }
    // The fake reads this file when it starts, so a new scenario affects the next run of the tool
    // and not one already running.
    void login(std::string_view program, const Json& scenario) {
        app_test::write_file(fake_dir() / (std::string(program) + "-login.json"), scenario.dump());
    }
    bool signed_in(std::string_view program) const {
        return fs::exists(fake_dir() / (std::string(program) + ".signed_in"));
    }
    // Writes the marker directly, which gives a signed-in tool without running a login.
    void sign_in_now(std::string_view program) const {
        app_test::write_file(fake_dir() / (std::string(program) + ".signed_in"), "1");
    }
    // Starts the attempt without waiting, so the test can act while it runs. Each caller keeps its
    // services in a local variable until the future has been read.
    std::future<core::Result<void>> start(const signin::SigninServices& with, std::string backend) {
        return boost::asio::co_spawn(runtime.executor(), signin::signin_agent(with, std::move(backend)),
                                     boost::asio::use_future);
    }
    // Polls up to 1000 times with 10 ms between, about ten seconds, and returns at once when the
    // file appears.
    bool wait_for_file(const fs::path& path) const {
        for (int i = 0; i < 1000 && !fs::exists(path); ++i)
            std::this_thread::sleep_for(10ms);
        return fs::exists(path);
    }
};

TEST(ExtractUrl, AddressRules) {
    struct Case {
        std::string backend;
        std::string line;
        std::optional<std::string> address;
    };
    // An address ends at a blank, a quote or a closing bracket. The host is compared without
    // regard to case but returned as written, while the scheme must be in lower case. Ports, user
    // names, backslashes and percent signs in the host are refused. Only the first address on a
    // line counts, so a foreign one hides a good one after it. Terminal sequences are removed
    // before the search, which joins a host split by a colour code; an unfinished hyperlink
    // sequence swallows the rest of the line.
    const Case cases[] = {
        {"claude", "Open https://claude.ai/oauth?code=1 in a browser", "https://claude.ai/oauth?code=1"},
        {"claude", "visit (https://Console.Anthropic.COM/x), then", "https://Console.Anthropic.COM/x"},
        {"claude", "\"https://claude.ai/a\"", "https://claude.ai/a"},
        {"claude", "https://claude.ai/a>b", "https://claude.ai/a"},
        {"claude", "https://claude.ai/a]b", "https://claude.ai/a"},
        {"claude", "https://claude.ai/a\u3000b", "https://claude.ai/a"},
        {"codex", "https://auth.openai.com/authorize?x=1", "https://auth.openai.com/authorize?x=1"},
        {"brisal", "https://app.brisal.com/device?code=X", "https://app.brisal.com/device?code=X"},
        {"brisal", "https://claude.ai/x", std::nullopt},
        {"claude", "https://evilclaude.ai/x", std::nullopt},
        {"claude", "https://claude.ai:443/x", std::nullopt},
        {"claude", "https://me@claude.ai/x", std::nullopt},
        {"claude", "https://evil.example\\.claude.ai/x", std::nullopt},
        {"claude", "https://evil.example%2f.claude.ai/x", std::nullopt},
        {"claude", "HTTPS://claude.ai/x", std::nullopt},
        {"claude", "https:///x", std::nullopt},
        {"claude", "https://evil.example/ then https://claude.ai/x", std::nullopt},
        {"claude", "https://claude.ai/x\x07", std::nullopt},
        // Terminal colours, cursor and hyperlink sequences around or inside the address.
        {"claude", "\x1b[94mhttps://claude.ai/oauth?code=1\x1b[0m", "https://claude.ai/oauth?code=1"},
        {"codex", "  \x1b[1;4;94mhttps://auth.openai.com/authorize?x=1\x1b[39;0m\r",
         "https://auth.openai.com/authorize?x=1"},
        {"claude", "\x1b]8;;https://evil.example/\x1b\\https://claude.ai/x\x1b]8;;\x1b\\",
         "https://claude.ai/x"},
        {"claude", "\x1b]0;title\x07https://claude.ai/x", "https://claude.ai/x"},
        {"claude", "https://claude\x1b[0m.ai/x", "https://claude.ai/x"},
        {"claude", "\x1b[94mhttps://claude.ai/x\x1b[", "https://claude.ai/x"},
        {"claude", "\x1b]8;;https://claude.ai/x", std::nullopt},
        {"other", "https://claude.ai/x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(signin::extract_url(c.backend, c.line), c.address) << c.backend << " " << c.line;
}

TEST(LoginPort, BusyPortIsNotAvailable) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // These steps are asserted because a socket that is not really listening would make the check
    // below meaningless.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    EXPECT_FALSE(signin::login_port_available(ntohs(address.sin_port)));
    ::close(fd);
    // The same port has to become available once the listener is closed, which ties the first
    // answer to the listener and not to the number.
    EXPECT_TRUE(signin::login_port_available(ntohs(address.sin_port)));
    // `services` recognises the default port by this number. If the default changed without it,
    // tests would use the real port.
    EXPECT_EQ(signin::SigninLimits{}.login_port, 1455);
    EXPECT_EQ(signin::SigninLimits{}.login, 300s);
}

TEST_F(SigninTest, EachBackendSignsInThroughItsLoginTool) {
    struct Case {
        std::string backend;
        std::string program;
        Json login;
        std::string address;
        bool opened;
    };
    // The expected link is opened by the application for codex alone; the other two rows still get
    // their browser-open event. Codex prints its address three times over both streams, yet one
    // event and one opening are expected. The brisal tool first prints a link to a foreign host,
    // which is passed over for the one on the next line.
    const Case cases[] = {
        {"claude",
         "claude",
         {{"stdout", "Open: https://claude.ai/oauth?x=1\n"}},
         "https://claude.ai/oauth?x=1",
         false},
        {"codex",
         "codex",
         {{"stderr", "go to https://auth.openai.com/a?b=1\nagain https://auth.openai.com/a?b=1\n"},
          {"stdout", "https://auth.openai.com/a?b=1\n"}},
         "https://auth.openai.com/a?b=1",
         true},
        {"brisal",
         "brisal-runtime",
         {{"stdout", "refused https://evil.example/x\nOpen https://app.brisal.com/device?code=X\n"}},
         "https://app.brisal.com/device?code=X",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backend);
        login(c.program, c.login);
        const auto with = services();
        // The opener keeps its links for the whole test, so the links of this case are those after
        // this count.
        const std::size_t opened_before = opener.opened().size();
        ASSERT_TRUE(run(signin::signin_agent(with, c.backend)));
        EXPECT_EQ(recorded(),
                  (std::vector<std::string>{ev(c.backend, "starting"), ev(c.backend, "browser-open"),
                                            ev(c.backend, "done")}));
        EXPECT_TRUE(signed_in(c.program));
        const auto opened = opener.opened();
        EXPECT_EQ(std::vector<std::string>(opened.begin() + static_cast<long>(opened_before), opened.end()),
                  c.opened ? std::vector<std::string>{c.address} : std::vector<std::string>{});
        // A finished attempt removes its own entry, so a later cancel finds nothing to end.
        EXPECT_TRUE(state.attempts.empty());
        events.clear();
    }
    EXPECT_EQ(account_changes.load(), 1) << "only the Brisal sign-in runs the account change";

    // The login processes led their own groups; the agents' got their private homes.
    std::istringstream lines(app_test::read_file(fake_dir() / "log/claude.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        Json record = Json::parse(line);
        // A process that leads its own group has a group id equal to its pid. Ending the group
        // then reaches the tool's children as well.
        EXPECT_EQ(record["pgid"], record["pid"]);
        EXPECT_TRUE(record["env"].contains("CLAUDE_CONFIG_DIR"));
    }
}

// With the marker in place the flow ends before its login step: no starting event, no login run
// and no account change.
TEST_F(SigninTest, AlreadySignedInSendsOnlyDone) {
    for (const auto& [backend, program] :
         {std::pair{"claude", "claude"}, std::pair{"brisal", "brisal-runtime"}}) {
        SCOPED_TRACE(backend);
        sign_in_now(program);
        const auto with = services();
        ASSERT_TRUE(run(signin::signin_agent(with, backend)));
        EXPECT_EQ(recorded(), std::vector<std::string>{ev(backend, "done")});
        events.clear();
    }
    EXPECT_EQ(account_changes.load(), 0);
    // The runtime tool may have run for the identity check, so its log can exist. What must be
    // absent is a run with "login" in it.
    EXPECT_FALSE(fs::exists(fake_dir() / "log/brisal-runtime.jsonl") &&
                 app_test::read_file(fake_dir() / "log/brisal-runtime.jsonl").find("login") !=
                     std::string::npos);
}

// The stand-in account placed beside the application as its runtime tool, in a home it has never run in: its
// sign-in holds, so onboarding gets past it.
TEST_F(SigninTest, StandInAccountSignInHoldsInAFreshHome) {
    app_test::TempDir app_dir;
    const fs::path tool = app_dir.path() / "brisal-runtime";
    fs::copy_file(BRISAL_STAND_IN_PROGRAM, tool);
    fs::permissions(tool, fs::perms::owner_all);
    // Shows that nothing has prepared the home yet, so the sign-in cannot lean on an earlier
    // scenario or marker.
    ASSERT_FALSE(fs::exists(fake_dir()));

    auto with = services();
    // The login and the identity check have to use the same copy of the tool. With the fixture's
    // own check, the result would come from another program.
    with.brisal_program = [tool] { return core::Result<fs::path>(tool); };
    // A coroutine lambda reads its captures from the lambda object, so `with` must live until the
    // run ends.
    with.brisal_signed_in = [this, tool]() -> core::Task<bool> {
        const account::brisal_auth::IdentityProbe probe{
            .runtime = runtime,
            .program = [tool] { return core::Result<fs::path>(tool); },
            .config_path = config_path(),
        };
        co_return (co_await account::brisal_auth::identity(probe)).signed_in;
    };
    ASSERT_TRUE(run(signin::signin_agent(with, "brisal")));
    // This tool prints no address, so there is no browser-open event between the two.
    EXPECT_EQ(recorded(), (std::vector<std::string>{ev("brisal", "starting"), ev("brisal", "done")}));
}

TEST_F(SigninTest, FailuresEndWithTheirEvent) {
    struct Case {
        const char* name;
        Json login;
        signin::SigninLimits limits;
        std::string message;
    };
    // An exit status of 0 is not enough: the sign-in status is checked afterwards, and staying
    // signed out gives the same message as a failed exit. The third row cuts the login limit to
    // reach the timeout with a tool that never ends.
    const Case cases[] = {
        {"exit status 1", {{"exit", 1}, {"complete", false}}, {}, kNotCompleted},
        {"exit 0 but still signed out", {{"complete", false}}, {}, kNotCompleted},
        {"never exits",
         {{"hang", true}, {"pid_file", "login.pid"}},
         {.login = kKillLimit},
         "Sign-in timed out. Try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        login("claude", c.login);
        const auto with = services(c.limits);
        auto result = run(signin::signin_agent(with, "claude"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.message);
        // The error event carries the same text as the returned error, and no done event follows.
        EXPECT_EQ(recorded(),
                  (std::vector<std::string>{ev("claude", "starting"), ev("claude", "error", c.message)}));
        events.clear();
    }
    // Belongs to the last case, the one that writes a pid file. Reaching the limit has to end the
    // process, not just the wait for it.
    EXPECT_TRUE(process_gone("login.pid"));
}

TEST_F(SigninTest, RefusalsBeforeTheLoginTool) {
    const auto with = services();
    // An unknown name is refused without an event, as the single entry compared further down
    // confirms.
    EXPECT_EQ(run(signin::signin_agent(with, "gemini")).error(), "That agent is not supported.");

    // ChatGPT's callback port taken by another program.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // This port is not the default, so `services` leaves it in place and the flow meets the
    // listener opened above.
    const auto busy = services({.login_port = ntohs(address.sin_port)});
    const std::string open_elsewhere =
        "ChatGPT sign-in is already open in another app. Finish or close it, then try again.";
    EXPECT_EQ(run(signin::signin_agent(busy, "codex")).error(), open_elsewhere);
    ::close(fd);
    // The port is checked before the attempt announces itself, so there is an error event but no
    // starting event.
    EXPECT_EQ(recorded(), std::vector<std::string>{ev("codex", "error", open_elsewhere)});
    events.clear();

    // The guard: a Claude turn, an automation run, a ChatGPT turn.
    struct Busy {
        const char* name;
        std::function<void(bool)> set;
    };
    // Each row turns one reason for refusal on and off again, so the reasons are tested singly. An
    // empty handle is enough for a turn, since it is the entry in the list that counts.
    const Busy busy_cases[] = {
        {"a Claude turn",
         [&](bool on) {
             if (on)
                 processes.turns["turn-1"] = core::ChildHandle{};
             else
                 processes.turns.clear();
         }},
        {"an automation run", [&](bool on) { automations.active = on; }},
        {"a ChatGPT turn", [&](bool on) { codex.active = on; }},
    };
    for (const auto& b : busy_cases) {
        SCOPED_TRACE(b.name);
        b.set(true);
        EXPECT_EQ(run(signin::signin_agent(with, "claude")).error(),
                  "Finish or stop active tasks before changing an AI connection.");
        b.set(false);
    }
    // Unlike the busy port, a refusal by the guard emits nothing, and no attempt is left
    // registered.
    EXPECT_TRUE(recorded().empty());
    EXPECT_TRUE(state.attempts.empty());
    EXPECT_TRUE(gate.try_lock()) << "a refusal releases the session gate";
}

TEST_F(SigninTest, CancelEndsTheAttemptWithoutAnotherEvent) {
    // The tool prints its link and then hangs, so the attempt can only end through the cancel.
    login("claude", {{"stdout", "https://claude.ai/x\n"}, {"hang", true}, {"pid_file", "login.pid"}});
    const auto with = services();
    auto pending = start(with, "claude");
    // The pid file proves that the login process is running. A cancel before that would test an
    // attempt without a process.
    ASSERT_TRUE(wait_for_file(fake_dir() / "login.pid"));
    run(signin::cleanup_existing(state, "claude"));
    auto result = pending.get();
    EXPECT_EQ(result.error(), "Sign-in was cancelled.");
    EXPECT_TRUE(process_gone("login.pid"));
    // The link may or may not have been handled when the cancel arrives, so a browser-open event
    // is allowed. What is fixed is that starting comes first and done never comes.
    const auto seen = recorded();
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0], ev("claude", "starting"));
    for (const auto& e : seen)
        EXPECT_EQ(e.find("done"), std::string::npos) << e;
    EXPECT_TRUE(gate.try_lock());

    // Cancelling an unknown backend, or one whose attempt has already ended, must simply return.
    run(signin::cleanup_existing(state, "unknown"));
    run(signin::cleanup_existing(state, "claude"));
}

// The application's end is given the login process of each running attempt, to end it with the agents.
TEST_F(SigninTest, RunningLoginIsListedForTheEnd) {
    // Without an attempt the list is empty, so the handle found later belongs to the login started
    // here.
    EXPECT_TRUE(signin::logins_at_exit(state).empty());
    login("claude", {{"stdout", "https://claude.ai/x\n"}, {"hang", true}, {"pid_file", "login.pid"}});
    const auto with = services();
    auto pending = start(with, "claude");
    ASSERT_TRUE(wait_for_file(fake_dir() / "login.pid"));
    std::vector<core::ChildHandle> logins;
    // The tool can write its pid file before the attempt has stored the handle, so the list is
    // polled for up to 200 times 5 ms, about one second.
    for (int i = 0; i < 200 && logins.empty(); ++i) {
        logins = signin::logins_at_exit(state);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(logins.size(), 1u);
    // Comparing with the pid the tool wrote itself shows that the handle names the login process
    // and not a helper.
    EXPECT_EQ(logins[0].pid(), std::stoi(app_test::read_file(fake_dir() / "login.pid")));
    run(signin::cleanup_existing(state, "claude"));
    EXPECT_EQ(pending.get().error(), "Sign-in was cancelled.");
}

TEST_F(SigninTest, NewerAttemptReplacesTheOlder) {
    login("brisal-runtime", {{"hang", true}, {"pid_file", "first.pid"}});
    const auto with = services();
    auto first = start(with, "brisal");
    ASSERT_TRUE(wait_for_file(fake_dir() / "first.pid"));
    // Changed only after the first tool is running. The first keeps hanging with its old scenario
    // while the second one completes with the empty one.
    login("brisal-runtime", Json::object());
    auto second = start(with, "brisal");
    EXPECT_EQ(first.get().error(), "Sign-in was cancelled.");
    EXPECT_TRUE(process_gone("first.pid"));
    EXPECT_TRUE(second.get());
    // The replaced attempt leaves just its starting event. Its error goes to its own caller and
    // not to the event stream, where it would look like a failure of the newer attempt.
    EXPECT_EQ(recorded(), (std::vector<std::string>{ev("brisal", "starting"), ev("brisal", "starting"),
                                                    ev("brisal", "done")}));
}

TEST_F(SigninTest, CancelAfterTheLoginToolWasReapedSignalsNothing) {
    // The tool exits at once without signing in; the attempt then checks the status while its entry still
    // names the reaped process.
    login("claude", {{"complete", false}});
    auto with = services({.auth_pause = 20ms});
    // Thirty checks, 20 ms apart, keep the attempt in its status phase for about 600 ms, which
    // gives the loop below time to find it there.
    with.limits.auth_checks = 30;
    auto pending = start(with, "claude");
    std::optional<core::ChildHandle> login_handle;
    for (int i = 0; i < 1000 && !login_handle; ++i) {
        std::this_thread::sleep_for(5ms);
        run([&]() -> core::Task<void> {
            // The attempt changes the table from another thread, so it is read under the state's
            // lock. The handle is copied out for use after the lock is gone.
            core::AsyncLock held = co_await state.lock.lock();
            if (auto found = state.attempts.find("claude");
                found != state.attempts.end() && found->second.login && found->second.login->has_exited())
                login_handle = found->second.login;
        }());
    }
    // Collects the attempt's own result first, so the failure message can say how it ended instead
    // of reaching for a missing handle.
    if (!login_handle) {
        auto result = pending.get();
        FAIL() << "the attempt never reached its status checks: " << (result ? "ok" : result.error()) << " "
               << ::testing::PrintToString(recorded());
    }
    // The system may give a reaped pid to another process, so the handle must not pass the signal
    // on. It still reports success.
    EXPECT_TRUE(login_handle->signal(SIGKILL)) << "signals to a reaped process are no-ops";
    run(signin::cleanup_existing(state, "claude"));
    EXPECT_EQ(pending.get().error(), "Sign-in was cancelled.");
}

// ---- sign-out ----

class SignOutTest : public SigninTest {
  protected:
    // Two enabled automations for claude, one disabled, and one for codex. The mix shows that
    // pausing depends on both the agent and the enabled flag.
    std::vector<connection::AutomationDefinition> definitions = {
        {"a1", "claude", true}, {"a2", "codex", true}, {"a3", "claude", false}, {"a4", "claude", true}};
    std::vector<std::string> paused;

    // The limit is a parameter so that the timeout case need not wait the full 15 seconds.
    connection::SignOutServices sign_out(std::chrono::steady_clock::duration limit = 15s) {
        return {
            .signin = state,
            .guard = guard(),
            .launch = launch(),
            .automations = {.definitions =
                                [this] {
                                    return core::Result<std::vector<connection::AutomationDefinition>>(
                                        definitions);
                                },
                            .pause =
                                [this](std::string_view id) {
                                    paused.emplace_back(id);
                                    return core::Result<void>{};
                                }},
            .runtime = runtime,
            .sign_out_limit = limit,
        };
    }
    void logout(std::string_view program, const Json& scenario) {
        app_test::write_file(fake_dir() / (std::string(program) + "-logout.json"), scenario.dump());
    }
};

TEST_F(SignOutTest, SignsTheAgentOutAndPausesItsEnabledAutomations) {
    // The marker has to be there first, or its absence after the sign-out would prove nothing.
    sign_in_now("claude");
    ASSERT_TRUE(run(connection::signout_agent(sign_out(), "claude")));
    EXPECT_FALSE(signed_in("claude"));
    // a3 belongs to claude but is already disabled, and a2 belongs to codex, so neither is paused.
    EXPECT_EQ(paused, (std::vector<std::string>{"a1", "a4"}));
    EXPECT_EQ(codex.stops.load(), 0) << "signing Claude out leaves ChatGPT alone";

    paused.clear();
    sign_in_now("codex");
    ASSERT_TRUE(run(connection::signout_agent(sign_out(), "codex")));
    EXPECT_EQ(paused, std::vector<std::string>{"a2"});
    // Signing codex out also stops its turns, and exactly once.
    EXPECT_EQ(codex.stops.load(), 1);
}

TEST_F(SignOutTest, Failures) {
    const std::string not_out = "Claude couldn\u2019t be signed out. Try again.";
    struct Case {
        const char* name;
        Json logout;
        std::chrono::milliseconds limit;
        std::string error;
    };
    // The first row shows that the status is checked after the tool: it exits normally but keeps
    // the sign-in, and that counts as a failure.
    const Case cases[] = {
        {"still signed in", {{"keep", true}}, 15000ms, not_out},
        {"exit status 2", {{"exit", 2}}, 15000ms, not_out},
        {"never exits", {{"hang", true}}, 300ms, "Claude sign-out timed out. Try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, because an earlier sign-out may have removed the marker.
        sign_in_now("claude");
        logout("claude", c.logout);
        EXPECT_EQ(run(connection::signout_agent(sign_out(c.limit), "claude")).error(), c.error);
    }
    // Brisal has a sign-out of its own, tested at the end, and this function refuses it.
    EXPECT_EQ(run(connection::signout_agent(sign_out(), "brisal")).error(), "That agent is not supported.");
}

TEST_F(SignOutTest, RefusedWhileATurnRunsAfterCancellingTheSignIn) {
    login("claude", {{"hang", true}, {"pid_file", "login.pid"}});
    const auto with = services();
    auto pending = start(with, "claude");
    ASSERT_TRUE(wait_for_file(fake_dir() / "login.pid"));
    // Listed under the lock, as the application lists a turn: the pending sign-in reads the list meanwhile.
    run([](app::ProcessState& state) -> core::Task<void> {
        auto held = co_await state.lock.lock();
        state.turns["turn-1"] = core::ChildHandle{};
    }(processes));
    // Written once the login is already running; earlier, the attempt would have ended at once
    // with done. It is also what a run of the sign-out tool would remove.
    sign_in_now("claude");
    EXPECT_EQ(run(connection::signout_agent(sign_out(), "claude")).error(),
              "Finish or stop active tasks before changing an AI connection.");
    // The pending sign-in is cancelled even though the sign-out itself is refused, so the cancel
    // comes before the guard.
    EXPECT_EQ(pending.get().error(), "Sign-in was cancelled.");
    EXPECT_TRUE(paused.empty());
    EXPECT_TRUE(signed_in("claude")) << "the sign-out tool must not run";
}

TEST_F(SignOutTest, BrisalSignOut) {
    struct Case {
        const char* name;
        Json logout;
        std::string error; // "" for success
    };
    // A failed exit and a tool that exits normally but keeps the sign-in have separate messages.
    // The second is found by asking for the identity again.
    const Case cases[] = {
        {"signed out", Json::object(), ""},
        {"exit status 1", {{"exit", 1}}, "Brisal sign-out failed"},
        {"still signed in", {{"keep", true}}, "Brisal authentication or signing key is still active"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sign_in_now("brisal-runtime");
        logout("brisal-runtime", c.logout);
        const account::brisal_cli::LogoutServices services{
            .account_change = [this]() -> core::Task<core::Result<core::AsyncLock>> {
                ++account_changes;
                co_return co_await gate.lock();
            },
            .runner = runner(),
            .identity = [this]() -> core::Task<std::pair<bool, bool>> {
                const account::brisal_auth::IdentityProbe probe{
                    .runtime = runtime,
                    .program = [] { return core::Result<fs::path>(kRuntimeTool); },
                    .config_path = config_path(),
                };
                const auto identity = co_await account::brisal_auth::identity(probe);
                // Passes on both the sign-in and the ability to sign, since a key that still works
                // also means the sign-out is incomplete.
                co_return std::pair{identity.signed_in, identity.able_to_sign};
            },
        };
        auto result = run(account::brisal_cli::logout_brisal(services));
        // An empty string stands for success, so one comparison covers both outcomes.
        EXPECT_EQ(result ? "" : result.error(), c.error);
        // The gate must be free after failures too, or the next case could not take it.
        EXPECT_TRUE(gate.try_lock());
    }
    // One account change per case, three in all: the change is requested even when the tool then
    // fails.
    EXPECT_EQ(account_changes.load(), 3);
}

} // namespace
