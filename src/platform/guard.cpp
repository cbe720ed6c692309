#include "platform/guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::guard {

namespace {

// "<guard pid>:<token>", set only in the environment of a restart.
constexpr std::string_view kGuardedVariable = "BRISAL_GUARDED";
// The token, in the environment of what the opener starts.
constexpr std::string_view kOpenerVariable = "BRISAL_USER_OPENED";
constexpr char kGuardName[] = "brisal-guard";
// Signals sent to the guard that are meant for the application.
constexpr int kForwarded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};
constexpr std::chrono::milliseconds kSweepLimit{5000};

std::string random_token() {
    unsigned char bytes[16] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += kHex[byte >> 4];
        token += kHex[byte & 0xf];
    }
    return token;
}

// The whole file, up to `cap` bytes; empty when it cannot be read.
std::string read_small_file(const char* path, std::size_t cap) {
    std::string content;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return content;
    char buffer[4096];
    while (content.size() < cap) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    bool zombie = false;
};

std::vector<ProcessEntry> list_processes() {
    std::vector<ProcessEntry> found;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 0)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const std::string stat = read_small_file(path, 1024);
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size())
            continue;
        const char state = stat[close + 2];
        const long parent = std::strtol(stat.c_str() + close + 4, nullptr, 10);
        found.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(parent), state == 'Z' || state == 'X'});
    }
    ::closedir(dir);
    return found;
}

bool carries(pid_t pid, std::string_view mark) {
    if (mark.empty())
        return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
    const std::string environment = read_small_file(path, std::size_t{1} << 20);
    std::string_view rest = environment;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        if (rest.substr(0, end) == mark)
            return true;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

void reap_children() {
    int status = 0;
    while (::waitpid(-1, &status, WNOHANG) > 0) {
    }
}

// Wipes a variable's value where the process's start put it, so that it no longer shows in
// /proc/<pid>/environ, then removes it.
void scrub_variable(const char* name) {
    if (char* value = std::getenv(name))
        std::memset(value, 0, std::strlen(value));
    ::unsetenv(name);
}

// A restart under a running guard: "<pid>:<token>" with the pid of this process's parent.
std::string guard_token_for_restart() {
    const std::string name(kGuardedVariable);
    const char* value = std::getenv(name.c_str());
    std::string token;
    if (value) {
        const char* colon = std::strchr(value, ':');
        char* end = nullptr;
        const long pid = std::strtol(value, &end, 10);
        if (colon && end == colon && pid > 1 && pid == ::getppid() && colon[1] != '\0')
            token = colon + 1;
    }
    scrub_variable(name.c_str());
    return token;
}

Guarded guarded_by(pid_t guard, const std::string& token) {
    return Guarded{
        .opener_mark = std::string(kOpenerVariable) + "=" + token,
        .restart_entry = std::string(kGuardedVariable) + "=" + std::to_string(guard) + ":" + token,
    };
}

[[noreturn]] void watch(pid_t application, const std::string& mark, const sigset_t& watched) {
    ::prctl(PR_SET_NAME, kGuardName);
    // Signals meant for the application are taken even where the guard's start ignored them (as nohup does):
    // the application handles them itself. Blocked, they never take their default action here.
    for (int signal : kForwarded)
        ::signal(signal, SIG_DFL);
    int application_status = 0;
    for (bool ended = false; !ended;) {
        siginfo_t info{};
        const int signal = ::sigwaitinfo(&watched, &info);
        if (signal == SIGCHLD) {
            int status = 0;
            pid_t reaped = 0;
            while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
                if (reaped == application) {
                    application_status = status;
                    ended = true;
                }
            }
        } else if (signal > 0 && info.si_code != SI_KERNEL) {
            // A terminal's own signals reach the application in the guard's group already.
            (void)::kill(application, signal);
        }
    }
    if (const std::size_t left = end_descendants(::getpid(), mark, kSweepLimit); left > 0)
        std::fprintf(stderr, "brisal-guard: %zu processes of the application could not be ended\n", left);
    ::_exit(exit_code(application_status));
}

} // namespace

Guarded start() {
    if (std::string token = guard_token_for_restart(); !token.empty()) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        return guarded_by(::getppid(), token);
    }
    const std::string token = random_token();
    if (token.empty())
        return {};

    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGCHLD);
    for (int signal : kForwarded)
        sigaddset(&watched, signal);
    sigset_t given;
    ::sigprocmask(SIG_BLOCK, &watched, &given);
    // An inherited "ignore" for SIGCHLD would let the kernel reap the application before the guard sees it
    // end.
    struct sigaction given_child {};
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &default_action, &given_child);
    auto restore = [&] {
        ::sigaction(SIGCHLD, &given_child, nullptr);
        ::sigprocmask(SIG_SETMASK, &given, nullptr);
    };
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        restore();
        return {};
    }
    const pid_t guard = ::getpid();
    const pid_t application = ::fork();
    if (application < 0) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        restore();
        std::fprintf(stderr, "brisal-desktop: running without a guard: %s\n", std::strerror(errno));
        return {};
    }
    if (application > 0)
        watch(application, std::string(kOpenerVariable) + "=" + token, watched);

    // The subreaper setting is not inherited; the application quits in order should the guard end.
    restore();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != guard)
        ::_exit(1);
    return guarded_by(guard, token);
}

std::size_t end_descendants(pid_t root, std::string_view mark, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        reap_children();
        std::unordered_map<pid_t, std::vector<const ProcessEntry*>> children;
        const std::vector<ProcessEntry> processes = list_processes();
        for (const ProcessEntry& process : processes)
            children[process.parent].push_back(&process);

        std::vector<pid_t> targets;
        std::vector<pid_t> pending{root};
        while (!pending.empty()) {
            const pid_t parent = pending.back();
            pending.pop_back();
            const auto found = children.find(parent);
            if (found == children.end())
                continue;
            for (const ProcessEntry* child : found->second) {
                // A zombie has no children left; its parent, or this sweep once it is orphaned, reaps it.
                if (child->pid <= 1 || child->pid == root || child->zombie || carries(child->pid, mark))
                    continue;
                targets.push_back(child->pid);
                pending.push_back(child->pid);
            }
        }
        if (targets.empty() || std::chrono::steady_clock::now() >= deadline)
            return targets.size();
        for (pid_t pid : targets)
            (void)::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int exit_code(int wait_status) {
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return 1;
}

} // namespace platform::guard
