#include "gate/runtime_launch.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gate/input_files.h"
#include "gate/messages.h"

namespace gate {
namespace {

constexpr std::string_view kRuntimeName = "brisal-runtime";

bool is_removed_variable(std::string_view entry) {
    std::string_view name = entry.substr(0, entry.find('='));
    return name == "BRISAL_AGENT_CLI" || name == "BRISAL_AGENT_WORKSPACE";
}

} // namespace

std::vector<std::string> shipped_directories() {
    std::vector<std::string> directories;
    char self[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof self) {
        std::string path(self, static_cast<std::size_t>(length));
        if (auto slash = path.rfind('/'); slash != std::string::npos)
            directories.push_back(slash == 0 ? "/" : path.substr(0, slash));
    }
#ifdef BRISAL_DEV_BUILD
    directories.emplace_back(BRISAL_BINARIES_DIR);
#endif
    return directories;
}

std::vector<std::string> runtime_file_names() {
    return {std::string(kRuntimeName), std::string(kRuntimeName) + "-" + BRISAL_TARGET_TRIPLE};
}

std::expected<std::string, std::string_view> resolve_runtime(const char* value,
                                                             const std::vector<std::string>& directories) {
    auto unavailable = std::unexpected(messages::kRuntimeUnavailable);
    if (value == nullptr)
        return unavailable;
    auto program = canonical_path(value);
    struct stat info {};
    if (!program || ::stat(program->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return unavailable;

    for (const std::string& directory : directories) {
        for (const std::string& name : runtime_file_names()) {
            if (canonical_path(directory + "/" + name) == program)
                return *program;
        }
    }
    return unavailable;
}

std::vector<char*> child_environment(char* const* envp) {
    std::vector<char*> environment;
    for (char* const* entry = envp; entry != nullptr && *entry != nullptr; ++entry) {
        if (!is_removed_variable(*entry))
            environment.push_back(*entry);
    }
    environment.push_back(nullptr);
    return environment;
}

std::expected<int, std::string_view> run_runtime(const std::string& program, const Arguments& args,
                                                 char* const* envp) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> environment = child_environment(envp);

    // An inherited "ignore" for SIGCHLD would let the kernel reap the child before its status is read.
    ::signal(SIGCHLD, SIG_DFL);

    // posix_spawn reports a failed exec as its result, unlike a fork whose child would exit with 127.
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environment.data()) != 0)
        return std::unexpected(messages::kRuntimeCouldNotStart);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace gate
