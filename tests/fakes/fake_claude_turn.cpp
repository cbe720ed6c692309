// The stand-in Claude for one chat turn ("-p ..."), which reads its prompt from standard input to its end, as
// the real program does with no prompt argument. The prompt names the scenario with a token
// "@scenario:NAME"; without one the turn streams a short normal answer. Pid files and markers go to
// $HOME/.fake/ so that tests can find the processes a scenario leaves behind.

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "fake.h"

namespace fake {

namespace {

// Writes all of `bytes`; a failed write ends the stand-in with status 120.
void write_or_exit(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            _exit(120);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void out(std::string_view line) {
    write_or_exit(1, std::string(line) + "\n");
}
void err(std::string_view line) {
    write_or_exit(2, std::string(line) + "\n");
}

// Written whole, then renamed into place, so that a reader never sees a partial file.
void write_pid_file(const std::string& name, pid_t pid) {
    std::string path = fake_dir() + "/" + name + ".pid";
    std::ofstream(path + ".tmp") << pid << "\n";
    std::rename((path + ".tmp").c_str(), path.c_str());
}

[[noreturn]] void sleep_forever() {
    for (;;)
        ::pause();
}

constexpr std::string_view kInit =
    R"({"type":"system","subtype":"init","session_id":"sess-1","cwd":"/ignored"})";
constexpr std::string_view kSuccess =
    R"({"type":"result","subtype":"success","is_error":false,"result":"Hello"})";

std::string text_delta(std::string_view text) {
    return std::string(
               R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":")") +
           std::string(text) + R"("}}})";
}

int full_stream() {
    out(kInit);
    out(R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"plan"}}})");
    out(text_delta("Hel"));
    out(text_delta("lo"));
    out(R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}}})");
    out(R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use","id":"tu_1","name":"Bash"}}})");
    out(R"({"type":"assistant","message":{"content":[{"type":"text","text":"ignored"},{"type":"tool_use","id":"tu_1","name":"Bash","input":{"command":"brisal --json whoami"}},{"type":"tool_use","id":"tu_2","name":"Read","input":{"file_path":"/w/a.txt"}}]}})");
    out("not json at all");
    out(kSuccess);
    return 0;
}

// Many lines of about 1 KiB on one stream.
void flood(int fd, std::size_t bytes) {
    std::string line(1023, 'x');
    line += '\n';
    for (std::size_t sent = 0; sent < bytes; sent += line.size())
        write_or_exit(fd, line);
}

// The bytes a flood scenario names as "<prefix>KIB", else `default_kib` KiB.
std::size_t flood_size(const std::string& scenario, std::string_view prefix, std::size_t default_kib) {
    if (!scenario.starts_with(prefix))
        return default_kib * 1024;
    return std::stoul(scenario.substr(prefix.size())) * 1024;
}

void on_term_exit_143(int) {
    _exit(143);
}

// A process in the turn's group that sleeps until it is signalled.
void spawn_grandchild() {
    pid_t pid = ::fork();
    if (pid == 0) {
        write_pid_file("grandchild", ::getpid());
        sleep_forever();
    }
}

// A process left in the turn's group after the agent exits, sleeping until it is signalled; with
// `keep_pipes` false it lets go of the turn's output pipes first.
void spawn_sleeper(bool keep_pipes) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (!keep_pipes) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        write_pid_file("sleeper", ::getpid());
        sleep_forever();
    }
}

// A descendant in a session of its own that keeps the turn's output pipes open for a long time.
void spawn_pipe_holder() {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        write_pid_file("holder", ::getpid());
        ::sleep(60);
        _exit(0);
    }
}

// As the real program's command tool does: a process in a session of its own, with a child of its own, both
// sleeping until signalled.
void spawn_session_tree() {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::fork() == 0) {
            write_pid_file("session-child", ::getpid());
            sleep_forever();
        }
        while (::access((fake_dir() + "/session-child.pid").c_str(), F_OK) != 0)
            ::usleep(1000);
        write_pid_file("session", ::getpid());
        sleep_forever();
    }
    while (::access((fake_dir() + "/session.pid").c_str(), F_OK) != 0)
        ::usleep(1000);
}

} // namespace

