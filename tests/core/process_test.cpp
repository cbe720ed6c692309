#include "core/process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/channels.h"
#include "core/line_reader.h"
#include "run_task.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run_task;

// Initialised along with the other globals, ahead of the tests; the comma expression merely gives
// the call a value to store. With SIGPIPE ignored, writing to a pipe whose reader is gone returns
// an error instead of ending the test process.
const bool sigpipe_ignored = (ignore_sigpipe(), true);

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline, so that a condition that came true during the final sleep
    // still counts.
    return condition();
}

// State letter from /proc/<pid>/stat, or 0 when the process no longer exists.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    // The program name stands in parentheses and may itself contain spaces and parentheses, so the
    // search is for the last one. In "42 (a) b) S 1" that is the one after b, and the state S
    // follows two characters later.
    auto paren = line.rfind(')');
    return paren + 2 < line.size() ? line[paren + 2] : 0;
}

// Counts a zombie as dead. This suits a grandchild, which is reaped by whichever process adopted
// it, at a time the test does not control.
bool is_dead(pid_t pid) {
    char state = process_state(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

// try_wait has three outcomes: an error, a success with a status for a child that has ended, and a
// success without one. Only the last means running.
bool still_running(Child& child) {
    auto status = child.try_wait();
    return status && !*status;
}

// For our own children: not even a zombie is left.
bool is_gone(pid_t pid) {
    return process_state(pid) == 0;
}

// Returns once every write end of the pipe is closed. A read error ends the loop just like end of
// file, so it shows up as text that is too short.
std::string read_to_end(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// Reads one byte at a time so that nothing after the newline is taken out of the pipe.
std::string read_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer that it can
        // fill with the final name.
        std::string pattern = (fs::temp_directory_path() / "core-process-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

SpawnOptions shell(std::string script) {
    return SpawnOptions{.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

TEST(ExitStatus, DescribesCodesAndSignals) {
    struct Case {
        ExitStatus status;
        std::string text;
        bool success;
    };
    const Case cases[] = {
        {ExitStatus::exited_with(0), "exit status: 0", true},
        {ExitStatus::exited_with(3), "exit status: 3", false},
        {ExitStatus::killed_by(SIGTERM), "signal: 15 (SIGTERM)", false},
        {ExitStatus::killed_by(SIGKILL), "signal: 9 (SIGKILL)", false},
        {ExitStatus::killed_by(SIGSEGV, true), "signal: 11 (SIGSEGV) (core dumped)", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status.describe(), c.text);
        EXPECT_EQ(c.status.success(), c.success) << c.text;
    }
    // The raw value has the layout that waitpid reports, with the terminating signal in the low
    // seven bits.
    EXPECT_EQ(ExitStatus::killed_by(SIGTERM).raw & 0x7f, SIGTERM);
}

TEST(Child, ReportsHowItEnded) {
    struct Case {
        std::string script;
        ExitStatus expected;
    };
    const Case cases[] = {
        {"exit 0", ExitStatus::exited_with(0)},
        {"exit 3", ExitStatus::exited_with(3)},
        {"kill -TERM $$", ExitStatus::killed_by(SIGTERM)},
    };
    for (const auto& c : cases) {
        auto child = Child::spawn(shell(c.script));
        ASSERT_TRUE(child) << child.error();
        EXPECT_EQ(child->wait(), c.expected) << c.script;
    }
}

TEST(Child, SpawnFailuresAreErrorTexts) {
    TempDir dir;
    struct Case {
        SpawnOptions options;
        std::string contains;
    };
    // The explicit lengths keep the embedded NUL; built from the bare literals, the strings would
    // end at it as "a" and "A=". The system call takes NUL-terminated strings and would cut them
    // in the same way, so such input has to be refused.
    const Case cases[] = {
        {{.program = dir.path() / "missing"}, "No such file or directory"},
        {{.program = "/bin/sh", .args = {std::string("a\0b", 3)}}, "NUL"},
        {{.program = "/bin/true", .environment = std::vector<std::string>{std::string("A=\0", 3)}}, "NUL"},
        {{.program = "/bin/true", .cwd = dir.path() / "missing"}, "No such file or directory"},
        {{.program = ""}, "no program"},
    };
    for (const auto& c : cases) {
        auto child = Child::spawn(c.options);
        ASSERT_FALSE(child) << c.options.program;
        EXPECT_NE(child.error().find(c.contains), std::string::npos) << child.error();
    }
}

TEST(Child, PassesArgumentsAsGiven) {
    auto options = shell("printf '[%s]' \"$0\" \"$@\"");
    // With -c the shell takes the first word after the script as $0, so "zero" lands there and the
    // rest becomes $@. The empty word must survive as an argument of its own, and "$HOME;*" must
    // arrive unexpanded.
    options.args.insert(options.args.end(), {"zero", "two words", "", "$HOME;*"});
    options.stdout_mode = Stdio::Pipe;
    auto child = Child::spawn(options);
    ASSERT_TRUE(child) << child.error();
    UniqueFd out = child->take_stdout();
    // The output is read to its end before waiting, because a child whose pipe is full cannot exit
    // until someone reads.
    EXPECT_EQ(read_to_end(out.get()), "[zero][two words][][$HOME;*]");
    EXPECT_EQ(child->wait(), ExitStatus::exited_with(0));
}

TEST(Child, StartsWithTheGivenEnvironmentDirectoryAndGroup) {
    TempDir home;
    // The stand-in logs its environment, directory and process ids when asked for its version.
    auto child =
        Child::spawn({.program = fs::path(BRISAL_FAKES_DIR) / "xdg-open",
                      .args = {"--version"},
                      .cwd = home.path(),
                      .environment = std::vector<std::string>{"HOME=" + home.path().string(), "MARK=1"},
                      .stdout_mode = Stdio::Null,
                      .group = ProcessGroup::New});
    ASSERT_TRUE(child) << child.error();
    pid_t pid = child->pid();
    ASSERT_EQ(child->wait(), ExitStatus::exited_with(0));

    std::ifstream log(home.path() / ".fake/log/xdg-open.jsonl");
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    auto record = nlohmann::json::parse(line);
    EXPECT_EQ(record["argv"], nlohmann::json({"--version"}));
    // The whole environment is compared, so a variable inherited from the test process would fail
    // here: the given list replaces the environment and does not add to it.
    EXPECT_EQ(record["env"], nlohmann::json({{"HOME", home.path().string()}, {"MARK", "1"}}));
    // The path is made canonical first because the temporary directory may be reached through a
    // link, while the child reports the resolved directory.
    EXPECT_EQ(fs::path(record["cwd"].get<std::string>()), fs::canonical(home.path()));
    EXPECT_EQ(record["pid"], pid);
    // A group id equal to its own pid means the child leads the new group.
    EXPECT_EQ(record["pgid"], pid);
    EXPECT_EQ(record["ppid"], ::getpid());
}

TEST(Child, StandardInputFromNullReadsEndOfFileAtOnce) {
    // cat returns only at end of file. If the child had inherited an open terminal, cat would wait
    // there until the 30 seconds ran out and the capture would fail.
    auto captured = run_task(
        run_capture(shell("cat; echo end"), {.time_limit = 30s, .max_stdout = 100, .max_stderr = 100}));
    ASSERT_TRUE(captured) << captured.error().text;
    EXPECT_EQ(captured->standard_output, "end\n");
}

TEST(Child, GroupSignalReachesAGrandchild) {
    auto options = shell("sleep 60 & echo $!; wait");
    options.stdout_mode = Stdio::Pipe;
    options.group = ProcessGroup::New;
    auto child = Child::spawn(options);
    ASSERT_TRUE(child) << child.error();
    UniqueFd out = child->take_stdout();
    // Only one line is read, because the background sleep holds the same pipe open and end of file
    // would not come for 60 seconds.
    pid_t grandchild = std::stoi(read_line(out.get()));
    ASSERT_GT(grandchild, 1);
    EXPECT_FALSE(is_dead(grandchild));

    ASSERT_TRUE(child->signal_group(SIGKILL));
    EXPECT_EQ(child->wait(), ExitStatus::killed_by(SIGKILL));
    // The wait above reaps the shell only. The sleep is not our child, so it is polled for and may
    // be found as a zombie.
    EXPECT_TRUE(eventually([&] { return is_dead(grandchild); }));
}

TEST(Child, DiesOnTerminateWhenTheParentIgnoresAndBlocksIt) {
    // Ignored signals and the signal mask both survive exec, so unless the spawn resets them the
    // sleep would never react to SIGTERM. The parent's own settings are restored right after the
    // spawn, before an assertion can leave the test with them changed.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGTERM, &ignore, &previous), 0);
    sigset_t term, previous_mask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &previous_mask), 0);

    auto child = Child::spawn({.program = "/bin/sleep", .args = {"60"}});
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::sigaction(SIGTERM, &previous, nullptr);
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->signal(SIGTERM));
    EXPECT_EQ(child->wait(), ExitStatus::killed_by(SIGTERM));
}

TEST(Child, InheritsNoDescriptorsBeyondTheStandardThree) {
    // A pipe opened without close-on-exec, as a library might.
    int raw[2];
    ASSERT_EQ(::pipe(raw), 0);
    UniqueFd read_end(raw[0]), write_end(raw[1]);

    auto first = shell("echo hi");
    first.stdout_mode = Stdio::Pipe;
    auto writer = Child::spawn(first);
    ASSERT_TRUE(writer) << writer.error();
    UniqueFd writer_out = writer->take_stdout();

    // Started while this process holds both pipes open, so a descriptor that leaked into the child
    // would appear in its list and keep a pipe from ending.
    auto sleeper = Child::spawn({.program = "/bin/sleep", .args = {"60"}});
    ASSERT_TRUE(sleeper) << sleeper.error();
    // (Polled: the program may briefly open files of its own while it starts.)
    auto open_fds = [pid = sleeper->pid()] {
        std::set<std::string> fds;
        if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                // Skips the entries "." and ".."; the other names are the descriptor numbers.
                if (entry->d_name[0] != '.')
                    fds.insert(entry->d_name);
            }
            ::closedir(dir);
        }
        return fds;
    };
    EXPECT_TRUE(eventually([&] { return open_fds() == std::set<std::string>{"0", "1", "2"}; }, 2s));

    // Both pipes end although the sleeper still runs.
    write_end.reset();
    // Nothing was written to the raw pipe, so poll can only return 1 for it once its last write
    // end is closed. A copy held by the sleeper would let the 10 seconds run out, and the test
    // would stop here instead of blocking in the reads below.
    for (int fd : {read_end.get(), writer_out.get()}) {
        pollfd entry{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 10000), 1);
    }
    EXPECT_EQ(read_to_end(read_end.get()), "");
    EXPECT_EQ(read_to_end(writer_out.get()), "hi\n");
    EXPECT_EQ(writer->wait(), ExitStatus::exited_with(0));
    // The pipes prove something only if the sleeper is alive: had it exited, its copies would have
    // been closed anyway.
    EXPECT_TRUE(still_running(*sleeper));
}

