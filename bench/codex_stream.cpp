// One ChatGPT turn whose stand-in application server sends N notification lines (default 100,000) through
// the connection's router, the notification parser and event emission (each event serialised as the page
// receives it), timed against `jq -c .` on the same lines. A first turn of N/10 lines shows whether memory
// stays flat as the turn grows. Usage: codex_stream_bench [lines]
// Build: cmake --build <build> --target codex_stream_bench; run: <build>/bench/codex_stream_bench

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "agents/chat_execution.h"
#include "agents/codex_appserver.h"
#include "app/app_state.h"
#include "core/json.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Notifications shaped like a real answer: mostly answer deltas, some reasoning and command items.
void write_stream(const fs::path& path, int lines) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < lines - 1; ++i) {
        switch (i % 10) {
        case 0:
            out << R"({"method":"item/started","params":{"threadId":"thr-1","turnId":"turn-1","item":{"type":"commandExecution","id":"c)"
                << i << R"(","command":"bash -lc 'brisal --json portfolio list --page )" << i << R"('"}}})"
                << '\n';
            break;
        case 5:
            out << R"({"method":"item/completed","params":{"threadId":"thr-1","turnId":"turn-1","item":{"type":"commandExecution","id":"c)"
                << i << R"(","command":["bash","-lc","cat notes/file-)" << i << R"(.md"],"exitCode":0}}})"
                << '\n';
            break;
        case 7:
            out << R"({"method":"item/reasoning/summaryTextDelta","params":{"threadId":"thr-1","turnId":"turn-1","itemId":"r1","delta":"Considering step )"
                << i << R"( of the plan."}})" << '\n';
            break;
        default:
            out << R"({"method":"item/agentMessage/delta","params":{"threadId":"thr-1","turnId":"turn-1","itemId":"m1","delta":"Token )"
                << i << R"( of the answer, with \"quotes\" and ünïcödé. "}})" << '\n';
        }
    }
    out << R"({"method":"turn/completed","params":{"threadId":"thr-1","turn":{"id":"turn-1","status":"completed"}}})"
        << '\n';
}

double cpu_seconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long max_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 100'000;
    std::string pattern = (fs::temp_directory_path() / "brisal-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path root = pattern;
    const fs::path home = root / "home";
    const fs::path app_home = home / ".brisal-desktop";
    fs::create_directories(home / ".fake");
    fs::create_directories(app_home / "bin");
    const fs::path stream = home / ".fake" / "codex-replay.jsonl";

    core::Runtime runtime(core::Runtime::Options{.task_threads = 2, .blocking_threads = 2});
    std::atomic<std::size_t> events{0};
    std::atomic<std::size_t> bytes{0};
    const fs::path fakes = BRISAL_FAKES_DIR;
    agents::AgentLaunch launch{
        .paths = {.app_home = [app_home]() -> core::Result<fs::path> { return app_home; },
                  .bundled_sidecar = [fakes](std::string_view name) -> std::optional<fs::path> {
                      return fakes / std::string(name);
                  }},
        .install_cli_link = [bin = app_home / "bin"]() -> core::Result<fs::path> { return bin; },
        .environment = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"},
    };
    agents::ChatExecution chats(agents::ChatServices{
        .runtime = runtime,
        .launch = launch,
        .processes = std::make_shared<app::ProcessState>(),
        .emit =
            [&](std::string_view, const core::json::OrderedJson& payload) {
                // What the page bridge does with every event: one serialisation.
                bytes += core::json::dump(payload).size();
                ++events;
            },
        .tasks = {},
    });
    auto codex = std::make_shared<agents::CodexClient>(
        agents::CodexServices{.runtime = runtime, .launch = launch, .version = "bench"});
    chats.set_codex(codex);

    // Each turn runs on a fresh server, so that its thread is "thr-1".
    auto turn = [&](const char* id) {
        agents::StartAgentTurnInput input{.turn_id = id,
                                          .conversation_id = "00000000-0000-4000-8000-000000000001",
                                          .backend = "codex",
                                          .prompt = "@scenario:replay"};
        auto result = boost::asio::co_spawn(runtime.io(), chats.run(input), boost::asio::use_future).get();
        (void)boost::asio::co_spawn(runtime.io(), codex->discard_connection("bench"), boost::asio::use_future)
            .get();
        return result;
    };

    write_stream(stream, lines / 10);
    if (auto warm = turn("small"); !warm) {
        std::fprintf(stderr, "turn failed: %s\n", warm.error().c_str());
        return 1;
    }
    const long rss_small = max_rss_kib();

    write_stream(stream, lines);
    events = 0;
    bytes = 0;
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    const auto wall_before = Clock::now();
    auto result = turn("bench");
    const double turn_wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
    const double turn_cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
    if (!result) {
        std::fprintf(stderr, "turn failed: %s\n", result.error().c_str());
        return 1;
    }
    const long rss_large = max_rss_kib();
    // The discarded server is reaped by then, so that its time is not counted as jq's.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const double jq_cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    const auto jq_before = Clock::now();
    const std::string jq = "jq -c . " + stream.string() + " > /dev/null";
    const int jq_status = std::system(jq.c_str());
    const double jq_wall = std::chrono::duration<double>(Clock::now() - jq_before).count();
    const double jq_cpu = cpu_seconds(RUSAGE_CHILDREN) - jq_cpu_before;

    std::printf("lines %d, file %.1f MiB, events %zu (%.1f MiB emitted)\n", lines,
                static_cast<double>(fs::file_size(stream)) / (1 << 20), events.load(),
                static_cast<double>(bytes.load()) / (1 << 20));
    std::printf("turn (route, parse, emit): %.3f s wall, %.3f s CPU in the application\n", turn_wall,
                turn_cpu);
    if (jq_status == 0) {
        std::printf("jq -c . on the same file:  %.3f s wall, %.3f s CPU\n", jq_wall, jq_cpu);
        std::printf("ratio (application CPU / jq CPU): %.2f\n", turn_cpu / jq_cpu);
    } else {
        std::printf("jq -c . could not be run\n");
    }
    std::printf("max resident set: %ld KiB after %d lines, %ld KiB after %d lines\n", rss_small, lines / 10,
                rss_large, lines);
    fs::remove_all(root);
    return 0;
}
