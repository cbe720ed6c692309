// The application's peak memory while the ChatGPT connection reads a server's answer of one 100 MB line
// (a resumed thread's history), against its peak while idle just before, in the same run. The answer is
// written in 1 MiB pieces from another thread, so that the writer adds no more than a piece.
// Usage: codex_history_line_bench [megabytes]
// Build: cmake --build <build> --target codex_history_line_bench; run: <build>/bench/codex_history_line_bench

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "agents/codex_connection.h"

namespace {

using namespace std::chrono_literals;
using agents::codex::Json;

// The process' peak resident set (VmHWM), in KiB.
long peak_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    }
    return -1;
}

// Resets the peak to the current resident set.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 100;
    core::ignore_sigpipe();
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        return 1;
    core::UniqueFd from_client(in[0]), to_client(out[1]), error_end(err[1]);
    core::Runtime runtime{core::Runtime::Options{.task_threads = 2, .blocking_threads = 1}};
    auto connection = agents::codex::Connection::start(
        runtime.io().get_executor(),
        {.input = core::UniqueFd(in[1]), .output = core::UniqueFd(out[0]), .error = core::UniqueFd(err[0])},
        std::nullopt, {}, nullptr);
    auto ask = [&](std::string method) {
        return boost::asio::co_spawn(runtime.executor(),
                                     connection->request(std::move(method), Json::object(), 600s),
                                     boost::asio::use_future);
    };
    const std::string piece(1024 * 1024, 'h');
    const std::string head =
        R"({"id":2,"result":{"thread":{"id":"thr-1","turns":[{"items":[{"type":"agentMessage","text":")";
    const std::string tail = R"("}]}],"status":"idle"}}})"
                             "\n";

    // Idle: one small answer first, so that the runtime's own memory is in place.
    auto warm = ask("initialize");
    write_all(to_client.get(), R"({"id":1,"result":{}})"
                               "\n");
    if (!warm.get())
        return 1;
    std::this_thread::sleep_for(200ms);
    reset_peak();
    std::this_thread::sleep_for(200ms);
    const long idle = peak_kib();

    const auto started = std::chrono::steady_clock::now();
    auto resumed = ask("thread/resume");
    std::thread writer([&] {
        write_all(to_client.get(), head);
        for (std::size_t i = 0; i < megabytes; ++i)
            write_all(to_client.get(), piece);
        write_all(to_client.get(), tail);
    });
    auto answer = resumed.get();
    writer.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long peak = peak_kib();
    if (!answer) {
        std::printf("the answer failed: %s\n", answer.error().c_str());
        return 1;
    }
    const std::size_t line = head.size() + megabytes * piece.size() + tail.size() - 1;
    std::printf("answer line: %.1f MB, read in %.2f s, thread id %s, connection %s\n", line / 1e6, seconds,
                core::json::dump((*answer)["thread"]["id"]).c_str(),
                connection->alive() ? "alive" : "closed");
    std::printf("peak RSS while idle: %.1f MiB; while reading: %.1f MiB; growth %.1f MiB "
                "(budget: the line limit, %zu MiB, plus 8 MiB)\n",
                idle / 1024.0, peak / 1024.0, (peak - idle) / 1024.0,
                agents::codex::ConnectionLimits{}.max_line >> 20);
    connection->close("done");
    return peak - idle <= static_cast<long>((agents::codex::ConnectionLimits{}.max_line >> 10) + 8 * 1024)
               ? 0
               : 2;
}