TEST(Child, KillOnDropLeavesNoZombie) {
    for (auto group : {ProcessGroup::Inherit, ProcessGroup::New}) {
        // Declared outside the block so that the handle outlives the Child, whose destruction at
        // the end of the block is what is being tested.
        ChildHandle handle;
        pid_t pid = 0;
        {
            auto child = Child::spawn({.program = "/bin/sleep", .args = {"60"}, .group = group});
            ASSERT_TRUE(child) << child.error();
            pid = child->pid();
            handle = child->handle();
        }
        // Asks for more than is_dead: the entry in /proc must vanish, which happens only after the
        // child has been reaped.
        EXPECT_TRUE(eventually([&] { return is_gone(pid); }));
        EXPECT_TRUE(eventually([&] { return handle.has_exited(); }));
        EXPECT_TRUE(handle.signal(SIGKILL)); // reaped: a no-op
    }
}

TEST(Child, DetachedChildIsReapedWithoutBeingKilled) {
    TempDir dir;
    // The script creates this file as its last step, so its presence shows that the child ran to
    // its end and was not killed on the way.
    auto marker = dir.path() / "done";
    auto child = Child::spawn(shell("sleep 0.2; touch '" + marker.string() + "'"));
    ASSERT_TRUE(child) << child.error();
    // The pid is noted first, because detach consumes the Child.
    pid_t pid = child->pid();
    std::move(*child).detach();
    EXPECT_TRUE(eventually([&] { return is_gone(pid); }));
    EXPECT_TRUE(fs::exists(marker));
}

