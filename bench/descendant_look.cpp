// The cost of one look for a running turn's processes (a walk of /proc), which a turn repeats four times a
// second, against the number of processes on the machine. Usage: descendant_look_bench [looks]
// Build: cmake --build <build> --target descendant_look_bench; run: <build>/bench/descendant_look_bench

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/process.h"

int main(int argc, char** argv) {
    const int looks = argc > 1 ? std::atoi(argv[1]) : 1000;
    // A leader with a child of its own, as a turn's agent with its command tool's shell.
    auto child = core::Child::spawn(core::SpawnOptions{
        .program = "/bin/sh", .args = {"-c", "sleep 60 & wait"}, .group = core::ProcessGroup::New});
    if (!child) {
        std::fprintf(stderr, "cannot start the leader: %s\n", child.error().c_str());
        return 1;
    }
    core::DescendantTracker tracker(child->handle());
    std::size_t processes = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc"))
        processes += std::isdigit(static_cast<unsigned char>(entry.path().filename().c_str()[0])) ? 1 : 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < looks; ++i)
        tracker.look();
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    std::printf("%d looks over %zu processes: %.0f us a look (tracking %zu running)\n", looks, processes,
                took.count() / looks, tracker.running());
    tracker.signal(SIGKILL);
    (void)child->wait();
    return 0;
}
