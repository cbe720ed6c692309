#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "gate/command_line.h"

namespace gate {

// Directories the shipped runtime tool may live in: the gate's own (canonical) directory, and in development
// builds the build's companion directory.
std::vector<std::string> shipped_directories();

// The file names the shipped runtime tool may have: plain and with the target suffix.
std::vector<std::string> runtime_file_names();

// The canonical path of the runtime tool named by `value` (the BRISAL_AGENT_CLI value, null when absent). It
// must be a regular file and be the runtime tool shipped in one of `directories`, so that the environment
// cannot point the gate at another program.
std::expected<std::string, std::string_view> resolve_runtime(const char* value,
                                                             const std::vector<std::string>& directories);

// `envp` without any BRISAL_AGENT_CLI or BRISAL_AGENT_WORKSPACE entry, null-terminated; the pointers are
// borrowed from `envp`.
std::vector<char*> child_environment(char* const* envp);

// Starts the runtime tool with the arguments unchanged, the given environment and the inherited directory and
// streams, and waits for it. The tool never outlives the gate: it is killed should the gate end first. A
// terminate, interrupt, hangup or quit signal sent to the gate is passed on to it; once the gate's parent has
// gone, it is sent the terminate signal and, two seconds later, the kill. Returns its exit code, 1 when a
// signal ended it.
std::expected<int, std::string_view> run_runtime(const std::string& program, const Arguments& args,
                                                 char* const* envp);

} // namespace gate