TEST(Child, SignallingAfterReapingDoesNothing) {
    auto child = Child::spawn({.program = "/bin/true", .group = ProcessGroup::New});
    ASSERT_TRUE(child) << child.error();
    auto handle = child->handle();
    auto status = child->wait();
    ASSERT_EQ(status, ExitStatus::exited_with(0));
    EXPECT_TRUE(handle.has_exited());
    // After reaping, the system may give the pid to another process, so no signal may be sent any
    // more. The calls report success all the same, since the child being gone is not a failure.
    EXPECT_TRUE(child->signal(SIGKILL));
    EXPECT_TRUE(child->signal_group(SIGKILL));
    EXPECT_TRUE(handle.signal_group(SIGTERM));
    // The status is remembered, because the system hands it out only once; both try_wait and wait
    // can be asked again.
    EXPECT_EQ(child->try_wait().value(), std::optional<ExitStatus>(*status));
    EXPECT_EQ(child->wait(), status);
}

TEST(Child, RefusesPidsZeroAndOneAndGroupsItDoesNotLead) {
    // To kill, pid 0 means the caller's own process group, and a negated 1 means nearly every
    // process it may signal. Both numbers must therefore be refused in either mode.
    for (pid_t pid : {0, 1}) {
        for (bool group : {false, true}) {
            auto result = detail::checked_kill(pid, 0, group);
            ASSERT_FALSE(result) << pid;
            EXPECT_NE(result.error().find("refusing"), std::string::npos);
        }
    }
    // An object that never had a process gives an error, unlike a reaped child, where signalling
    // quietly succeeds.
    Child empty;
    EXPECT_FALSE(empty.signal(SIGTERM));
    EXPECT_FALSE(empty.signal_group(SIGTERM));
    EXPECT_FALSE(ChildHandle().signal_group(SIGTERM));

    // Spawned without a group of its own, this child shares the group of the test process, so a
    // group signal would hit the tests themselves.
    auto child = Child::spawn({.program = "/bin/sleep", .args = {"60"}});
    ASSERT_TRUE(child) << child.error();
    auto refused = child->signal_group(SIGTERM);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the child does not lead a process group");
}

