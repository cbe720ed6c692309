#pragma once

// Child processes: posix_spawn with a clean signal state and no inherited descriptors beyond 0-2, exit
// waits through a pidfd, signals only through the child's own object, kill on drop with background reaping.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/runtime.h"
#include "core/unique_fd.h"

namespace core {

enum class Stdio { Inherit, Pipe, Null };
enum class ProcessGroup { Inherit, New };

struct SpawnOptions {
    std::filesystem::path program;    // executed as given (no search path); an absolute path is expected
    std::vector<std::string> args;    // argv[1..]
    std::optional<std::string> argv0; // default: `program`
    std::optional<std::filesystem::path> cwd;            // default: inherited
    std::optional<std::vector<std::string>> environment; // the exact "K=V" list; nullopt inherits ours
    Stdio stdin_mode = Stdio::Null;
    Stdio stdout_mode = Stdio::Inherit;
    Stdio stderr_mode = Stdio::Inherit;
    ProcessGroup group = ProcessGroup::Inherit; // New: the child leads a group whose id is its pid
};

// How a child ended. `raw` is the wait status in the form of waitpid(2) (read with the W* macros).
struct ExitStatus {
    int raw = 0;

    static ExitStatus exited_with(int code);
    static ExitStatus killed_by(int signal, bool core_dumped = false);

    bool exited() const;
    std::optional<int> code() const;   // the exit code when it exited normally
    std::optional<int> signal() const; // the signal that ended it
    bool core_dumped() const;
    bool success() const; // exited normally with code 0

    // "exit status: N", or "signal: N (SIGNAME)" with " (core dumped)" when a core was dumped.
    std::string describe() const;

    bool operator==(const ExitStatus&) const = default;
};

namespace detail {
struct ChildState;
// kill(2) with the checks every signal goes through: pids <= 1 are refused, `group` signals -pid.
Result<void> checked_kill(pid_t pid, int signal, bool group);
} // namespace detail

class ChildHandle;

// How long end_process_trees gives the processes after the terminate signal and after the kill, and how often
// it looks.
struct TreeEndTimings {
    std::chrono::milliseconds after_terminate{1000};
    std::chrono::milliseconds after_kill{1000};
    std::chrono::milliseconds poll{20};
};

// Ends each child's process group and every process descended from it, in its group or not (a helper in a
// session of its own among them): SIGTERM, up to `after_terminate` for all to exit, then SIGKILL to what
// remains and up to `after_kill` more; then reaps the children and the orphans it adopted. Blocks for at most
// the two times together. Descendants are found through /proc before each signal; one orphaned meanwhile is
// still caught, as this process is the subreaper during the call. A child this process spawns during the call
// counts as an orphan and is ended too: the call is meant for the application's end. Fails with the number
// of processes still running at the end.
Result<void> end_process_trees(const std::vector<ChildHandle>& children, TreeEndTimings timings = {});

// Follows what a child started, in its process group or not (a process in a session of its own among them),
// so that it can be ended with the child even after the child has gone and its descendants were handed to
// another parent. Each process found is held by a pidfd, so a signal never reaches a reused number. Looks
// happen when asked, and before each signal sent through a handle of a child that follows its descendants
// (Child::follow_descendants): a process started and orphaned between two looks is not found. Thread-safe.
class DescendantTracker {
  public:
    explicit DescendantTracker(const ChildHandle& leader);
    ~DescendantTracker();
    DescendantTracker(const DescendantTracker&) = delete;
    DescendantTracker& operator=(const DescendantTracker&) = delete;

    // Adds the processes started by the running leader or a running tracked process since the last look.
    void look();
    // Sends `signal` to the leader (its group when it leads one) and to each tracked process still running,
    // once per signal.
    void signal(int signal);
    // The leader, unless it has exited, and the tracked processes still running.
    std::size_t running();

  private:
    struct Trees;
    std::mutex m_mutex;
    std::unique_ptr<Trees> m_trees;
};

// A copyable, thread-safe handle for signalling a child from elsewhere (e.g. a stop request while the
// owner waits). Once the child has been reaped, every signal is a successful no-op.
class ChildHandle {
  public:
    ChildHandle() = default;
    pid_t pid() const;       // 0 for an empty handle
    bool has_exited() const; // reaped
    Result<void> signal(int signal) const;
    // Refused unless the child leads its own group.
    Result<void> signal_group(int signal) const;

