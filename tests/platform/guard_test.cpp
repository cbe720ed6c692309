/*
 * Checks the process sweep against real processes, and the exit-code mapping against constructed
 * wait statuses. The sweep test forks a process that adopts orphans, runs a shell script that
 * leaves a tree behind, and sweeps it. The tree writes its pids to a temporary directory, and the
 * test reads them once the sweeper has exited to see in /proc who is still alive. The sweeper's
 * exit status carries back how many descendants were left.
 */
#include "platform/guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Running: neither gone nor a zombie.
bool running(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold a ')', so the search starts from
    // the end. In "12 (a) b) S 1" the last ')' is followed by a space and then the state, S. A
    // process that is gone gives empty text and so npos.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// "name pid" lines written by the tree's script.
std::map<std::string, pid_t> read_pids(const fs::path& file) {
    std::map<std::string, pid_t> pids;
    std::ifstream in(file);
    std::string name;
    long pid = 0;
    while (in >> name >> pid)
        pids[name] = static_cast<pid_t>(pid);
    return pids;
}

// The tree: every process is orphaned when the script exits, and comes to the sweeping process.
constexpr const char* kTree = R"tree(
cd "$1"
sleep 300 & echo plain $! >> pids
setsid sleep 300 & echo own-session $! >> pids
sh -c 'sleep 300 & echo grandchild $! >> pids; wait' & echo parent $! >> pids
sh -c 'while :; do sleep 300 & sleep 0.005; done' & echo forking $! >> pids
MARK=other sleep 300 & echo other-mark $! >> pids
MARK=token sh -c 'sleep 300 & echo marked-child $! >> pids; env -u MARK sleep 300 & echo unmarked-under-marked $! >> pids; wait' &
echo marked $! >> pids
while [ "$(wc -l < pids)" -lt 9 ]; do sleep 0.01; done
)tree";

TEST(Guard, sweep_ends_every_descendant_in_any_session_and_spares_what_carries_the_mark) {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/guard-test-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    // A stand-in for the guard: a child subreaper that starts the tree, then sweeps.
    const pid_t sweeper = ::fork();
    ASSERT_GE(sweeper, 0);
    if (sweeper == 0) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const pid_t shell = ::fork();
        if (shell == 0) {
            ::execl("/bin/sh", "sh", "-c", kTree, "sh", dir.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(shell, &status, 0);
        // The script exits only after nine pid lines are written, so a clean exit means the whole
        // tree is up before the sweep.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ::_exit(100);
        // The forking loop has started a few more meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // An exit status keeps eight bits, so 256 left over would read as 0. The cap at 99 also
        // keeps the count apart from 100, which means the script failed.
        const std::size_t left =
            platform::guard::end_descendants(::getpid(), "MARK=token", std::chrono::milliseconds(5000));
        ::_exit(static_cast<int>(std::min<std::size_t>(left, 99)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(sweeper, &status, 0), sweeper);
    const auto pids = read_pids(dir / "pids");
    ASSERT_EQ(pids.size(), 9u);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    for (const auto& [name, pid] : pids) {
        SCOPED_TRACE(name);
        // The last of these has MARK removed from its own environment and is spared for its marked
        // parent, whereas other-mark is ended because its value differs.
        const bool spared = name == "marked" || name == "marked-child" || name == "unmarked-under-marked";
        EXPECT_EQ(running(pid), spared);
    }
    // The spared sleepers would otherwise outlive the test by minutes.
    for (const auto& [name, pid] : pids) {
        if (running(pid))
            ::kill(pid, SIGKILL);
    }
    fs::remove_all(dir);
}

TEST(Guard, exit_code_is_the_applications_code_or_128_plus_its_signal) {
    // Death by SIGKILL (9) gives 137, and by SIGSEGV (11) gives 139 even with the core-dump flag
    // set in the status.
    const std::pair<int, int> cases[] = {
        {W_EXITCODE(0, 0), 0},
        {W_EXITCODE(3, 0), 3},
        {W_EXITCODE(0, SIGKILL), 128 + SIGKILL},
        {W_EXITCODE(0, SIGSEGV) | WCOREFLAG, 128 + SIGSEGV},
    };
    for (const auto& [wait_status, code] : cases)
        EXPECT_EQ(platform::guard::exit_code(wait_status), code) << wait_status;
}

} // namespace
