// One Claude turn that streams N lines (default 100,000) from the stand-in agent through the line reader,
// the stream parser and event emission (each event serialised as the page receives it), timed against
// `jq -c .` on the same lines. Usage: turn_stream_bench [lines]
// Build: cmake --build <build> --target turn_stream_bench; run: <build>/bench/turn_stream_bench

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "agents/chat_execution.h"
#include "app/app_state.h"
#include "core/json.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Lines shaped like a real answer: mostly text deltas, some thinking, tool calls and tool results.
void write_stream(const fs::path& path, int lines) {
    std::ofstream out(path, std::ios::binary);
    out << R"({"type":"system","subtype":"init","session_id":"sess-bench","cwd":"/w"})" << '\n';
    for (int i = 1; i < lines - 1; ++i) {
        switch (i % 10) {
        case 0:
            out << R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use","id":"tu_)"
                << i << R"(","name":"Bash"}}})" << '\n';
            break;
        case 5:
            out << R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"tu_)" << i
                << R"(","name":"Read","input":{"file_path":"/w/notes/file-)" << i << R"(.md"}}]}})" << '\n';
            break;
        case 7:
            out << R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"Considering step )"
                << i << R"( of the plan."}}})" << '\n';
            break;
        default:
            out << R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Token )"
                << i << R"( of the answer, with \"quotes\" and ünïcödé. "}}})" << '\n';
        }
    }
    out << R"({"type":"result","subtype":"success","is_error":false,"result":"done"})" << '\n';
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
    const fs::path stream = home / ".fake" / "replay.jsonl";
    write_stream(stream, lines);

    core::Runtime runtime(core::Runtime::Options{.task_threads = 2, .blocking_threads = 2});
    std::atomic<std::size_t> events{0};
    std::atomic<std::size_t> bytes{0};
    const fs::path fakes = BRISAL_FAKES_DIR;
    agents::ChatExecution chats(
        agents::ChatServices{
            .runtime = runtime,
            .launch =
                agents::AgentLaunch{
                    .paths = {.app_home = [app_home]() -> core::Result<fs::path> { return app_home; },
                              .bundled_sidecar = [fakes](std::string_view name) -> std::optional<fs::path> {
                                  return fakes / std::string(name);
                              }},
                    .install_cli_link = [bin = app_home / "bin"]() -> core::Result<fs::path> { return bin; },
                    .environment = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"},
                },
            .processes = std::make_shared<app::ProcessState>(),
            .emit =
                [&](std::string_view, const core::json::OrderedJson& payload) {
                    // What the page bridge does with every event: one serialisation.
                    bytes += core::json::dump(payload).size();
                    ++events;
                },
            .tasks = {},
        });
    agents::StartAgentTurnInput input{.turn_id = "bench",
                                      .conversation_id = "00000000-0000-4000-8000-000000000001",
                                      .backend = "claude",
                                      .prompt = "@scenario:replay"};

    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    const auto wall_before = Clock::now();
    auto result = boost::asio::co_spawn(runtime.io(), chats.run(input), boost::asio::use_future).get();
    const double turn_wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
    const double turn_cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
    if (!result) {
        std::fprintf(stderr, "turn failed: %s\n", result.error().c_str());
        return 1;
    }

    const double jq_cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    const auto jq_before = Clock::now();
    const std::string jq = "jq -c . " + stream.string() + " > /dev/null";
    const int jq_status = std::system(jq.c_str());
    const double jq_wall = std::chrono::duration<double>(Clock::now() - jq_before).count();
    const double jq_cpu = cpu_seconds(RUSAGE_CHILDREN) - jq_cpu_before;

    std::printf("lines %d, file %.1f MiB, events %zu (%.1f MiB emitted)\n", lines,
                static_cast<double>(fs::file_size(stream)) / (1 << 20), events.load(),
                static_cast<double>(bytes.load()) / (1 << 20));
    std::printf("turn (spawn, read, parse, emit): %.3f s wall, %.3f s CPU in the application\n", turn_wall,
                turn_cpu);
    if (jq_status == 0) {
        std::printf("jq -c . on the same file:        %.3f s wall, %.3f s CPU\n", jq_wall, jq_cpu);
        std::printf("ratio (application CPU / jq CPU): %.2f\n", turn_cpu / jq_cpu);
    } else {
        std::printf("jq -c . could not be run\n");
    }
    std::printf("max resident set: %ld KiB\n", max_rss_kib());
    fs::remove_all(root);
    return 0;
}
