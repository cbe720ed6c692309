// One Claude turn that streams N lines (default 100,000) from the stand-in agent through the line reader,
// the stream parser and event emission (each event serialised as the page receives it), timed against
// `jq -c .` on the same lines. Usage: turn_stream_bench [lines]
// Build: cmake --build <build> --target turn_stream_bench; run: <build>/bench/turn_stream_bench

#include <fstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "agents/chat_execution.h"
#include "app/app_state.h"
#include "stream_bench.h"

namespace fs = std::filesystem;
using bench::Clock;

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

} // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 100'000;
    const auto scratch = bench::make_scratch_home();
    if (!scratch)
        return 1;
    const fs::path stream = scratch->home / ".fake" / "replay.jsonl";
    write_stream(stream, lines);

    core::Runtime runtime(core::Runtime::Options{.task_threads = 2, .blocking_threads = 2});
    bench::EmittedEvents emitted;
    agents::ChatExecution chats(agents::ChatServices{
        .runtime = runtime,
        .launch = bench::stand_in_launch(*scratch, BRISAL_FAKES_DIR),
        .processes = std::make_shared<app::ProcessState>(),
        .emit = emitted.sink(),
        .tasks = {},
    });
    agents::StartAgentTurnInput input{.turn_id = "bench",
                                      .conversation_id = "00000000-0000-4000-8000-000000000001",
                                      .backend = "claude",
                                      .prompt = "@scenario:replay"};
    // As a turn of the page: its events are kept for a page that takes it up.
    chats.running_turns().begin(input, 0);

    const double cpu_before = bench::cpu_seconds(RUSAGE_SELF);
    const auto wall_before = Clock::now();
    auto result = boost::asio::co_spawn(runtime.io(), chats.run(input), boost::asio::use_future).get();
    const bench::Timing turn{.wall = std::chrono::duration<double>(Clock::now() - wall_before).count(),
                             .cpu = bench::cpu_seconds(RUSAGE_SELF) - cpu_before};
    if (!result) {
        std::fprintf(stderr, "turn failed: %s\n", result.error().c_str());
        return 1;
    }

    const auto jq = bench::time_jq(stream);
    bench::print_against_jq(lines, stream, emitted, "turn (spawn, read, parse, emit):", turn, jq, 0.5);
    std::printf("max resident set: %ld KiB\n", bench::max_rss_kib());
    fs::remove_all(scratch->root);
    return 0;
}
