/*
 * Starts child processes, signals and reaps them, ends whole process trees and captures a
 * program's output. A spawn creates one ChildState, shared by the Child, its handles, the Reaper
 * and ProcessTrees; its mutex orders signalling against reaping, so a pid is signalled only while
 * the child is unreaped. A Child destroyed before that is killed and passed to the Reaper, which
 * watches pidfds on a background thread. ProcessTrees finds descendants by scanning /proc, both
 * for DescendantTracker and for end_process_trees. run_capture builds on spawn and races reading
 * and waiting against a timer.
 */
#include "core/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <boost/asio/experimental/parallel_group.hpp>

#include "core/files.h"

extern char** environ;

namespace core {

namespace {

// glibc 2.36 declares no P_PIDFD.
constexpr idtype_t kPidfdIdType = static_cast<idtype_t>(3);

std::string os_error(int errnum) {
    return files::system_error_text(errnum);
}

} // namespace

// ---- ExitStatus ----

ExitStatus ExitStatus::exited_with(int code) {
    // Linux keeps the exit code in bits 8 to 15 of a wait status: code 3 becomes 0x0300, and code
    // 256 becomes 0 because only the low eight bits count.
    return ExitStatus{(code & 0xff) << 8};
}

ExitStatus ExitStatus::killed_by(int signal, bool core_dumped) {
    // The signal sits in the low seven bits and 0x80 marks a core dump: signal 11 with a dump
    // gives 0x8b.
    return ExitStatus{(signal & 0x7f) | (core_dumped ? 0x80 : 0)};
}

bool ExitStatus::exited() const {
    return WIFEXITED(raw);
}

std::optional<int> ExitStatus::code() const {
    if (!WIFEXITED(raw))
        return std::nullopt;
    return WEXITSTATUS(raw);
}

std::optional<int> ExitStatus::signal() const {
    if (!WIFSIGNALED(raw))
        return std::nullopt;
    return WTERMSIG(raw);
}

bool ExitStatus::core_dumped() const {
    return WIFSIGNALED(raw) && WCOREDUMP(raw);
}

bool ExitStatus::success() const {
    return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

std::string ExitStatus::describe() const {
    if (auto exit_code = code())
        return "exit status: " + std::to_string(*exit_code);
    if (auto sig = signal()) {
        std::string text = "signal: " + std::to_string(*sig);
        // sigabbrev_np gives the name without "SIG", or null for a number it has no name for; the
        // text then holds the number alone.
        if (const char* name = sigabbrev_np(*sig))
            text += std::string(" (SIG") + name + ")";
        if (core_dumped())
            text += " (core dumped)";
        return text;
    }
    return "unrecognized wait status: " + std::to_string(raw);
}

// ---- child state, signalling, reaping ----

namespace detail {

Result<void> checked_kill(pid_t pid, int signal, bool group) {
    // kill takes 0 and negative numbers as groups, and -1 as every process it may signal, so pid 1
    // in group form would reach them all. Handles without a child pass 0 to get this error.
    if (pid <= 1)
        return fail("refusing to signal process id " + std::to_string(pid));
    if (::kill(group ? -pid : pid, signal) != 0)
        return fail(os_error(errno));
    return {};
}

// What is known of one child. spawn sets pid, own_group and pidfd before anyone else can see the
// state, and they stay unchanged; status, lost and descendants are read and written under the
// mutex.
struct ChildState {
    std::mutex mutex;
    pid_t pid = 0;
    bool own_group = false;
    UniqueFd pidfd; // kept until the state goes, so that a poll on it never meets a reused number
    std::optional<ExitStatus> status;             // set once reaped
    bool lost = false;                            // reaped by someone else: its pid may already be reused
    std::weak_ptr<DescendantTracker> descendants; // looked through before each signal from a handle

    bool reaped() const { return status.has_value() || lost; }

    // Under `mutex`. Reaps the child when it has exited; with `keep_zombie` it only reads the status and
    // leaves the exited child unreaped, so that its pid (and group id) cannot be reused yet.
    Result<std::optional<ExitStatus>> reap_locked(bool keep_zombie = false) {
        // The kernel gives an exit status away once, so the stored one answers every later call.
        if (status)
            return status;
        if (lost)
            return fail(os_error(ECHILD));
        // Must start zeroed: with WNOHANG, waitid also succeeds when the child is still running,
        // and si_pid staying 0 is what tells the two apart.
        siginfo_t info{};
        const int options = WEXITED | WNOHANG | (keep_zombie ? WNOWAIT : 0);
        if (::waitid(kPidfdIdType, static_cast<id_t>(pidfd.get()), &info, options) != 0) {
            int error = errno;
            // From here on reaped() is true and no signal is sent to the pid any more.
            if (error == ECHILD)
                lost = true;
            return fail(os_error(error));
        }
        if (info.si_pid == 0)
            return std::optional<ExitStatus>();
        ExitStatus exit_status;
        switch (info.si_code) {
        case CLD_EXITED:
            exit_status = ExitStatus::exited_with(info.si_status);
            break;
        case CLD_KILLED:
            exit_status = ExitStatus::killed_by(info.si_status, false);
            break;
        case CLD_DUMPED:
            exit_status = ExitStatus::killed_by(info.si_status, true);
            break;
        default:
            exit_status = ExitStatus{info.si_status};
            break;
        }
        // A status that was only read isn't stored: reaped() stays false, so the child's group can
        // still be signalled and a later call does the real reaping.
        if (!keep_zombie)
            status = exit_status;
        return exit_status;
    }

    Result<std::optional<ExitStatus>> reap() {
        std::lock_guard lock(mutex);
        return reap_locked();
    }

    // `signal` to the group (when it leads one) and to the child; nothing once reaped.
    void signal_locked(int signal) {
        if (reaped())
            return;
        // The child gets the signal by its own pid too, since it may have moved to another group
        // after its start.
        if (own_group)
            (void)checked_kill(pid, signal, true);
        (void)checked_kill(pid, signal, false);
    }
};

namespace {

// Reaps children that nobody waits for, on one thread that watches their pidfds.
class Reaper {
  public:
    // The detached threads use the object until the process ends, so it must not be destroyed by
    // static destructors at exit.
    static Reaper& instance() {
        static Reaper* reaper = new Reaper(); // lives as long as the process
        return *reaper;
    }

    // Takes over a child nobody will wait for. The child's mutex is released before m_mutex is
    // taken, and run() doesn't hold both either, so the two can't deadlock.
    void adopt(std::shared_ptr<ChildState> child) {
        int fd;
        {
            std::lock_guard lock(child->mutex);
            if (child->reaped())
                return;
            fd = child->pidfd.get();
        }
        std::lock_guard lock(m_mutex);
        if (m_epoll.valid()) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = fd;
            // A pidfd is readable as long as its process has ended, so a child that exited before
            // this call is still reported. Holding m_mutex makes run() wait until the map entry is
            // there.
            if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &event) == 0) {
                m_children.emplace(fd, std::move(child));
                return;
            }
        }
        // No epoll: one short-lived thread per child.
        std::thread([child = std::move(child)] {
            // The captured pointer keeps the state, and with it the pidfd, alive for the whole
            // poll.
            pollfd entry{child->pidfd.get(), POLLIN, 0};
            while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
            }
            (void)child->reap();
        }).detach();
    }

