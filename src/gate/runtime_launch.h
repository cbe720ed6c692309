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

// A process descriptor (pidfd) of the running application named by `value` (the BRISAL_AGENT_APP value,
// "<pid>:<start time>" with the start time as /proc/<pid>/stat gives it, null when absent). Fails with
// kApplicationGone when the value is absent or invalid, or names no running process (a pid since reused by
// another process included). The caller owns the descriptor.
std::expected<int, std::string_view> open_application(const char* value);

// `envp` without any BRISAL_AGENT_CLI, BRISAL_AGENT_WORKSPACE or BRISAL_AGENT_APP entry, null-terminated; the
// pointers are borrowed from `envp`.
std::vector<char*> child_environment(char* const* envp);

// Starts the runtime tool with the arguments unchanged, the given environment and the inherited directory and
// streams, and waits for it. The tool never outlives the gate: it is killed should the gate end first. A
// terminate, interrupt, hangup or quit signal sent to the gate is passed on to it; once the gate's parent has
// gone, it is sent the terminate signal and, two seconds later, the kill. Once the process `application` (a
// pidfd, closed here) has ended, the tool is killed at once and the run fails with kApplicationGone.
// Returns its exit code, 1 when a signal ended it.
std::expected<int, std::string_view> run_runtime(const std::string& program, const Arguments& args,
                                                 char* const* envp, int application);

} // namespace gate
