#pragma once

// The automation runs in flight: at most two at once, one per automation. Each run's chat-turn events are
// captured into its output; a run can be asked to stop and waited for until its last guard is released.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/channels.h"
#include "core/result.h"
#include "core/runtime.h"

namespace automations {

inline constexpr std::size_t kMaxRunsInFlight = 2;
inline constexpr std::size_t kCaptureAllowance = 128'000;
inline constexpr std::chrono::seconds kStopWait{10};

inline constexpr std::string_view kTwoRunning =
    "Two automations are already running. Try again when one finishes.";
inline constexpr std::string_view kAlreadyRunning = "automation is already running";
inline constexpr std::string_view kNotStopped = "The automation could not be stopped. Try again.";

struct AgentOutput {
    std::string text;
    std::optional<std::string> session_id;
    std::optional<std::string> error;
    bool ok = false;
};

struct SharedOutput {
    std::mutex mutex;
    AgentOutput value;

    // Takes what was captured, leaving an empty output.
    AgentOutput take() {
        std::lock_guard lock(mutex);
        return std::exchange(value, AgentOutput{});
    }
};

class InFlight;

// One claimed run; the entry leaves the registry when the last reference goes, then `finished` is set.
class RunGuard {
  public:
    RunGuard(std::shared_ptr<InFlight> registry, std::string id, std::shared_ptr<SharedOutput> output,
             std::shared_ptr<core::SetOnceFlag> stop, std::shared_ptr<core::SetOnceFlag> finished)
        : m_registry(std::move(registry)), m_id(std::move(id)), m_output(std::move(output)),
          m_stop(std::move(stop)), m_finished(std::move(finished)) {}
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
    ~RunGuard();

    const std::string& id() const { return m_id; }
    SharedOutput& output() { return *m_output; }
    core::SetOnceFlag& stop_signal() { return *m_stop; }

  private:
    std::shared_ptr<InFlight> m_registry;
    std::string m_id;
    std::shared_ptr<SharedOutput> m_output;
    std::shared_ptr<core::SetOnceFlag> m_stop;
    std::shared_ptr<core::SetOnceFlag> m_finished;
};

class InFlight : public std::enable_shared_from_this<InFlight> {
  public:
    static std::shared_ptr<InFlight> create(std::chrono::steady_clock::duration stop_wait = kStopWait) {
        return std::shared_ptr<InFlight>(new InFlight(stop_wait));
    }

    core::Result<std::shared_ptr<RunGuard>> claim(const std::string& id);
    // Binds the run's chat turn; its events are captured from now on.
    void set_turn_id(const std::string& id, std::string turn_id);
    bool contains(std::string_view id) const;
    bool has_active_runs() const;

    // Synchronous and short; an event of a turn that belongs to no run changes nothing.
    void capture_event(std::string_view turn_id, std::string_view kind,
                       const std::optional<std::string>& text, const std::optional<std::string>& session_id);

    // Asks the run to stop and waits for its entry to go; nothing in flight is a success.
    core::Task<core::Result<void>> stop(std::string id);
    core::Task<core::Result<void>> stop_all();

  private:
    friend class RunGuard;
    explicit InFlight(std::chrono::steady_clock::duration stop_wait) : m_stop_wait(stop_wait) {}

    struct ActiveRun {
        std::string turn_id;
        std::shared_ptr<SharedOutput> output;
        std::shared_ptr<core::SetOnceFlag> stop;
        std::shared_ptr<core::SetOnceFlag> finished;
    };

    void release(const std::string& id, const SharedOutput* output);

    std::chrono::steady_clock::duration m_stop_wait;
    mutable std::mutex m_mutex;
    std::map<std::string, ActiveRun, std::less<>> m_runs;
};

} // namespace automations