  private:
    Reaper() : m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {
        if (m_epoll.valid())
            std::thread([this] { run(); }).detach();
    }

    void run() {
        std::array<epoll_event, 16> events;
        for (;;) {
            int count = ::epoll_wait(m_epoll.get(), events.data(), static_cast<int>(events.size()), -1);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            for (int i = 0; i < count; ++i) {
                int fd = events[static_cast<std::size_t>(i)].data.fd;
                std::shared_ptr<ChildState> child;
                {
                    std::lock_guard lock(m_mutex);
                    auto found = m_children.find(fd);
                    if (found == m_children.end())
                        continue;
                    // The copy keeps the state alive after the lock is released, so reap() can run
                    // without holding m_mutex.
                    child = found->second;
                }
                auto reaped = child->reap();
                // A failed reap isn't retried: the child is removed below, as its pidfd would stay
                // readable and wake the loop without end.
                if (reaped && !*reaped)
                    continue; // not exited yet
                // `child` still holds the pidfd open, so its number can't be given to a new
                // descriptor before the epoll and map entries have gone.
                std::lock_guard lock(m_mutex);
                ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
                m_children.erase(fd);
            }
        }
    }

    std::mutex m_mutex;
    UniqueFd m_epoll;
    std::unordered_map<int, std::shared_ptr<ChildState>> m_children;
};

} // namespace
} // namespace detail

// ---- ChildHandle ----

pid_t ChildHandle::pid() const {
    return m_state ? m_state->pid : 0;
}

// Reports what has been recorded and doesn't ask the kernel: a child that has exited counts only
// once somebody has reaped it. A handle without a child counts as exited.
bool ChildHandle::has_exited() const {
    if (!m_state)
        return true;
    std::lock_guard lock(m_state->mutex);
    return m_state->reaped();
}

namespace {

// What the child started is looked for before a signal may end the child and leave its descendants to
// another parent.
void look_before_signal(detail::ChildState& state) {
    // Only the pointer is fetched under the mutex. look() locks the same mutex when it checks
    // whether the leader has ended, so calling it with the lock held would deadlock.
    std::shared_ptr<DescendantTracker> descendants;
    {
        std::lock_guard lock(state.mutex);
        descendants = state.descendants.lock();
    }
    if (descendants)
        descendants->look();
}

} // namespace

Result<void> ChildHandle::signal(int signal) const {
    if (!m_state)
        return detail::checked_kill(0, signal, false);
    look_before_signal(*m_state);
    std::lock_guard lock(m_state->mutex);
    // The child may have been reaped during the look, so this is checked under the lock that also
    // covers the kill. A reaped child is no error; nothing is sent.
    if (m_state->reaped())
        return {};
    return detail::checked_kill(m_state->pid, signal, false);
}