  private:
    friend class Child;
    friend Result<void> end_process_trees(const std::vector<ChildHandle>&, TreeEndTimings);
    friend class DescendantTracker;
    explicit ChildHandle(std::shared_ptr<detail::ChildState> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::ChildState> m_state;
};

// A started child. Destroying it before it has been reaped kills it with SIGKILL (its whole group when it
// leads one) and hands it to the background reaper; nothing blocks.
class Child {
  public:
    static Result<Child> spawn(const SpawnOptions& options);

    Child() = default;
    Child(Child&&) noexcept = default;
    Child& operator=(Child&& other) noexcept;
    ~Child();

    pid_t pid() const; // 0 for an empty child
    bool leads_group() const;
    ChildHandle handle() const;
    // A tracker of what the child starts, also looked through before each signal sent through a handle, for
    // as long as the returned object lives.
    std::shared_ptr<DescendantTracker> follow_descendants();

    // The parent's ends of piped streams (invalid when the stream was not piped or was already taken).
    UniqueFd take_stdin() { return std::move(m_stdin); }
    UniqueFd take_stdout() { return std::move(m_stdout); }
    UniqueFd take_stderr() { return std::move(m_stderr); }

    // Blocks until the child exits and reaps it; later calls give the same status.
    Result<ExitStatus> wait();
    // Waits on the calling task's executor (cancellable) and reaps the child.
    Task<Result<ExitStatus>> async_wait();
    // Waits like async_wait but leaves the exited child unreaped: until a later wait reaps it, its pid and
    // group id stay reserved, so the rest of its group can still be signalled through the handle.
    Task<Result<ExitStatus>> async_wait_for_exit();
    // The status when the child has exited (it is then reaped); nullopt while it runs.
    Result<std::optional<ExitStatus>> try_wait();

    Result<void> signal(int signal);
    Result<void> signal_group(int signal);
    // SIGKILL to its group when it leads one, else to the child; a no-op once reaped.
    void kill();
    // Hands the child to the background reaper without signalling it (for children nobody waits for).
    void detach() &&;

  private:
    Task<Result<ExitStatus>> wait_for_exit(bool keep_zombie);

    std::shared_ptr<detail::ChildState> m_state;
    UniqueFd m_stdin;
    UniqueFd m_stdout;
    UniqueFd m_stderr;
};

// The environment of this process as a "K=V" list.
std::vector<std::string> current_environment();

// "<pid>:<start time>", the start time as field 22 of /proc/<pid>/stat gives it: names one process, never
// another that later gets the same number.
Result<std::string> process_identity(pid_t pid);

// Sets SIGPIPE to SIG_IGN, so that a write to a closed pipe fails with EPIPE instead of ending the process.
void ignore_sigpipe();

// run_capture: one bounded run of a program with both output streams collected.
struct CaptureLimits {
    std::chrono::steady_clock::duration time_limit; // from the start of the process to its exit status
    std::size_t max_stdout;
    std::size_t max_stderr;
};

struct CapturedOutput {
    ExitStatus status;
    std::string standard_output;
    std::string standard_error;
};

struct CaptureError {
    enum class Kind {
        Start,    // could not start; `text` is the system's error text
        Read,     // an output stream could not be read (standard output's error when both failed)
        Wait,     // the exit status could not be collected
        TooLarge, // an output passed its cap
        TimedOut, // no exit status within the time limit
    };
    Kind kind;
    std::string text;
};

// Runs `options` with standard output and standard error piped (the options' modes for them are ignored),
// reading both at once, each up to its cap plus one byte. A stream over its cap or a read failure ends the
// run at once; so does the time limit. A run that does not finish is killed (its group when it leads one) and
// reaped in the background. A non-zero exit status is a result, not an error.
Task<std::expected<CapturedOutput, CaptureError>> run_capture(SpawnOptions options, CaptureLimits limits);

} // namespace core
