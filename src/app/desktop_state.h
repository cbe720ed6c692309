#pragma once

// Desktop-facing status: running and unseen task counts shown in the tray, the keep-awake child, the main
// window's close and focus behaviour.
//
// Wiring by the shell's setup hook, on the main thread, in this order:
//   desktop_state.configure_window();                       // close hides, focus clears unseen results
//   TRY(desktop::install_menu(...));                        // app/menu.h
//   TRY(desktop_state.build_tray(platform::gtk::create_tray)); // platform/gtk/tray_gtk.h
//   desktop_state.show_main();
// At quit (any path): `desktop_state.stop_keep_awake()`; the tray's quit item does this itself.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "platform/application.h"
#include "platform/keep_awake.h"
#include "platform/tray.h"

namespace desktop {

struct Status {
    std::unique_ptr<platform::KeepAwakeChild> keep_awake_child;
    std::uint64_t running = 0;
    std::uint64_t unseen = 0;
    bool keep_awake = false;
    bool automation_residency = false;
};

// "Running 2 tasks", "1 new result", "No tasks running".
std::string status_line(std::uint64_t running, std::uint64_t unseen);
// "●" while running, "•" with unseen results, otherwise "".
std::string tray_title(std::uint64_t running, std::uint64_t unseen);
platform::TrayMenu tray_menu(std::uint64_t running, std::uint64_t unseen, bool keep_awake);

inline constexpr std::string_view kTrayId = "brisal-tray";
inline constexpr std::string_view kTrayTooltip = "Brisal";

class DesktopState {
  public:
    DesktopState(platform::Application& app, std::unique_ptr<platform::KeepAwakeLauncher> launcher);
    ~DesktopState(); // stops the keep-awake child
    DesktopState(const DesktopState&) = delete;
    DesktopState& operator=(const DesktopState&) = delete;

    // Any thread.
    void task_started();
    void task_finished();
    void clear_unseen();
    void set_keep_awake(bool value);
    void set_automation_residency(bool value);
    void stop_keep_awake();

    struct Snapshot {
        std::uint64_t running;
        std::uint64_t unseen;
        bool keep_awake;
        bool automation_residency;
        bool has_keep_awake_child;
    };
    Snapshot snapshot() const;

    // Main thread.
    core::Result<void> build_tray(const platform::TrayFactory& factory);
    // Installs the main window's event handler: a close request hides the window, gaining focus clears the
    // unseen results. Nothing when there is no main window.
    void configure_window();
    // Shows, unminimizes and focuses the main window, then clears the unseen results.
    void show_main();
    void handle_tray_item(std::string_view id);

    // Schedules a tray update on the main thread (coalesced); nothing before build_tray.
    void refresh_tray();

  private:
    void reconcile_keep_awake(Status& status);
    void update_tray();

    platform::Application& m_app;
    std::unique_ptr<platform::KeepAwakeLauncher> m_launcher;
    mutable std::mutex m_mutex;
    Status m_status;
    std::atomic<bool> m_refresh_pending{false};
    std::unique_ptr<platform::Tray> m_tray; // main thread only
};

// Counts one running agent turn for its lifetime: task_started now, task_finished when destroyed.
class RunningTask {
  public:
    explicit RunningTask(DesktopState& state) : m_state(&state) { m_state->task_started(); }
    RunningTask(RunningTask&& other) noexcept : m_state(std::exchange(other.m_state, nullptr)) {}
    RunningTask& operator=(RunningTask&&) = delete;
    ~RunningTask() {
        if (m_state)
            m_state->task_finished();
    }

  private:
    DesktopState* m_state;
};

} // namespace desktop