Result<void> ChildHandle::signal_group(int signal) const {
    if (!m_state)
        return detail::checked_kill(0, signal, true);
    look_before_signal(*m_state);
    std::lock_guard lock(m_state->mutex);
    if (m_state->reaped())
        return {};
    // The pid is a group id only for a child that was started as a group leader; otherwise -pid
    // may name no group at all.
    if (!m_state->own_group)
        return fail("the child does not lead a process group");
    return detail::checked_kill(m_state->pid, signal, true);
}

// ---- ending process trees ----

namespace {

// The parent of `pid` from /proc, or nullopt when it has gone.
std::optional<pid_t> parent_of(pid_t pid) {
    UniqueFd stat(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!stat)
        return std::nullopt;
    char buffer[1024];
    ssize_t size = ::read(stat.get(), buffer, sizeof buffer - 1);
    if (size <= 0)
        return std::nullopt;
    std::string_view line(buffer, static_cast<std::size_t>(size));
    // "pid (name) state ppid ...": the name may hold anything, so the last ')' ends it.
    auto paren = line.rfind(')');
    // After the last ')' come a space, the state letter and a space, so the parent starts four
    // characters on: in "12 (a) b) S 7 1" that is the 7.
    if (paren == std::string_view::npos || paren + 4 >= line.size())
        return std::nullopt;
    long parent = std::strtol(line.data() + paren + 4, nullptr, 10);
    // A parent of 0, as init has, is treated like a process that has gone, so such processes don't
    // appear in process_parents().
    return parent > 0 ? std::optional<pid_t>(static_cast<pid_t>(parent)) : std::nullopt;
}

// Every running process with its parent.
std::vector<std::pair<pid_t, pid_t>> process_parents() {
    // The list is put together entry by entry while processes start and end, so a pair may be out
    // of date when it is used; collect() checks the parent again. It is empty when /proc can't be
    // opened.
    std::vector<std::pair<pid_t, pid_t>> parents;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return parents;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Accepts only names that are a number from start to end, which leaves out entries such as
        // "self" and "meminfo".
        if (pid <= 0 || *end != '\0')
            continue;
        if (auto parent = parent_of(static_cast<pid_t>(pid)))
            parents.emplace_back(static_cast<pid_t>(pid), *parent);
    }
    ::closedir(proc);
    return parents;
}

