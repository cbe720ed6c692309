/*
 * Keeps the computer awake by running systemd-inhibit as a child process for as long as it is
 * wanted. The launcher finds the program and spawns it; the returned object owns the child,
 * reports on it through poll and ends it through stop.
 */
#include "platform/keep_awake.h"

#include <chrono>
#include <thread>

#include "core/process.h"
#include "platform/search_path.h"

namespace platform {

namespace {

// How long stop() waits for the killed child before leaving it to the background reaper.
constexpr auto kStopWait = std::chrono::seconds(1);
constexpr auto kStopPoll = std::chrono::milliseconds(5);

class InhibitChild final : public KeepAwakeChild {
  public:
    explicit InhibitChild(core::Child child) : m_child(std::move(child)) {}

    State poll() override {
        auto status = m_child.try_wait();
        if (!status)
            return State::Unknown;
        // The result holds an optional: empty means the child is still running, a value is its
        // exit status.
        return status->has_value() ? State::Exited : State::Running;
    }

    void stop() override {
        m_child.kill();
        // The kill is sent once; the loop then only waits to reap the child, asking every 5 ms, so
        // the caller can be held up for about a second.
        const auto deadline = std::chrono::steady_clock::now() + kStopWait;
        while (std::chrono::steady_clock::now() < deadline) {
            auto status = m_child.try_wait();
            if (!status || status->has_value())
                return;
            std::this_thread::sleep_for(kStopPoll);
        }
        // Still not gone: destroying the child hands it to the background reaper.
    }

  private:
    core::Child m_child;
};

class InhibitLauncher final : public KeepAwakeLauncher {
  public:
    core::Result<std::unique_ptr<KeepAwakeChild>> start() override {
        auto program = find_in_search_path("systemd-inhibit");
        if (!program)
            return core::fail("systemd-inhibit was not found");
        // The new group lets stop reach the sleep that systemd-inhibit starts as well, without
        // touching the application's own group.
        TRY(core::Child child, core::Child::spawn({
                                   .program = *program,
                                   .args = {"--what=idle:sleep", "--mode=block", "--who=Brisal",
                                            "--why=Brisal keeps the computer awake", "sleep", "infinity"},
                                   .stdin_mode = core::Stdio::Inherit,
                                   .stdout_mode = core::Stdio::Inherit,
                                   .stderr_mode = core::Stdio::Inherit,
                                   .group = core::ProcessGroup::New,
                               }));
        return std::make_unique<InhibitChild>(std::move(child));
    }
};

} // namespace

std::unique_ptr<KeepAwakeLauncher> make_inhibit_launcher() {
    return std::make_unique<InhibitLauncher>();
}

} // namespace platform
