#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "fake.h"

namespace fake {

// systemd-inhibit: logs its arguments, starts one child of its own (as the real tool runs the command it was
// given) and waits until killed. The child's pid is appended to $HOME/.fake/log/systemd-inhibit.children.
// Scenario $HOME/.fake/systemd-inhibit.exit: exit at once with that status instead.
int run_inhibit(const Args& args) {
    if (auto status = answer_version("systemd-inhibit", args))
        return *status;
    log_invocation("systemd-inhibit", args);
    if (std::string exit_status = read_scenario("systemd-inhibit.exit"); !exit_status.empty()) {
        return std::atoi(exit_status.c_str());
    }
    pid_t child = ::fork();
    if (child == 0) {
        for (;;)
            ::pause();
    }
    if (child > 0) {
        std::ofstream(fake_dir() + "/log/systemd-inhibit.children", std::ios::app) << child << "\n";
    }
    for (;;)
        ::pause();
}

} // namespace fake
