#include "agents/exit_cleanup.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "agents/codex_hooks.h"
#include "agents/turn_fixture.h"
#include "app/app_state.h"
#include "core/process.h"

namespace agents_test {
namespace {

using namespace std::chrono_literals;

std::string read_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// The application's Codex server stand-in.
class ServerList : public agents::CodexTurns {
  public:
    std::vector<core::ChildHandle> servers;
    std::vector<core::ChildHandle> server_processes() override { return servers; }
};

// A leader in its own group that starts a helper in a session of its own (as an agent's file search does) and
// prints the helper's pid; `leader` and `helper` are shell lines run before each one sleeps.
struct Tree {
    core::Child leader;
    pid_t helper = 0;
};

Tree start_tree(const std::string& leader, const std::string& helper) {
    const std::string script =
        leader + "; setsid sh -c '" + helper + "; echo $$; exec sleep 60' & exec sleep 60";
    auto child = core::Child::spawn({.program = "/bin/sh",
                                     .args = {"-c", script},
                                     .stdout_mode = core::Stdio::Pipe,
                                     .group = core::ProcessGroup::New});
    EXPECT_TRUE(child) << child.error();
    core::UniqueFd out = child->take_stdout();
    pid_t helper_pid = std::stoi(read_line(out.get()));
    return {std::move(*child), helper_pid};
}

// Every listed turn, every Codex server and every given sign-in login ends with all it started, in its group
// or not: the terminate signal first, the kill for what ignores it.
TEST(ExitCleanup, EndsEveryAgentTreeAndReapsTheLeaders) {
    struct Case {
        const char* name;
        std::string leader_line;
        std::string helper_line;
        int leader_signal;
    };
    const std::vector<Case> cases = {
        {"both end on terminate", ":", ":", SIGTERM},
        {"the helper ignores terminate", ":", "trap \"\" TERM", SIGTERM},
        {"both ignore terminate", "trap '' TERM", "trap \"\" TERM", SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::ProcessState processes;
        ServerList codex;
        Tree turn = start_tree(c.leader_line, c.helper_line);
        Tree server = start_tree(c.leader_line, c.helper_line);
        Tree login = start_tree(c.leader_line, c.helper_line);
        processes.turns.emplace("turn-1", turn.leader.handle());
        codex.servers.push_back(server.leader.handle());
        ASSERT_TRUE(process_alive(turn.helper) && process_alive(server.helper) && process_alive(login.helper));

        agents::end_agent_processes_at_exit(processes, codex, {login.leader.handle()},
                                            {.after_terminate = 300ms, .after_kill = 5s});

        for (Tree* tree : {&turn, &server, &login}) {
            EXPECT_FALSE(process_alive(tree->helper));
            EXPECT_TRUE(tree->leader.handle().has_exited());
            EXPECT_EQ(tree->leader.wait(), core::ExitStatus::killed_by(c.leader_signal));
        }
    }
}

} // namespace
} // namespace agents_test
