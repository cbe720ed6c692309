// Scripted answers for the agents' short commands (sign-in status and the like). Scenario file
// $HOME/.fake/<program>.json: an object whose keys are command lines (the arguments joined by single blanks);
// each value is an answer, every member optional:
//   {"stdout": text, "stderr": text, "sleep_ms": n, "exit": n, "pid_file": name}
// "pid_file" writes the process id to $HOME/.fake/<name> first, so tests can find a process they expect gone.
// Output comes first (stdout, then stderr), then the sleep, then the exit status (default 0).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake.h"

namespace fake {
namespace {

void write_all(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

} // namespace

std::optional<int> answer_scripted(const std::string& program, const Args& args) {
    std::string scenario = read_scenario(program + ".json");
    if (scenario.empty())
        return std::nullopt;
    nlohmann::json answers = nlohmann::json::parse(scenario, nullptr, false);
    std::string line;
    for (const std::string& arg : args)
        line += (line.empty() ? "" : " ") + arg;
    if (!answers.is_object() || !answers.contains(line))
        return std::nullopt;
    const nlohmann::json& answer = answers[line];

    log_invocation(program, args);
    if (auto pid_file = answer.value("pid_file", std::string()); !pid_file.empty()) {
        const std::string path = fake_dir() + "/" + pid_file;
        std::ofstream(path + ".tmp") << ::getpid() << "\n";
        std::rename((path + ".tmp").c_str(), path.c_str());
    }
    write_all(STDOUT_FILENO, answer.value("stdout", ""));
    write_all(STDERR_FILENO, answer.value("stderr", ""));
    if (int ms = answer.value("sleep_ms", 0); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return answer.value("exit", 0);
}

} // namespace fake