int run_claude_turn(const Args& args) {
    const std::string prompt = read_standard_input();
    log_invocation("claude", args, false, prompt);
    std::error_code ignored;
    std::filesystem::create_directories(fake_dir(), ignored);
    std::string scenario = scenario_in(prompt);

    if (scenario.empty()) {
        out(kInit);
        out(text_delta("Hello from the stand-in agent."));
        out(kSuccess);
        return 0;
    }
    if (scenario == "full")
        return full_stream();
    if (scenario == "notify-marker") {
        out(kInit);
        out(text_delta("Price checked.\\n<<notify: Price alert | BTC <b>above</b> 100k & rising>>"));
        out(kSuccess);
        return 0;
    }
    if (scenario == "error-result") {
        out(kInit);
        out(R"({"type":"result","is_error":true,"error":"OAuth session expired"})");
        return 0;
    }
    if (scenario == "error-result-exit1") {
        out(R"({"type":"result","is_error":true,"error":"OAuth session expired"})");
        return 1;
    }
    if (scenario == "error-result-bare") {
        out(R"({"type":"result","is_error":true})");
        return 0;
    }
    // The real program's failures before the model is reached: reasons in `errors`, the same on stderr.
    if (scenario == "resume-unknown") {
        out(R"({"type":"result","subtype":"error_during_execution","is_error":true,"result":null,)"
            R"("errors":["No conversation found with session ID: 0f0e","  "]})");
        err("No conversation found with session ID: 0f0e");
        return 1;
    }
    if (scenario == "not-logged-in") {
        out(kInit);
        out(R"({"type":"result","subtype":"success","is_error":true,"result":"Not logged in \u00b7 Please run /login"})");
        return 1;
    }
    // Nothing readable in the stream, the reason on stderr.
    if (scenario == "error-result-bare-stderr") {
        out(R"({"type":"result","is_error":true,"result":"","errors":[]})");
        err("Sandbox required but unavailable: socat not installed");
        return 1;
    }
    if (scenario == "no-result") {
        out(kInit);
        out(text_delta("partial"));
        return 0;
    }
    if (scenario == "exit1-stderr") {
        err("");
        err("fatal: boom");
        err("   ");
        err("  second line");
        return 1;
    }
    if (scenario == "exit1-silent")
        return 1;
    if (scenario == "stderr-secret") {
        err("request failed: Authorization: Bearer x");
        return 1;
    }
    // "stderr-flood-KIB" and "stdout-flood-KIB": as below, that many KiB.
    if (scenario == "stderr-flood" || scenario.starts_with("stderr-flood-")) {
        flood(2, flood_size(scenario, "stderr-flood-", 3 * 1024));
        return 1;
    }
    if (scenario == "stdout-flood" || scenario.starts_with("stdout-flood-")) {
        // One line far longer than any line the reader keeps (20 MiB), then a normal ending.
        write_or_exit(1, std::string(flood_size(scenario, "stdout-flood-", 20 * 1024), 'a') + "\n");
        out(text_delta("after"));
        out(kSuccess);
        return 0;
    }
    if (scenario == "invalid-utf8") {
        out(text_delta("before"));
        write_or_exit(1, "\xff\xfe not utf-8\n");
        flood(1, 1024 * 1024);
        out(kSuccess);
        return 0;
    }
    if (scenario == "no-final-newline") {
        out(kInit);
        write_or_exit(1, kSuccess);
        return 0;
    }
    if (scenario.starts_with("late-") || scenario.starts_with("drip-") || scenario.starts_with("wake-")) {
        // "late-SECONDS": the session line, then the answer that many seconds later (in quarters of a
        // second); "drip-SECONDS" streams a text "." every quarter of a second meanwhile; "wake-SECONDS" is
        // silent that long, then streams eight "." over two seconds before the answer.
        out(kInit);
        const bool drip = scenario.starts_with("drip-");
        for (auto n = static_cast<unsigned long>(std::stod(scenario.substr(5)) * 4); n > 0; --n) {
            ::usleep(250'000);
            if (drip)
                out(text_delta("."));
        }
        for (int n = scenario.starts_with("wake-") ? 8 : 0; n > 0; --n) {
            ::usleep(250'000);
            out(text_delta("."));
        }
        out(text_delta("late"));
        out(kSuccess);
        return 0;
    }
    if (scenario.starts_with("fail-")) {
        // "fail-SECONDS-TEXT": silent that long, then fails with TEXT on stderr.
        for (auto n = static_cast<unsigned long>(std::stod(scenario.substr(5)) * 4); n > 0; --n)
            ::usleep(250'000);
        const auto dash = scenario.find('-', 5);
        err(dash == std::string::npos ? "failed" : scenario.substr(dash + 1));
        return 1;
    }
    if (scenario == "hang") {
        out(kInit);
        sleep_forever();
    }
    if (scenario == "ignore-term") {
        std::signal(SIGTERM, SIG_IGN);
        out(kInit);
        sleep_forever();
    }
    if (scenario == "term-exit-143") {
        std::signal(SIGTERM, on_term_exit_143);
        out(kInit);
        sleep_forever();
    }
    if (scenario == "grandchild") {
        spawn_grandchild();
        // The session line tells the test that the grandchild's pid file is written.
        while (::access((fake_dir() + "/grandchild.pid").c_str(), F_OK) != 0)
            ::usleep(1000);
        out(kInit);
        sleep_forever();
    }
    if (scenario == "leave-sleeper" || scenario == "leave-sleeper-on-pipes") {
        spawn_sleeper(scenario == "leave-sleeper-on-pipes");
        while (::access((fake_dir() + "/sleeper.pid").c_str(), F_OK) != 0)
            ::usleep(1000);
        out(kInit);
        out(kSuccess);
        return 0;
    }
    if (scenario.starts_with("session-tree")) {
        // "session-tree": waits to be stopped; "-ignore-term": ignores the terminate signal; "-crash": dies
        // by SIGKILL once the tree is there.
        if (scenario == "session-tree-ignore-term")
            std::signal(SIGTERM, SIG_IGN);
        spawn_session_tree();
        out(kInit);
        if (scenario == "session-tree-crash") {
            // The session line reaches the reader and the turn's processes are looked for (four times a
            // second) first.
            ::sleep(2);
            ::raise(SIGKILL);
        }
        sleep_forever();
    }
    if (scenario == "pipe-holder") {
        spawn_pipe_holder();
        while (::access((fake_dir() + "/holder.pid").c_str(), F_OK) != 0)
            ::usleep(1000);
        out(kInit);
        out(kSuccess);
        return 0;
    }
    if (scenario == "replay") {
        // The recorded output in $HOME/.fake/replay.jsonl, as fast as the pipe takes it.
        write_or_exit(1, read_scenario("replay.jsonl"));
        return 0;
    }
    if (scenario == "replay-paced") {
        // The recorded output line by line, the milliseconds in $HOME/.fake/replay-pace-ms (else 5) apart. A
        // line "wait-for NAME" is not written: the stand-in holds the turn there until $HOME/.fake/NAME
        // exists (two minutes at most), so a test can act while the answer is surely still streaming.
        std::string pace = read_scenario("replay-pace-ms");
        useconds_t delay = static_cast<useconds_t>((pace.empty() ? 5 : std::stoi(pace)) * 1000);
        std::string lines = read_scenario("replay.jsonl");
        constexpr std::string_view kWaitFor = "wait-for ";
        for (std::size_t at = 0; at < lines.size();) {
            std::size_t end = lines.find('\n', at);
            end = end == std::string::npos ? lines.size() : end + 1;
            std::string_view line = std::string_view(lines).substr(at, end - at);
            at = end;
            if (line.starts_with(kWaitFor)) {
                std::string name(line.substr(kWaitFor.size()));
                while (!name.empty() && name.back() == '\n')
                    name.pop_back();
                std::string path = fake_dir() + "/" + name;
                for (int waited = 0; waited < 120'000 && ::access(path.c_str(), F_OK) != 0; waited += 10)
                    ::usleep(10'000);
                continue;
            }
            write_or_exit(1, line);
            ::usleep(delay);
        }
        return 0;
    }
    if (scenario == "replay-hold") {
        // The recorded output, then no result: the turn streams on until it is stopped, and exits with status
        // 143 on the stop signal as the real program does.
        std::signal(SIGTERM, on_term_exit_143);
        write_or_exit(1, read_scenario("replay.jsonl"));
        sleep_forever();
    }
    err("brisal-fake: unknown claude scenario " + scenario);
    return 64;
}

} // namespace fake