// A pidfd turns readable when its process ends, even before it is reaped, so a zombie counts as
// ended. The zero timeout makes this a check, not a wait.
bool pidfd_ended(int pidfd) {
    pollfd entry{pidfd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

// The children given and what they started: each descendant is held by a pidfd, so a signal never reaches a
// process that took a reused number.
class ProcessTrees {
  public:
    // With `adopt`, this process is the subreaper while the object lives and what is orphaned to it counts
    // as a descendant; without, only what is found below a running leader or member does.
    ProcessTrees(std::vector<std::shared_ptr<detail::ChildState>> leaders, bool adopt)
        : m_self(::getpid()), m_leaders(std::move(leaders)), m_adopt(adopt) {
        if (!adopt)
            return;
        // Children this process already has look just like orphans later, as both have it for a
        // parent. Recording them now keeps them out of the tree unless they are leaders.
        for (const auto& [pid, parent] : process_parents()) {
            if (parent == m_self)
                m_own_children.insert(pid);
        }
        // The setting belongs to the whole process, so it is changed only when it was off, and the
        // destructor undoes only a change made here.
        int previous = 0;
        if (::prctl(PR_GET_CHILD_SUBREAPER, &previous) == 0 && !previous)
            m_subreaper_set = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    }
    ~ProcessTrees() {
        if (m_subreaper_set)
            ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    ProcessTrees(const ProcessTrees&) = delete;
    ProcessTrees& operator=(const ProcessTrees&) = delete;

    // Tracks the processes started by a running member since the last look, and those orphaned to us.
    // Without adoption, a member that has ended is let go: nothing is left to reap or signal.
    void collect() {
        if (!m_adopt) {
            std::erase_if(m_members, [this](const Member& member) {
                if (!pidfd_ended(member.pidfd.get()))
                    return false;
                // The number may go to a new process, which a later look would pass over if it
                // stayed in m_tracked.
                m_tracked.erase(member.pid);
                return true;
            });
        }
        // Only running processes go in: an ended one starts nothing more, and once reaped its
        // number may belong to an unrelated process.
        std::set<pid_t> parents;
        for (const auto& leader : m_leaders) {
            if (!leader_ended(*leader))
                parents.insert(leader->pid);
        }
        for (const auto& member : m_members) {
            if (!pidfd_ended(member.pidfd.get()))
                parents.insert(member.pid);
        }
        auto processes = process_parents();
        // The list isn't in order of descent, so passes repeat until one adds nothing. With leader
        // 100, child 200 and grandchild 300 listed as 300, 200: the first pass adds 200, the
        // second 300, the third ends the loop.
        for (bool added = true; added;) {
            added = false;
            for (const auto& [pid, parent] : processes) {
                if (m_tracked.contains(pid) || is_leader(pid))
                    continue;
                const bool orphaned = m_adopt && parent == m_self && !m_own_children.contains(pid);
                if (!orphaned && !parents.contains(parent))
                    continue;
                // The pidfd is opened before the parent is read again. In the other order the
                // process could end and its number be reused between the check and the opening.
                UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
                // The number is ours only while the process it names still has that parent.
                if (!pidfd || parent_of(pid) != parent)
                    continue;
                // The 0 means that no signal has been sent to this member yet.
                m_members.push_back({pid, std::move(pidfd), 0});
                m_tracked.insert(pid);
                parents.insert(pid);
                added = true;
            }
        }
    }

    // Sends `signal` once to each leader's group and each member still running.
    void signal(int signal) {
        for (std::size_t i = 0; i < m_leaders.size(); ++i) {
            auto& leader = *m_leaders[i];
            std::lock_guard lock(leader.mutex);
            if (leader.reaped() || m_leader_signals[i] == signal)
                continue;
            // Callers repeat rounds with the same signal. Remembering the last one sent means a
            // leader gets SIGTERM once, while a change to SIGKILL still goes through.
            m_leader_signals[i] = signal;
            leader.signal_locked(signal);
        }
        for (auto& member : m_members) {
            if (member.signal == signal || pidfd_ended(member.pidfd.get()))
                continue;
            member.signal = signal;
            (void)::syscall(SYS_pidfd_send_signal, member.pidfd.get(), signal, nullptr, 0);
        }
    }

    // Exited processes that are still unreaped count as ended, so this can reach 0 before reap()
    // is called.
    std::size_t running() {
        std::size_t count = 0;
        for (const auto& leader : m_leaders)
            count += leader_ended(*leader) ? 0 : 1;
        for (const auto& member : m_members)
            count += pidfd_ended(member.pidfd.get()) ? 0 : 1;
        return count;
    }

    // The leaders, and the members orphaned to this process (only those are its children). A child spawned
    // by this process during the call counts as orphaned: it is ended and reaped here too.
    void reap() {
        // The status is kept in the leader's state, so a later wait on its Child still returns it.
        for (const auto& leader : m_leaders)
            (void)leader->reap();
        for (const auto& member : m_members) {
            // For a member that isn't a child of this process waitid fails, and the failure is
            // ignored: its own parent has to reap it.
            siginfo_t info{};
            (void)::waitid(kPidfdIdType, static_cast<id_t>(member.pidfd.get()), &info, WEXITED | WNOHANG);
        }
    }

  private:
    // One descendant. The pidfd stands for the process itself and is what signals go through;
    // `signal` is the last one sent, 0 for none.
    struct Member {
        pid_t pid;
        UniqueFd pidfd;
        int signal;
    };

    static bool leader_ended(detail::ChildState& leader) {
        std::lock_guard lock(leader.mutex);
        return leader.reaped() || pidfd_ended(leader.pidfd.get());
    }
    bool is_leader(pid_t pid) const {
        return std::any_of(m_leaders.begin(), m_leaders.end(),
                           [pid](const auto& leader) { return leader->pid == pid; });
    }

    pid_t m_self;
    std::vector<std::shared_ptr<detail::ChildState>> m_leaders;
    // Sized from m_leaders, so it has to be declared after it: members are initialised in
    // declaration order. Entry i belongs to leader i.
    std::vector<int> m_leader_signals = std::vector<int>(m_leaders.size(), 0);
    std::vector<Member> m_members;
    std::set<pid_t> m_tracked; // the members' numbers
    // The children this process had when the object was made; stays empty without adoption.
    std::set<pid_t> m_own_children;
    bool m_adopt;
    bool m_subreaper_set = false;
};

} // namespace

// Gives the nested type a body by deriving from ProcessTrees, which is local to this source file
// and can't be named outside it.
struct DescendantTracker::Trees : ProcessTrees {
    using ProcessTrees::ProcessTrees;
};

// Follows without adopting, so a tracker leaves the subreaper setting of the process alone. A
// handle without a child gives no trees: look and signal then do nothing and running returns 0.
DescendantTracker::DescendantTracker(const ChildHandle& leader)
    : m_trees(leader.m_state ? std::make_unique<Trees>(
                                   std::vector<std::shared_ptr<detail::ChildState>>{leader.m_state}, false)
                             : nullptr) {}

// Defined here because Trees is complete at this point, which deleting it requires.
DescendantTracker::~DescendantTracker() = default;

void DescendantTracker::look() {
    std::lock_guard lock(m_mutex);
    if (m_trees)
        m_trees->collect();
}

void DescendantTracker::signal(int signal) {
    std::lock_guard lock(m_mutex);
    if (m_trees)
        m_trees->signal(signal);
}

std::size_t DescendantTracker::running() {
    std::lock_guard lock(m_mutex);
    return m_trees ? m_trees->running() : 0;
}

// The state gets only a weak pointer. The tracker's trees hold the state, so a strong one would
// form a cycle that frees neither; the caller must keep the returned pointer for the looks before
// signals to go on.
std::shared_ptr<DescendantTracker> Child::follow_descendants() {
    auto tracker = std::make_shared<DescendantTracker>(handle());
    if (m_state) {
        std::lock_guard lock(m_state->mutex);
        m_state->descendants = tracker;
    }
    return tracker;
}

// Asks the trees to end with SIGTERM, then uses SIGKILL on what is left after the first time
// limit. It sleeps between rounds and so blocks the calling thread. Handles without a child are
// passed over.
Result<void> end_process_trees(const std::vector<ChildHandle>& children, TreeEndTimings timings) {
    std::vector<std::shared_ptr<detail::ChildState>> leaders;
    for (const auto& child : children) {
        if (child.m_state)
            leaders.push_back(child.m_state);
    }
    if (leaders.empty())
        return {};
    ProcessTrees trees(std::move(leaders), true);
    // Looks again before every round: a process may start another until it is signalled.
    auto phase = [&trees, &timings](int signal, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Collecting comes before signalling: once a parent has ended, its children have a new
            // parent and can't be found through it.
            trees.collect();
            trees.signal(signal);
            if (trees.running() == 0)
                return true;
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            // The last sleep is cut to the time left: with a poll of 50 ms and 20 ms to go it
            // sleeps 20 ms, and one more round follows.
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(timings.poll, deadline - now));
        }
    };
    if (!phase(SIGTERM, timings.after_terminate))
        (void)phase(SIGKILL, timings.after_kill);
    trees.reap();
    // Reaping doesn't change this count, which asks the pidfds; what is left here had not ended
    // when the SIGKILL phase ran out.
    if (std::size_t left = trees.running(); left > 0)
        return fail(std::to_string(left) + " processes did not end");
    return {};
}

