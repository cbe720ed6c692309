#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake.h"

extern char** environ;

namespace fake {
namespace {

// True when standard input is readable and reads end of file at once. Consumes at most one byte.
bool stdin_at_eof() {
    pollfd entry{STDIN_FILENO, POLLIN, 0};
    // The zero timeout makes this a snapshot: an open pipe with nothing written yet gives false
    // instead of blocking.
    if (::poll(&entry, 1, 0) <= 0)
        return false;
    // A pipe whose writer has closed can report POLLHUP without POLLIN, so either flag leads on to
    // the read.
    if ((entry.revents & (POLLIN | POLLHUP)) == 0)
        return false;
    char byte;
    ssize_t n;
    while ((n = ::read(STDIN_FILENO, &byte, 1)) < 0 && errno == EINTR) {
    }
    return n == 0;
}

std::string current_dir() {
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    return error ? std::string() : cwd.string();
}

} // namespace

// With HOME unset or empty the result is "./.fake", which depends on the working directory.
std::string fake_dir() {
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.fake";
}

// A file that cannot be opened and an empty file both give an empty string, so callers cannot tell
// them apart.
std::string read_scenario(const std::string& name) {
    std::ifstream file(fake_dir() + "/" + name, std::ios::binary);
    if (!file)
        return {};
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::optional<nlohmann::json> read_answers(const std::string& name) {
    std::string scenario = read_scenario(name);
    if (scenario.empty())
        return std::nullopt;
    // With exceptions off, malformed JSON comes back as a discarded value inside a filled
    // optional. Callers must therefore check is_object() as well as the optional itself.
    return nlohmann::json::parse(scenario, nullptr, false);
}

std::string command_line(const Args& args) {
    std::string line;
    // The arguments "login" and "status" give "login status", and so does the single argument
    // "login status"; nothing is quoted.
    for (const std::string& arg : args)
        line += (line.empty() ? "" : " ") + arg;
    return line;
}

std::string scenario_in(const std::string& prompt) {
    auto at = prompt.find("@scenario:");
    if (at == std::string::npos)
        return "";
    std::string name;
    // The marker is 10 characters long. "@scenario:slow-start, please" yields "slow-start",
    // because the comma ends the name.
    for (char c : prompt.substr(at + 10)) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-'))
            break;
        name += c;
    }
    return name;
}

// Loops because write may accept only part of the bytes. Any error but EINTR drops the rest
// silently.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string read_standard_input() {
    std::string input;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return input;
        input.append(buffer, static_cast<std::size_t>(n));
    }
}

// Probing may take a byte from standard input that a later read will miss. Without a probe,
// stdin_at_eof is logged as null.
void log_invocation(const std::string& program, const Args& args, bool probe_stdin,
                    const std::optional<std::string>& input) {
#ifdef BRISAL_STAND_IN_ACCOUNT
    // The stand-in account a person runs keeps no record of what it was started with.
    (void)program, (void)args, (void)probe_stdin, (void)input;
    return;
#endif
    nlohmann::json environment = nlohmann::json::object();
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text = *entry;
        // Only the first equals sign splits, so "A=b=c" is stored as A with the value "b=c".
        auto equals = text.find('=');
        if (equals == std::string::npos)
            continue;
        environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    nlohmann::json record = {
        {"program", program},
        {"argv", args},
        {"env", environment},
        {"cwd", current_dir()},
        {"pid", ::getpid()},
        {"pgid", ::getpgid(0)},
        {"ppid", ::getppid()},
        {"stdin_at_eof", probe_stdin ? nlohmann::json(stdin_at_eof()) : nlohmann::json()},
    };
    if (input)
        record["input"] = *input;
    // Invalid UTF-8 in arguments or the environment is replaced, since dump would otherwise throw.
    // Line breaks inside strings are escaped, which keeps a record on one line.
    std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    std::string dir = fake_dir() + "/log";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    // One append per record, so that concurrent stand-ins never interleave within a line.
    int fd =
        ::open((dir + "/" + program + ".jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "brisal-fake: cannot write the log in %s\n", dir.c_str());
        return;
    }
    write_all(fd, line);
    ::close(fd);
}

// An empty optional means this was no version request and nothing was logged, so the caller
// carries on.
std::optional<int> answer_version(const std::string& program, const Args& args) {
    if (args.size() != 1 || args[0] != "--version")
        return std::nullopt;
    log_invocation(program, args);

    nlohmann::json scenario = nlohmann::json::object();
    std::string text = read_scenario(program + ".version");
    if (!text.empty()) {
        scenario = nlohmann::json::parse(text, nullptr, false);
        // Catches both unparsable text and valid JSON of another kind, before the value() calls
        // below, which throw on a non-object.
        if (!scenario.is_object()) {
            std::fprintf(stderr, "brisal-fake: %s.version is not a JSON object\n", program.c_str());
            return 70;
        }
    }
    if (int delay = scenario.value("delay_ms", 0); delay > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    std::string answer = scenario.value("text", program + " 1.0.0 (fake)\n");
    write_all(scenario.value("stream", "stdout") == "stderr" ? STDERR_FILENO : STDOUT_FILENO, answer);
    return scenario.value("exit", 0);
}

} // namespace fake
