#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "gate/command_line.h"
#include "gate/input_files.h"

namespace gate {

// Everything the gate reads, gathered once at start.
struct Invocation {
    Arguments args;
    const char* workspace = nullptr;   // BRISAL_AGENT_WORKSPACE, null when absent
    const char* runtime = nullptr;     // BRISAL_AGENT_CLI, null when absent
    const char* application = nullptr; // BRISAL_AGENT_APP, null when absent
    char* const* environment = nullptr;
    std::vector<std::string> runtime_directories;
    CurrentDirectory cwd = current_directory;
};

Invocation invocation_from_process(int argc, char** argv, char** envp);

// Checks the command line and runs the runtime tool. Returns its exit status, or the one text to print.
std::expected<int, std::string_view> run(const Invocation& invocation);

} // namespace gate