// ---- spawning ----

namespace {

// Paths, arguments and environment entries reach the system as C strings, which would silently end
// at an embedded NUL.
bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Pipe ends numbered 3 or above, so that placing them on 0-2 in the child never overwrites one another.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(os_error(errno));
    // Owned from here on, so a failed fcntl below closes both ends.
    UniqueFd ends[2] = {UniqueFd(fds[0]), UniqueFd(fds[1])};
    for (auto& end : ends) {
        if (end.get() > 2)
            continue;
        // If descriptor 0 is closed in this process, pipe2 may return 0 for an end. It is copied
        // to the lowest free number from 3 up, and the reset closes the original.
        int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0)
            return fail(os_error(errno));
        end.reset(moved);
    }
    return std::pair{std::move(ends[0]), std::move(ends[1])};
}

// Owns the two posix_spawn objects for one spawn. Each is destroyed only if its init succeeded,
// and copying is barred because two copies would destroy the same contents.
class SpawnSetup {
  public:
    SpawnSetup() {
        m_actions_ok = ::posix_spawn_file_actions_init(&m_actions) == 0;
        m_attr_ok = ::posix_spawnattr_init(&m_attr) == 0;
    }
    ~SpawnSetup() {
        if (m_actions_ok)
            ::posix_spawn_file_actions_destroy(&m_actions);
        if (m_attr_ok)
            ::posix_spawnattr_destroy(&m_attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    bool ok() const { return m_actions_ok && m_attr_ok; }
    posix_spawn_file_actions_t* actions() { return &m_actions; }
    posix_spawnattr_t* attr() { return &m_attr; }

  private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attr;
    bool m_actions_ok = false;
    bool m_attr_ok = false;
};

// The posix_spawn family returns the error number itself instead of setting errno.
Result<void> check_spawn_call(int result) {
    if (result != 0)
        return fail(os_error(result));
    return {};
}

} // namespace

// Checks the input, records what the child has to do before its program runs, starts it and opens
// a pidfd for it. A failure before the start needs no cleanup code, since the pipe ends and spawn
// objects close themselves, and `child` has no state yet for its destructor to act on.
Result<Child> Child::spawn(const SpawnOptions& options) {
    if (options.program.empty())
        return fail("no program given");
    if (has_nul(options.program.native()) || (options.argv0 && has_nul(*options.argv0)) ||
        (options.cwd && has_nul(options.cwd->native()))) {
        return fail("a path or argument contains a NUL byte");
    }
    for (const auto& arg : options.args) {
        if (has_nul(arg))
            return fail("a path or argument contains a NUL byte");
    }
    if (options.environment) {
        for (const auto& entry : *options.environment) {
            if (has_nul(entry))
                return fail("an environment entry contains a NUL byte");
        }
    }

    SpawnSetup setup;
    if (!setup.ok())
        return fail(os_error(ENOMEM));

    Child child;
    // Child ends, closed in the parent once the child has started.
    std::array<UniqueFd, 3> child_ends;
    // A target whose mode is neither Pipe nor Null gets no file action, so the child shares this
    // process's descriptor.
    const std::array<Stdio, 3> modes = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
    for (int target = 0; target < 3; ++target) {
        auto index = static_cast<std::size_t>(target);
        if (modes[index] == Stdio::Pipe) {
            TRY(auto ends, make_pipe());
            auto& [read_end, write_end] = ends;
            if (target == 0) {
                child_ends[index] = std::move(read_end);
                child.m_stdin = std::move(write_end);
            } else {
                child_ends[index] = std::move(write_end);
                (target == 1 ? child.m_stdout : child.m_stderr) = std::move(read_end);
            }
            // The copy made by dup2 isn't close-on-exec, so it survives into the new program while
            // the original end closes.
            TRY_VOID(check_spawn_call(
                ::posix_spawn_file_actions_adddup2(setup.actions(), child_ends[index].get(), target)));
        } else if (modes[index] == Stdio::Null) {
            TRY_VOID(check_spawn_call(::posix_spawn_file_actions_addopen(
                setup.actions(), target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0)));
        }
    }
    if (options.cwd) {
        // This runs in the child, so the directory of this process doesn't change. A relative
        // program path is then looked up from the new directory.
        TRY_VOID(
            check_spawn_call(::posix_spawn_file_actions_addchdir_np(setup.actions(), options.cwd->c_str())));
    }
#if defined(__GLIBC_PREREQ) && __GLIBC_PREREQ(2, 34)
    // File actions run in the order they were added, so this must stay last: the pipe ends are
    // numbered 3 or above and have to be copied to 0-2 first.
    TRY_VOID(check_spawn_call(::posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3)));
#endif
    // Without closefrom, every descriptor this program opens is close-on-exec.

