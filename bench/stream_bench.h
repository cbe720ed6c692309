// What the turn-stream benchmarks share: a scratch home with the stand-in agents, the launch that finds them,
// the event sink that serialises each event as the page bridge does, CPU and memory readings, and the
// comparison with `jq -c .` on the same lines.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agents/chat_execution.h"
#include "core/json.h"

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double cpu_seconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline long max_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A temporary root holding home/.fake (the stand-ins' scenarios) and the application's home.
struct ScratchHome {
    fs::path root;
    fs::path home;
    fs::path app_home;
};

inline std::optional<ScratchHome> make_scratch_home() {
    std::string pattern = (fs::temp_directory_path() / "brisal-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return std::nullopt;
    ScratchHome scratch{.root = pattern, .home = fs::path(pattern) / "home", .app_home = {}};
    scratch.app_home = scratch.home / ".brisal-desktop";
    fs::create_directories(scratch.home / ".fake");
    fs::create_directories(scratch.app_home / "bin");
    return scratch;
}

// Agents started from the stand-in binaries in `fakes`, in `scratch`'s home.
inline agents::AgentLaunch stand_in_launch(const ScratchHome& scratch, const fs::path& fakes) {
    return agents::AgentLaunch{
        .paths = {.app_home = [app_home = scratch.app_home]() -> core::Result<fs::path> { return app_home; },
                  .bundled_sidecar = [fakes](std::string_view name) -> std::optional<fs::path> {
                      return fakes / std::string(name);
                  }},
        .install_cli_link = [bin = scratch.app_home / "bin"]() -> core::Result<fs::path> { return bin; },
        .environment = {"HOME=" + scratch.home.string(), "PATH=/usr/bin:/bin"},
    };
}

// Counts the events and the bytes the page bridge would send for them.
struct EmittedEvents {
    std::atomic<std::size_t> events{0};
    std::atomic<std::size_t> bytes{0};

    auto sink() {
        return [this](std::string_view, const core::json::OrderedJson& payload) {
            // What the page bridge does with every event: one serialisation.
            bytes += core::json::dump(payload).size();
            ++events;
        };
    }
    void reset() {
        events = 0;
        bytes = 0;
    }
};

struct Timing {
    double wall = 0;
    double cpu = 0;
};

// `jq -c .` over `stream`, its CPU counted from its exit; nullopt when it could not be run.
inline std::optional<Timing> time_jq(const fs::path& stream) {
    const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    const auto wall_before = Clock::now();
    const std::string jq = "jq -c . " + stream.string() + " > /dev/null";
    const int status = std::system(jq.c_str());
    const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
    const double cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu_before;
    if (status != 0)
        return std::nullopt;
    return Timing{.wall = wall, .cpu = cpu};
}

// The size of the stream and of what was emitted, the turn's time under `label`, and jq's beside it with
// the ratio and its budget.
inline void print_against_jq(int lines, const fs::path& stream, const EmittedEvents& emitted,
                             std::string_view label, const Timing& turn, const std::optional<Timing>& jq,
                             double budget) {
    std::printf("lines %d, file %.1f MiB, events %zu (%.1f MiB emitted)\n", lines,
                static_cast<double>(fs::file_size(stream)) / (1 << 20), emitted.events.load(),
                static_cast<double>(emitted.bytes.load()) / (1 << 20));
    std::printf("%.*s %.3f s wall, %.3f s CPU in the application\n", static_cast<int>(label.size()),
                label.data(), turn.wall, turn.cpu);
    if (jq) {
        // The jq figures stand in the turn's column.
        constexpr std::string_view jq_label = "jq -c . on the same file:";
        const int pad = static_cast<int>(label.size() > jq_label.size() ? label.size() - jq_label.size() : 0);
        std::printf("%.*s%*s %.3f s wall, %.3f s CPU\n", static_cast<int>(jq_label.size()), jq_label.data(),
                    pad, "", jq->wall, jq->cpu);
        const double ratio = turn.cpu / jq->cpu;
        std::printf("ratio (application CPU / jq CPU): %.2f, budget %.2f: %s\n", ratio, budget,
                    ratio <= budget ? "within" : "OVER");
    } else {
        std::printf("jq -c . could not be run\n");
    }
}

} // namespace bench
