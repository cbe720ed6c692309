#include "gate/runtime_launch.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gate/input_files.h"
#include "gate/messages.h"

namespace gate {
namespace {

constexpr std::string_view kRuntimeName = "brisal-runtime";

bool is_removed_variable(std::string_view entry) {
    std::string_view name = entry.substr(0, entry.find('='));
    return name == "BRISAL_AGENT_CLI" || name == "BRISAL_AGENT_WORKSPACE" || name == "BRISAL_AGENT_APP";
}

// The start time of `pid` as field 22 of /proc/<pid>/stat gives it; empty when it cannot be read.
std::string start_time_of(long pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[1024];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer - 1)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    if (got <= 0)
        return {};
    std::string_view stat(buffer, static_cast<std::size_t>(got));
    // "pid (name) state ppid ...": the name may hold spaces and parentheses; the start time is the 20th field
    // after it.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos)
        return {};
    std::string_view rest = stat.substr(close + 1);
    for (int field = 0; field < 20; ++field) {
        rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(' ')));
        const std::size_t end = rest.find(' ');
        if (field == 19)
            return std::string(rest.substr(0, end));
        if (end == std::string_view::npos)
            return {};
        rest.remove_prefix(end);
    }
    return {};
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

std::expected<int, std::string_view> open_application(const char* value) {
    auto gone = std::unexpected(messages::kApplicationGone);
    if (value == nullptr)
        return gone;
    const std::string_view text(value);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size())
        return gone;
    const std::string_view digits = text.substr(0, colon);
    const std::string_view start = text.substr(colon + 1);
    auto all_digits = [](std::string_view part) {
        return part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!all_digits(digits) || !all_digits(start) || digits.size() > 9)
        return gone;
    const long pid = std::strtol(std::string(digits).c_str(), nullptr, 10);
    if (pid <= 1)
        return gone;
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (descriptor < 0)
        return gone;
    // The descriptor holds the process it was opened for: once the start time is seen to match while that
    // process still runs, it is the application's.
    pollfd exited{.fd = descriptor, .events = POLLIN, .revents = 0};
    if (start_time_of(pid) != start || ::poll(&exited, 1, 0) != 0) {
        ::close(descriptor);
        return gone;
    }
    return descriptor;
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

namespace {

// The signals the gate passes on to the runtime tool; SIGHUP also comes when the gate's parent goes.
constexpr int kPassedOn[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr int kParentCheckMs = 1000;
constexpr long kEndGraceChecks = 2; // times kParentCheckMs between the terminate signal and the kill

// Starts the runtime tool in the gate's group with the gate's given signal mask; it is killed should the
// gate end first, however it ends. A failed exec is reported as the result, as posix_spawn does.
std::expected<pid_t, std::string_view> start_runtime(const std::string& program, char* const* argv,
                                                     char* const* environment, const sigset_t& mask) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return std::unexpected(messages::kRuntimeCouldNotStart);
    const pid_t gate = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != gate)
            ::_exit(127);
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        ::execve(program.c_str(), argv, environment);
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return std::unexpected(messages::kRuntimeCouldNotStart);
    }
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got > 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(messages::kRuntimeCouldNotStart);
    }
    return pid;
}

} // namespace

std::expected<int, std::string_view> run_runtime(const std::string& program, const Arguments& args,
                                                 char* const* envp, int application) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> environment = child_environment(envp);

    // An inherited "ignore" for SIGCHLD would let the kernel reap the child before its status is read.
    ::signal(SIGCHLD, SIG_DFL);
    // The signals are taken in turn below; the runtime tool starts with the mask the gate was given.
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGCHLD);
    for (int signal : kPassedOn)
        sigaddset(&watched, signal);
    sigset_t given;
    ::sigprocmask(SIG_BLOCK, &watched, &given);
    const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC);
    const pid_t parent = ::getppid();
    auto started = signals < 0 ? std::unexpected(messages::kRuntimeCouldNotStart)
                               : start_runtime(program, argv.data(), environment.data(), given);
    if (!started) {
        if (signals >= 0)
            ::close(signals);
        ::close(application);
        ::sigprocmask(SIG_SETMASK, &given, nullptr);
        return std::unexpected(started.error());
    }
    const pid_t pid = *started;
    auto finish = [&](std::expected<int, std::string_view> result) {
        ::close(signals);
        ::close(application);
        return result;
    };

    // Until reaped, the child's number stays reserved for these signals.
    auto send = [pid](int signal) { (void)::kill(pid, signal); };
    // Nobody is left to answer to once the parent has gone: the tool is ended, killed after a grace.
    ::prctl(PR_SET_PDEATHSIG, SIGHUP);
    long ending = ::getppid() != parent ? 0 : -1; // parent checks since the terminate signal; -1: not ending
    if (ending == 0)
        send(SIGTERM);
    for (;;) {
        int status = 0;
        if (pid_t reaped = ::waitpid(pid, &status, WNOHANG); reaped == pid)
            return finish(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        else if (reaped < 0 && errno != EINTR)
            return finish(1);
        pollfd ready[2] = {{.fd = signals, .events = POLLIN, .revents = 0},
                           {.fd = application, .events = POLLIN, .revents = 0}};
        const int count = ::poll(ready, 2, kParentCheckMs);
        if (count > 0 && ready[1].revents != 0) {
            // Nothing may reach the account for an application that has gone.
            send(SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return finish(std::unexpected(messages::kApplicationGone));
        }
        int signal = -1;
        signalfd_siginfo info{};
        if (count > 0 && ready[0].revents != 0 && ::read(signals, &info, sizeof info) == sizeof info)
            signal = static_cast<int>(info.ssi_signo);
        if (signal == SIGCHLD)
            continue;
        // A terminal's own signal reached the tool in the gate's group already.
        if (signal > 0 && info.ssi_code != SI_KERNEL)
            send(signal);
        if (ending < 0 && (signal == SIGHUP || ::getppid() != parent)) {
            ending = 0;
            send(SIGTERM);
        } else if (ending >= 0 && signal < 0 && ++ending >= kEndGraceChecks) {
            send(SIGKILL);
        }
    }
}

} // namespace gate
