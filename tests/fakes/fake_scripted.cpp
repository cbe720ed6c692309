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

std::optional<int> answer_scripted(const std::string& program, const Args& args) {
    const auto answers = read_answers(program + ".json");
    const std::string line = command_line(args);
    if (!answers || !answers->is_object() || !answers->contains(line))
        return std::nullopt;
    const nlohmann::json& answer = (*answers)[line];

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
