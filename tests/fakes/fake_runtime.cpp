#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fake.h"

// The runtime tool stand-in. "--version" is answered by answer_version. Scenario:
// $HOME/.fake/brisal-runtime.json, in the form of the scripted answers (keys are command lines, the arguments
// joined by single blanks) with "*" for any other line and two more members:
//   {"stdout": text, "stderr": text, "stdout_bytes": n, "stderr_bytes": n, "echo_stdin": bool,
//    "pid_file": name, "sleep_ms": n, "exit": n, "signal": n}
// "pid_file" writes the process id to $HOME/.fake/<name> first. Output comes next (stdout followed by
// stdout_bytes letters "x", then a copy of standard input when echo_stdin is set, then stderr followed by
// stderr_bytes letters "e"), then the sleep, then the signal or the exit status (default 0). Without an
// answer the call is only logged. Command lines without an entry of their own that sign in, report the
// sign-in or sign out are answered by the account modes (fake_account.cpp).

namespace fake {
namespace {

void write_pid_file(const std::string& name) {
    const std::string path = fake_dir() + "/" + name;
    std::ofstream(path + ".tmp") << ::getpid() << "\n";
    std::rename((path + ".tmp").c_str(), path.c_str());
}

nlohmann::json answer_for(const Args& args) {
    const auto answers = read_answers("brisal-runtime.json");
    if (!answers)
        return nlohmann::json::object();
    if (!answers->is_object())
        return nullptr;
    if (auto answer = answers->find(command_line(args)); answer != answers->end())
        return *answer;
    return answers->value("*", nlohmann::json::object());
}

// An entry for exactly this command line; sign-in, status and sign-out fall back to the account modes.
bool has_answer(const Args& args) {
    const auto answers = read_answers("brisal-runtime.json");
    return answers && answers->is_object() && answers->contains(command_line(args));
}

} // namespace

int run_runtime(const Args& args) {
    if (auto status = answer_version("brisal-runtime", args))
        return *status;
    if (!has_answer(args)) {
        if (auto status = answer_account("brisal-runtime", args))
            return *status;
    }
    nlohmann::json answer = answer_for(args);
    // The process id before anything else, so that a test that kills the tool early still learns it.
    const std::string pid_file = answer.is_object() ? answer.value("pid_file", std::string()) : std::string();
    if (!pid_file.empty())
        write_pid_file(pid_file);
    log_invocation("brisal-runtime", args);
    if (!answer.is_object()) {
        std::fprintf(stderr, "brisal-fake: brisal-runtime.json is not a JSON object of answers\n");
        return 70;
    }

    write_all(STDOUT_FILENO, answer.value("stdout", ""));
    write_all(STDOUT_FILENO, std::string(answer.value("stdout_bytes", std::size_t{0}), 'x'));
    if (answer.value("echo_stdin", false)) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0)
            write_all(STDOUT_FILENO, std::string(buffer, static_cast<std::size_t>(n)));
    }
    write_all(STDERR_FILENO, answer.value("stderr", ""));
    write_all(STDERR_FILENO, std::string(answer.value("stderr_bytes", std::size_t{0}), 'e'));
    if (int ms = answer.value("sleep_ms", 0); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (int sig = answer.value("signal", 0); sig > 0) {
        std::signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
        std::raise(sig);
    }
    return answer.value("exit", 0);
}

} // namespace fake