TEST(Child, AsyncWaitIsCancellableAndThenCompletes) {
    auto child = Child::spawn({.program = "/bin/sleep", .args = {"60"}, .group = ProcessGroup::New});
    ASSERT_TRUE(child) << child.error();
    auto outcome = run_task([](Child& child) -> Task<std::pair<bool, Result<ExitStatus>>> {
        // The sleep lasts far longer than 10 ms, so the timeout cancels this first wait and early
        // stays empty.
        auto early = co_await with_timeout(child.async_wait(), 10ms);
        // Giving up the wait must not end or reap the child; the second async_wait below has to
        // see the real exit status.
        bool running = !early && still_running(child);
        child.kill();
        co_return std::pair{running, co_await child.async_wait()};
    }(*child));
    EXPECT_TRUE(outcome.first);
    EXPECT_EQ(outcome.second, ExitStatus::killed_by(SIGKILL));
}

TEST(RunCapture, CollectsOutputWithinCapsAndLimits) {
    using Kind = CaptureError::Kind;
    struct Case {
        std::string name;
        SpawnOptions options;
        CaptureLimits limits;
        std::optional<Kind> failure;
        ExitStatus status = {};
        std::size_t out_size = 0;
        std::size_t err_size = 0;
    };
    const CaptureLimits roomy{.time_limit = 60s, .max_stdout = 4'000'000, .max_stderr = 4'000'000};
    // The caps are inclusive: 100 bytes pass a cap of 100 and the 101st fails. The rows that go
    // one over then sleep, so TooLarge has to be reported from the byte count while the child is
    // still running.
    const Case cases[] = {
        {"status 3 with both outputs",
         shell("printf out; printf err >&2; exit 3"),
         roomy,
         {},
         ExitStatus::exited_with(3),
         3,
         3},
        {"stdout exactly at its cap", shell("head -c 100 /dev/zero"), {60s, 100, 10}, {}, {}, 100, 0},
        {"stdout one byte over", shell("head -c 101 /dev/zero; sleep 60"), {60s, 100, 10}, Kind::TooLarge},
        {"stderr exactly at its cap", shell("head -c 10 /dev/zero >&2"), {60s, 100, 10}, {}, {}, 0, 10},
        {"stderr one byte over", shell("head -c 11 /dev/zero >&2; sleep 60"), {60s, 100, 10}, Kind::TooLarge},
        // Standard error fills its pipe first: reading one stream to its end before the other would hang.
        {"both pipes flooded",
         shell("head -c 1000000 /dev/zero >&2; head -c 1000000 /dev/zero"),
         roomy,
         {},
         {},
         1'000'000,
         1'000'000},
        {"never exits", {.program = "/bin/sleep", .args = {"60"}}, {50ms, 100, 100}, Kind::TimedOut},
        {"missing program", {.program = "/nonexistent/tool"}, roomy, Kind::Start},
    };
    for (const auto& c : cases) {
        auto captured = run_task(run_capture(c.options, c.limits));
        if (c.failure) {
            ASSERT_FALSE(captured) << c.name;
            EXPECT_EQ(captured.error().kind, *c.failure) << c.name << ": " << captured.error().text;
            continue;
        }
        ASSERT_TRUE(captured) << c.name << ": " << captured.error().text;
        // A nonzero exit is still a successful capture: the row that exits with 3 gets here with
        // its status and both outputs.
        EXPECT_EQ(captured->status, c.status) << c.name;
        EXPECT_EQ(captured->standard_output.size(), c.out_size) << c.name;
        EXPECT_EQ(captured->standard_error.size(), c.err_size) << c.name;
    }
}

