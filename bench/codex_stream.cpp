// One ChatGPT turn whose stand-in application server sends N notification lines (default 100,000) through
// the connection's router, the notification parser and event emission (each event serialised as the page
// receives it), timed against `jq -c .` on the same lines. A first turn of N/10 lines shows whether memory
// stays flat as the turn grows. Usage: codex_stream_bench [lines]
// Build: cmake --build <build> --target codex_stream_bench; run: <build>/bench/codex_stream_bench

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "agents/chat_execution.h"
#include "agents/codex_appserver.h"
#include "app/app_state.h"
#include "stream_bench.h"

namespace fs = std::filesystem;
using bench::Clock;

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

} // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 100'000;
    const auto scratch = bench::make_scratch_home();
    if (!scratch)
        return 1;
    const fs::path stream = scratch->home / ".fake" / "codex-replay.jsonl";

    core::Runtime runtime(core::Runtime::Options{.task_threads = 2, .blocking_threads = 2});
    bench::EmittedEvents emitted;
    const agents::AgentLaunch launch = bench::stand_in_launch(*scratch, BRISAL_FAKES_DIR);
    agents::ChatExecution chats(agents::ChatServices{
        .runtime = runtime,
        .launch = launch,
        .processes = std::make_shared<app::ProcessState>(),
        .emit = emitted.sink(),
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
    const long rss_small = bench::max_rss_kib();

    write_stream(stream, lines);
    emitted.reset();
    const double cpu_before = bench::cpu_seconds(RUSAGE_SELF);
    const auto wall_before = Clock::now();
    auto result = turn("bench");
    const bench::Timing timing{.wall = std::chrono::duration<double>(Clock::now() - wall_before).count(),
                               .cpu = bench::cpu_seconds(RUSAGE_SELF) - cpu_before};
    if (!result) {
        std::fprintf(stderr, "turn failed: %s\n", result.error().c_str());
        return 1;
    }
    const long rss_large = bench::max_rss_kib();
    // The discarded server is reaped by then, so that its time is not counted as jq's.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const auto jq = bench::time_jq(stream);
    bench::print_against_jq(lines, stream, emitted, "turn (route, parse, emit):", timing, jq, 0.8);
    std::printf("max resident set: %ld KiB after %d lines, %ld KiB after %d lines\n", rss_small, lines / 10,
                rss_large, lines);
    fs::remove_all(scratch->root);
    return 0;
}
