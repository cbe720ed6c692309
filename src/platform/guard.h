#pragma once

// The guard: a process left above the application at its start, which outlives it and ends everything the
// application started, in any session, however the application ended.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::guard {

// What the application keeps from its guard.
struct Guarded {
    // The environment entry ("K=V") the opener gives what it starts: the guard leaves a process carrying it
    // (and what that process started) running, as the user's own. Empty when no guard runs.
    std::string opener_mark;
    // The entry a restart adds to its environment, so that the restarted application stays under the same
    // guard instead of starting one more. Empty when no guard runs.
    std::string restart_entry;
};

// Called first thing in main, while the process has one thread. Forks: the parent becomes the guard and never
// returns (it exits with the application's status: its exit code, or 128 + the signal that ended it); the
// child returns as the application, which receives SIGTERM should the guard end first. A restarted
// application whose environment names its running guard returns at once, under that guard. Should the fork
// fail, the application runs unguarded.
Guarded start();

// Sends SIGKILL to every descendant of `root` except the processes whose environment carries `mark` and
// their descendants, and reaps those that were `root`'s children, again until none is left or `limit` has
// passed. `root` must be the calling process, a child subreaper, so that what the sweep orphans comes back
// to it. Returns the number of processes still running at the end. An empty `mark` spares nothing.
std::size_t end_descendants(pid_t root, std::string_view mark, std::chrono::milliseconds limit);

// The guard's exit code for the application's wait status: its exit code, or 128 + the signal.
int exit_code(int wait_status);

} // namespace platform::guard