TEST(RunCapture, KillsAndReapsAChildThatOverruns) {
    TempDir dir;
    auto pid_file = dir.path() / "pid";
    // exec replaces the shell by sleep under the same pid, so the number written by echo $$ is
    // that of the process that has to be killed. The first row overruns its time and the second
    // its output cap.
    const std::pair<std::string, CaptureLimits> cases[] = {
        // Long enough for the shell to record its pid even on a loaded machine.
        {"exec sleep 60", {1s, 100, 100}},
        {"head -c 200 /dev/zero; exec sleep 60", {60s, 100, 100}},
    };
    for (const auto& [tail, limits] : cases) {
        auto captured =
            run_task(run_capture(shell("echo $$ > '" + pid_file.string() + "'; " + tail), limits));
        ASSERT_FALSE(captured) << tail;
        std::ifstream file(pid_file);
        // If the child wrote no number, pid stays 0 and the assertion below stops the test before
        // a meaningless pid is looked up.
        pid_t pid = 0;
        file >> pid;
        ASSERT_GT(pid, 1) << tail;
        // The overrun child must be reaped as well as killed, so a zombie does not satisfy this
        // check.
        EXPECT_TRUE(eventually([&] { return is_gone(pid); })) << tail;
    }
}

TEST(FakeProgram, AnswersVersionFromItsScenario) {
    TempDir home;
    auto run_version = [&](const std::string& program) {
        return run_task(run_capture({.program = fs::path(BRISAL_FAKES_DIR) / program,
                                     .args = {"--version"},
                                     .environment = std::vector<std::string>{"HOME=" + home.path().string()}},
                                    {30s, 1000, 1000}));
    };
    auto plain = run_version("xdg-open");
    ASSERT_TRUE(plain) << plain.error().text;
    EXPECT_EQ(plain->standard_output, "xdg-open 1.0.0 (fake)\n");
    EXPECT_TRUE(plain->status.success());

    fs::create_directories(home.path() / ".fake");
    // The unnamed stream closes at the end of the statement, so the scenario is complete on disk
    // before the program starts and reads it.
    std::ofstream(home.path() / ".fake/codex.version")
        << R"({"text": "v9", "stream": "stderr", "exit": 4, "delay_ms": 1})";
    auto scripted = run_version("codex");
    ASSERT_TRUE(scripted) << scripted.error().text;
    EXPECT_EQ(scripted->standard_output, "");
    EXPECT_EQ(scripted->standard_error, "v9");
    EXPECT_EQ(scripted->status, ExitStatus::exited_with(4));
}