    sigset_t empty_mask;
    // A child would otherwise inherit the signals blocked in the calling thread and those ignored
    // by this process, such as SIGPIPE after ignore_sigpipe().
    sigemptyset(&empty_mask);
    sigset_t all_signals;
    sigfillset(&all_signals);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.group == ProcessGroup::New) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group whose id is the child's own pid; signalling -pid for own_group
        // relies on it.
        TRY_VOID(check_spawn_call(::posix_spawnattr_setpgroup(setup.attr(), 0)));
    }
    TRY_VOID(check_spawn_call(::posix_spawnattr_setsigmask(setup.attr(), &empty_mask)));
    TRY_VOID(check_spawn_call(::posix_spawnattr_setsigdefault(setup.attr(), &all_signals)));
    TRY_VOID(check_spawn_call(::posix_spawnattr_setflags(setup.attr(), flags)));

    std::string argv0 = options.argv0 ? *options.argv0 : options.program.string();
    std::vector<char*> argv;
    // Room for the arguments, argv[0] in front and the null pointer that ends the list.
    argv.reserve(options.args.size() + 2);
    argv.push_back(argv0.data());
    // argv needs writable char pointers, so they point into this copy, which must stay unchanged
    // until the spawn.
    std::vector<std::string> args = options.args;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment_copy;
    std::vector<char*> envp;
    // Without a given environment the child inherits this process's. A given one replaces it
    // entirely, so an empty list starts the child with no variables.
    char** environment = environ;
    if (options.environment) {
        environment_copy = *options.environment;
        envp.reserve(environment_copy.size() + 1);
        for (auto& entry : environment_copy)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        environment = envp.data();
    }

    pid_t pid = 0;
    // The program is used as a path; PATH isn't searched.
    int spawned =
        ::posix_spawn(&pid, options.program.c_str(), setup.actions(), setup.attr(), argv.data(), environment);
    if (spawned != 0)
        return fail(os_error(spawned));

    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        int error = errno;
        // Cannot watch it: end it at once. It is still unreaped, so its pid cannot have been reused.
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail("pidfd_open: " + os_error(error));
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC); // pidfd_open sets it already; kept explicit

    child.m_state = std::make_shared<detail::ChildState>();
    child.m_state->pid = pid;
    child.m_state->own_group = options.group == ProcessGroup::New;
    child.m_state->pidfd.reset(pidfd);
    // Returning closes child_ends. If a write end stayed open here, reading the child's output
    // would never reach its end.
    return child;
}

// ---- Child ----

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // Takes over the child held so far; its destructor, at the end of this block, kills that
        // child and hands it to the Reaper if it hasn't been reaped.
        Child old(std::move(*this));
        m_state = std::move(other.m_state);
        m_stdin = std::move(other.m_stdin);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
    }
    return *this;
}

// A child that was never reaped doesn't outlive its object: it is killed, together with its group
// when it leads one, and reaped in the background so that the destructor doesn't block.
Child::~Child() {
    if (!m_state)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->reaped())
            return;
        m_state->signal_locked(SIGKILL);
    }
    // Outside the scope above because adopt() locks the same mutex.
    detail::Reaper::instance().adopt(std::move(m_state));
}

pid_t Child::pid() const {
    return m_state ? m_state->pid : 0;
}

