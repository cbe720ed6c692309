// The keep-awake launcher and the opener against the stand-in tools found through the search path.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "app_test_support.h"
#include "core/json.h"
#include "platform/keep_awake.h"
#include "platform/opener.h"

namespace {

using namespace std::chrono_literals;
using app_test::TempDir;
namespace fs = std::filesystem;

class DesktopTools : public ::testing::Test {
  protected:
    TempDir home;
    app_test::ScopedEnv env{"HOME", home.path().string()};
    app_test::ScopedEnv path{"PATH", std::string(BRISAL_FAKES_DIR) + ":/usr/bin:/bin"};

    // Parses one JSON record per line, so at(0) is the first recorded run of that program.
    std::vector<core::json::Json> log(const std::string& program) {
        std::vector<core::json::Json> records;
        std::istringstream lines(app_test::read_file(home.path() / ".fake" / "log" / (program + ".jsonl")));
        for (std::string line; std::getline(lines, line);)
            records.push_back(core::json::Json::parse(line));
        return records;
    }
    // Polls every 10 ms until the check holds or the limit passes. The check runs at least once,
    // and the steady clock keeps the deadline unaffected by changes to the system time.
    template <typename Check> bool eventually(Check check, std::chrono::milliseconds limit = 5000ms) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!check()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    std::vector<long> inhibit_children() {
        std::vector<long> pids;
        std::istringstream lines(
            app_test::read_file(home.path() / ".fake" / "log" / "systemd-inhibit.children"));
        for (long pid; lines >> pid;)
            pids.push_back(pid);
        return pids;
    }
};

TEST_F(DesktopTools, KeepAwakeChildRunsInItsOwnGroupAndStopsWithIt) {
    auto launcher = platform::make_inhibit_launcher();
    auto child = launcher->start();
    ASSERT_TRUE(child) << child.error();
    // Waits until the tool has started its own child, so that the group has two members before it
    // is stopped.
    ASSERT_TRUE(eventually([&] { return inhibit_children().size() == 1; }));
    auto record = log("systemd-inhibit").at(0);
    EXPECT_EQ(record["argv"], core::json::Json::parse(R"(["--what=idle:sleep","--mode=block","--who=Brisal",
        "--why=Brisal keeps the computer awake","sleep","infinity"])"));
    // Being the leader of its own group lets the whole group be signalled without touching the
    // test process.
    EXPECT_EQ(record["pgid"], record["pid"]);
    EXPECT_EQ((*child)->poll(), platform::KeepAwakeChild::State::Running);

    (*child)->stop();
    // Checked without polling, because the child must be reaped by the time stop() returns. The
    // grandchild is not ours to reap, so its end is awaited instead.
    EXPECT_TRUE(app_test::process_gone(record["pid"].get<long>())) << "stop() reaps the child";
    EXPECT_TRUE(eventually([&] { return app_test::process_gone(inhibit_children().at(0)); }))
        << "the whole group is killed";
}

TEST_F(DesktopTools, KeepAwakeChildKilledFromOutsideReadsAsExited) {
    auto child = platform::make_inhibit_launcher()->start();
    ASSERT_TRUE(child);
    ASSERT_TRUE(eventually([&] { return inhibit_children().size() == 1; }));
    // Negated in the kill call below, which sends the signal to the whole process group and not
    // just to this process.
    long pid = log("systemd-inhibit").at(0)["pid"].get<long>();
    ::kill(static_cast<pid_t>(-pid), SIGKILL);
    EXPECT_TRUE(eventually([&] { return (*child)->poll() == platform::KeepAwakeChild::State::Exited; }));
    // Gone and not merely dead: a zombie would still hold the pid, so poll() must have reaped it.
    EXPECT_TRUE(app_test::process_gone(pid));
}

TEST_F(DesktopTools, KeepAwakeWithoutTheToolFailsToStart) {
    // The temporary home holds no such tool, so the search fails and start() itself has to report
    // it.
    app_test::ScopedEnv empty_path("PATH", home.path().string());
    EXPECT_FALSE(platform::make_inhibit_launcher()->start());
}

TEST_F(DesktopTools, OpenerPassesTheLinkAsOneArgumentAndReapsTheChild) {
    platform::XdgOpener opener;
    // The space, the command substitution and the ampersand would be split or run by a shell. The
    // log must show a single argument identical to this string.
    const std::string link = "https://example.com/a b?x=$(touch /tmp/nope)&y=1";
    ASSERT_TRUE(opener.open(link));
    ASSERT_TRUE(eventually([&] { return fs::exists(home.path() / ".fake" / "log" / "xdg-open.jsonl"); }));
    std::vector<core::json::Json> records;
    // The log file can exist before its first line is written, so its existence alone is not
    // enough.
    ASSERT_TRUE(eventually([&] { return !(records = log("xdg-open")).empty(); }));
    EXPECT_EQ(records.at(0)["argv"], core::json::Json::array({link}));
    long pid = records.at(0)["pid"].get<long>();
    EXPECT_TRUE(eventually([&] { return app_test::process_gone(pid); }))
        << "the opener is reaped in the background";

    // Replaces the search path for the rest of this test, so the same opener now fails to find its
    // tool.
    app_test::ScopedEnv empty_path("PATH", home.path().string());
    EXPECT_FALSE(opener.open(link));
}

} // namespace