// ---- LineReader ----

// Feeds `input` through a pipe from another thread and collects what the reader reports, one entry per call:
// "L:<line>", "E:<error>" or "END".
std::vector<std::string> read_lines(const std::string& input, std::size_t max_line, LineReader::Check check) {
    int raw[2];
    EXPECT_EQ(::pipe2(raw, O_CLOEXEC), 0);
    UniqueFd read_end(raw[0]);
    // The thread owns the write end, which is closed when its function object is destroyed; that
    // close is the end of file the reader waits for. A separate thread is needed because a write
    // blocks when the pipe is full and nobody reads.
    std::thread writer([fd = UniqueFd(raw[1]), input] {
        std::size_t written = 0;
        while (written < input.size()) {
            ssize_t n = ::write(fd.get(), input.data() + written, input.size() - written);
            if (n <= 0)
                return;
            written += static_cast<std::size_t>(n);
        }
    });
    auto outcomes = run_task(
        [](UniqueFd fd, std::size_t max_line, LineReader::Check check) -> Task<std::vector<std::string>> {
            LineReader reader(co_await asio::this_coro::executor, std::move(fd), max_line, check);
            std::vector<std::string> outcomes;
            // An error does not end the loop, since reading is expected to go on with the next
            // line. The bound of 100 calls keeps a reader that never reports its end from looping
            // forever.
            for (int i = 0; i < 100; ++i) {
                auto next = co_await reader.next_line();
                // The outer result tells an error from a success, and the inner optional tells a
                // line from the end of input, hence the two dereferences for the line itself.
                if (!next) {
                    outcomes.push_back("E:" + next.error());
                } else if (!*next) {
                    outcomes.push_back("END");
                    break;
                } else {
                    outcomes.push_back("L:" + **next);
                }
            }
            co_return outcomes;
        }(std::move(read_end), max_line, check));
    writer.join();
    return outcomes;
}