bool Child::leads_group() const {
    return m_state && m_state->own_group;
}

ChildHandle Child::handle() const {
    return ChildHandle(m_state);
}

// Blocks the calling thread. Each round tries to reap and then sleeps until the pidfd reports the
// exit; an interrupted poll just starts another round.
Result<ExitStatus> Child::wait() {
    if (!m_state)
        return fail("no child process");
    for (;;) {
        TRY(auto status, m_state->reap());
        if (status)
            return *status;
        pollfd entry{m_state->pidfd.get(), POLLIN, 0};
        if (::poll(&entry, 1, -1) < 0 && errno != EINTR)
            return fail(os_error(errno));
    }
}

Task<Result<ExitStatus>> Child::async_wait() {
    return wait_for_exit(/*keep_zombie=*/false);
}

Task<Result<ExitStatus>> Child::async_wait_for_exit() {
    return wait_for_exit(/*keep_zombie=*/true);
}

// Waits without blocking the thread. With keep_zombie the exited child is left unreaped, so its
// pid and group id stay reserved until a later wait or the destructor reaps it.
Task<Result<ExitStatus>> Child::wait_for_exit(bool keep_zombie) {
    if (!m_state)
        co_return fail("no child process");
    auto state = m_state; // the child object may move while this waits
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        UniqueFd watch;
        {
            std::lock_guard lock(state->mutex);
            CO_TRY(auto status, state->reap_locked(keep_zombie));
            if (status)
                co_return *status;
            // The stream descriptor below closes what it is given, so it gets a duplicate and the
            // state keeps its own pidfd. The lock ends with this scope, so signalling and other
            // waits can go on during the suspension.
            watch.reset(::fcntl(state->pidfd.get(), F_DUPFD_CLOEXEC, 3));
            if (!watch)
                co_return fail(os_error(errno));
        }
        asio::posix::stream_descriptor descriptor(executor, watch.release());
        co_await descriptor.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    }
}

// Gives nullopt while the child is still running and doesn't wait.
Result<std::optional<ExitStatus>> Child::try_wait() {
    if (!m_state)
        return fail("no child process");
    return m_state->reap();
}

Result<void> Child::signal(int signal) {
    // Going through a handle brings the look for descendants before the signal, which kill() does
    // without.
    return handle().signal(signal);
}

Result<void> Child::signal_group(int signal) {
    return handle().signal_group(signal);
}

// Sends SIGKILL to the child, and to its group when it leads one, and ignores failures. It doesn't
// reap: the exit still has to be collected by a wait or the destructor.
void Child::kill() {
    if (!m_state)
        return;
    std::lock_guard lock(m_state->mutex);
    m_state->signal_locked(SIGKILL);
}

void Child::detach() && {
    if (!m_state)
        return;
    // Moving the state out leaves m_state null, so the destructor won't kill the child. It runs
    // on, and the Reaper collects it when it exits.
    detail::Reaper::instance().adopt(std::move(m_state));
    // With this end of its pipes closed, the child reads end of file on its input, and writing to
    // its output fails.
    m_stdin.reset();
    m_stdout.reset();
    m_stderr.reset();
}

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

// Names a process by pid and start time, for example "812:90455". A later process that takes the
// same number has another start time, so the two texts differ.
Result<std::string> process_identity(pid_t pid) {
    UniqueFd stat(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!stat)
        return fail("process " + std::to_string(pid) + " is not running");
    char buffer[1024];
    const ssize_t size = ::read(stat.get(), buffer, sizeof buffer - 1);
    std::string_view line(buffer, size > 0 ? static_cast<std::size_t>(size) : 0);
    // The start time is the 20th field after the name, which the last ')' ends.
    const auto paren = line.rfind(')');
    if (paren != std::string_view::npos) {
        std::string_view rest = line.substr(paren + 1);
        // Counts from 0 at the state letter, so the start time is field 19. Each round removes
        // leading spaces, takes the text up to the next space and drops it.
        for (int field = 0; field < 20 && !rest.empty(); ++field) {
            // When only spaces are left the search gives npos, and the minimum turns that into
            // removing all that remains.
            rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(' ')));
            const std::string_view value = rest.substr(0, rest.find(' '));
            if (field == 19 && !value.empty())
                return std::to_string(pid) + ":" + std::string(value);
            rest.remove_prefix(value.size());
        }
    }
    return fail("process " + std::to_string(pid) + " has no start time");
}

