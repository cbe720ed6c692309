#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fake.h"

// The runtime tool stand-in. "--version" is answered by answer_version. Scenario:
// $HOME/.fake/brisal-runtime.json, in the form of the scripted answers (keys are command lines, the arguments
// joined by single blanks) with "*" for any other line and two more members:
//   {"stdout": text, "stderr": text, "echo_stdin": bool, "sleep_ms": n, "exit": n, "signal": n}
// Output comes first (stdout, then a copy of standard input when echo_stdin is set, then stderr), then the
// sleep, then the signal or the exit status (default 0). Without an answer the call is only logged.

namespace fake {
namespace {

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

} // namespace

int run_runtime(const Args& args) {
    if (auto status = answer_version("brisal-runtime", args))
        return *status;
    log_invocation("brisal-runtime", args);
    nlohmann::json answer = answer_for(args);
    if (!answer.is_object()) {
        std::fprintf(stderr, "brisal-fake: brisal-runtime.json is not a JSON object of answers\n");
        return 70;
    }

    write_all(STDOUT_FILENO, answer.value("stdout", ""));
    if (answer.value("echo_stdin", false)) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0)
            write_all(STDOUT_FILENO, std::string(buffer, static_cast<std::size_t>(n)));
    }
    write_all(STDERR_FILENO, answer.value("stderr", ""));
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