TEST(LineReader, SplitsLinesAndSkipsOverLongAndInvalidOnes) {
    using V = std::vector<std::string>;
    const std::string too_long = "E:" + std::string(kLineTooLong);
    const std::string invalid = "E:" + std::string(kInvalidUtf8);
    struct Case {
        std::string name;
        std::string input;
        std::size_t max_line;
        LineReader::Check check;
        V expected;
    };
    // The cap counts the text without its newline, so "12345\n" passes a cap of 5. An over-long
    // line gives a single error however many reads it spans. A last line without a newline is
    // reported like the others, be it good, too long or invalid, and END follows it.
    const Case cases[] = {
        {"plain, CRLF, empty and unterminated lines", "a\nb\r\n\nlast", 100, LineReader::Check::None,
         V{"L:a", "L:b", "L:", "L:last", "END"}},
        {"empty input", "", 100, LineReader::Check::None, V{"END"}},
        {"line exactly at the cap", "12345\n", 5, LineReader::Check::None, V{"L:12345", "END"}},
        {"over-long line within one read", "abc\n" + std::string(20, 'x') + "\nok\n", 10,
         LineReader::Check::None, V{"L:abc", too_long, "L:ok", "END"}},
        {"over-long line across reads", std::string(50000, 'x') + "\nok", 100, LineReader::Check::None,
         V{too_long, "L:ok", "END"}},
        {"over-long last line", std::string(20, 'x'), 10, LineReader::Check::None, V{too_long, "END"}},
        {"long line within the cap across reads", std::string(20000, 'y') + "\n", 1 << 20,
         LineReader::Check::None, V{"L:" + std::string(20000, 'y'), "END"}},
        {"invalid UTF-8 is reported and skipped", "\xff\xfe\nok\n\xc3", 100, LineReader::Check::Utf8,
         V{invalid, "L:ok", invalid, "END"}},
        {"unchecked bytes pass", "\xff\n", 100, LineReader::Check::None, V{"L:\xff", "END"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_lines(c.input, c.max_line, c.check), c.expected) << c.name;
    }
}

TEST(LineReader, DrainsAChildAfterAnInvalidLine) {
    // The child writes far more than a pipe holds after its bad line; it can only finish when drained.
    auto options = shell("printf 'bad\\377\\n'; head -c 2000000 /dev/zero; echo done >&2");
    options.stdout_mode = Stdio::Pipe;
    auto child = Child::spawn(options);
    ASSERT_TRUE(child) << child.error();
    auto outcome =
        run_task([](Child& child) -> Task<std::pair<Result<std::optional<std::string>>, Result<ExitStatus>>> {
            // The cap of 100 is far below the two million bytes to come, so drain has to discard
            // them without collecting a line.
            LineReader reader(co_await asio::this_coro::executor, child.take_stdout(), 100,
                              LineReader::Check::Utf8);
            auto first = co_await reader.next_line();
            // Draining has to come before the wait. In the other order the child would stay
            // blocked on its full pipe and the wait would not finish.
            co_await reader.drain();
            co_return std::pair{first, co_await child.async_wait()};
        }(*child));
    // printf turns \377 into the byte FF, which occurs nowhere in valid UTF-8, so the first line
    // is reported as an error.
    EXPECT_EQ(outcome.first, fail(std::string(kInvalidUtf8)));
    EXPECT_EQ(outcome.second, ExitStatus::exited_with(0));
}

TEST(LineReader, ACancelledReadLosesNoBufferedBytes) {
    int raw[2];
    ASSERT_EQ(::pipe2(raw, O_CLOEXEC), 0);
    UniqueFd write_end(raw[1]);
    // The write end is passed by reference, because the coroutine writes to it between reads and
    // closes it at the right moment.
    auto lines = run_task([](UniqueFd read_end, UniqueFd& write_end) -> Task<std::vector<std::string>> {
        LineReader reader(co_await asio::this_coro::executor, std::move(read_end));
        std::vector<std::string> lines;
        EXPECT_EQ(::write(write_end.get(), "par", 3), 3);
        // The pipe holds "par" without a newline, so the line cannot complete and the timeout
        // cancels the read after the bytes may already have been taken from the pipe.
        auto nothing = co_await with_timeout(reader.next_line(), 10ms);
        EXPECT_FALSE(nothing.has_value());
        // This completes the interrupted line: "par" and "tial" must come out joined as "partial".
        // Had the cancelled read dropped its bytes, the first line would be "tial".
        EXPECT_EQ(::write(write_end.get(), "tial\nnext\n", 10), 10);
        // Closing the only write end lets the loop below reach the end of input instead of waiting
        // for more.
        write_end.reset();
        for (;;) {
            auto next = co_await reader.next_line();
            if (!next || !*next)
                break;
            lines.push_back(**next);
        }
        co_return lines;
    }(UniqueFd(raw[0]), write_end));
    EXPECT_EQ(lines, (std::vector<std::string>{"partial", "next"}));
}

} // namespace
} // namespace core