void ignore_sigpipe() {
    // Writing to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
    // It applies to the whole process; spawn() gives children the default action back.
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

// ---- run_capture ----

namespace {

// Carries a capture error as an exception, because the parallel group in capture_body cancels the
// other reader only when one ends by throwing.
struct CaptureFailure {
    CaptureError error;
};

// Reads `stream` to its end, at most `cap` + 1 bytes; throws CaptureFailure past the cap or on a read error.
Task<std::string> read_capped(asio::posix::stream_descriptor& stream, std::size_t cap) {
    std::string bytes;
    for (;;) {
        // The one byte beyond the cap separates a full stream from one that is too large: with a
        // cap of 10, 10 bytes and then the end are returned, while an 11th byte throws. So room is
        // at least 1 here.
        std::size_t room = cap + 1 - bytes.size();
        std::size_t chunk = std::min<std::size_t>(room, 64 * 1024);
        std::size_t old_size = bytes.size();
        bytes.resize(old_size + chunk);
        auto [error, count] = co_await stream.async_read_some(asio::buffer(bytes.data() + old_size, chunk),
                                                              asio::as_tuple(asio::use_awaitable));
        bytes.resize(old_size + count);
        if (error == asio::error::eof)
            co_return bytes;
        // Cancellation isn't a read error, so it is thrown as it came and isn't reported as a
        // CaptureFailure.
        if (error == asio::error::operation_aborted)
            throw boost::system::system_error(error);
        if (error)
            throw CaptureFailure{{CaptureError::Kind::Read, files::system_error_text(error)}};
        if (bytes.size() > cap) {
            throw CaptureFailure{
                {CaptureError::Kind::TooLarge, "output is larger than " + std::to_string(cap) + " bytes"}};
        }
    }
}

// The failure to report from two readers' outcomes: a read error first (standard output's before standard
// error's), then an over-cap stream. nullopt when neither failed.
std::optional<CaptureError> reader_failure(const std::exception_ptr& out, const std::exception_ptr& err) {
    std::optional<CaptureError> found;
    for (const auto& outcome : {out, err}) {
        if (!outcome)
            continue;
        try {
            std::rethrow_exception(outcome);
        } catch (const CaptureFailure& failure) {
            if (failure.error.kind == CaptureError::Kind::Read)
                return failure.error;
            // An over-cap failure is only remembered, as the second outcome may still be a read
            // error: output over its cap plus a read error on standard error reports the read
            // error.
            if (!found)
                found = failure.error;
        } catch (...) {
            // The other reader, cancelled after this one failed.
        }
    }
    return found;
}

Task<CapturedOutput> capture_body(Child& child, asio::posix::stream_descriptor& out,
                                  asio::posix::stream_descriptor& err, const CaptureLimits& limits) {
    auto executor = co_await asio::this_coro::executor;
    // Both streams are read at once. Reading one to its end first could hang, with the child
    // blocked on writing to the other, full pipe. When one reader throws, the other is cancelled.
    auto [order, out_error, out_bytes, err_error, err_bytes] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, read_capped(out, limits.max_stdout), asio::deferred),
            asio::co_spawn(executor, read_capped(err, limits.max_stderr), asio::deferred))
            .async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
    (void)order;
    if (auto failure = reader_failure(out_error, err_error))
        throw CaptureFailure{*failure};
    // What remains is an exception other than a CaptureFailure, such as the cancellation sent when
    // the timer wins; it goes on to run_capture.
    if (out_error)
        std::rethrow_exception(out_error);
    if (err_error)
        std::rethrow_exception(err_error);
    // Reached only after both streams have ended. A process started by the child that keeps a pipe
    // open holds this up even when the child itself has exited.
    auto status = co_await child.async_wait();
    if (!status)
        throw CaptureFailure{{CaptureError::Kind::Wait, status.error()}};
    co_return CapturedOutput{*status, std::move(out_bytes), std::move(err_bytes)};
}

} // namespace

Task<std::expected<CapturedOutput, CaptureError>> run_capture(SpawnOptions options, CaptureLimits limits) {
    // Whatever the caller chose, both outputs become pipes, since the readers need them; the mode
    // for standard input is left alone.
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Pipe;
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, limits.time_limit); // counts from before the start
    auto spawned = Child::spawn(options);
    if (!spawned)
        co_return std::unexpected(CaptureError{CaptureError::Kind::Start, spawned.error()});
    Child child = std::move(*spawned); // killed and reaped in the background unless it finishes
    asio::posix::stream_descriptor out(executor, child.take_stdout().release());
    asio::posix::stream_descriptor err(executor, child.take_stderr().release());

    // Whichever finishes first cancels the other, and the group completes once both have ended. So
    // capture_body no longer uses child, out, err or limits when this function returns and
    // destroys them.
    auto [order, body_error, captured, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, capture_body(child, out, err, limits), asio::deferred),
            timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_error;
    // A finished capture counts even if the timer ran out at the same moment.
    if (!body_error)
        co_return std::move(captured);
    // Index 1 is the timer. If it finished first, the body's exception is normally just its
    // cancellation and says nothing about the cause.
    if (order[0] == 1)
        co_return std::unexpected(CaptureError{CaptureError::Kind::TimedOut, "timed out"});
    try {
        // Only a CaptureFailure becomes an error value; other exceptions, such as a cancellation
        // from outside, pass on to the caller.
        std::rethrow_exception(body_error);
    } catch (const CaptureFailure& failure) {
        co_return std::unexpected(failure.error);
    }
}

} // namespace core
