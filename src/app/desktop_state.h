#pragma once

// Desktop-facing status: running and unseen task counts shown in the tray, the keep-awake child, the main
// window's close and focus behaviour.
//
// Wiring by the shell's setup hook (main thread, in this order):
//   desktop.configure_window(&main_window);            // window events below
//   TRY(desktop::install_menu(...));                   // menu.h
//   TRY(desktop.build_tray(platform::gtk::create_tray)); // platform/gtk/tray_gtk.h
//   desktop.show_main();
// Window events: close requested -> `if (desktop.handle_close_request()) prevent the close`;
// the window's active (focused) state changes -> `desktop.handle_focus_change(active)`.
// At quit: `desktop.stop_keep_awake()`.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "platform/keep_awake.h"
#include "platform/tray.h"

namespace desktop {

// The main window as this module uses it; every call on the main thread; failures are the window's own.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual void show() = 0;
    virtual void unminimize() = 0;
    virtual void focus() = 0;
    virtual void hide() = 0;
};

struct DesktopHooks {
    // Runs a closure on the main thread, in posting order. Empty: run it at once (tests).
    std::function<void(std::function<void()>)> post_to_main;
    // Ends the application with exit status 0.
    std::function<void()> quit;
};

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
    DesktopState(std::unique_ptr<platform::KeepAwakeLauncher> launcher, DesktopHooks hooks);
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
    void configure_window(MainWindow* window);
    void show_main();
    // Hides the main window; returns true: the close is to be prevented.
    bool handle_close_request();
    void handle_focus_change(bool focused);
    void handle_tray_item(std::string_view id);

    // Schedules a tray update on the main thread (coalesced); does nothing before build_tray.
    void refresh_tray();

private:
    void reconcile_keep_awake(Status& status);
    void update_tray_now();
    void post(std::function<void()> work);

    mutable std::mutex m_mutex;
    Status m_status;
    std::unique_ptr<platform::KeepAwakeLauncher> m_launcher;
    DesktopHooks m_hooks;
    std::atomic<bool> m_window_focused{false};
    std::atomic<bool> m_refresh_pending{false};
    // Main thread only.
    std::unique_ptr<platform::Tray> m_tray;
    MainWindow* m_window = nullptr;
};

// Counts one running agent turn for its lifetime: task_started now, task_finished when destroyed.
class RunningTask {
public:
    explicit RunningTask(DesktopState& state) : m_state(&state) { m_state->task_started(); }
    RunningTask(RunningTask&& other) noexcept : m_state(std::exchange(other.m_state, nullptr)) {}
    RunningTask& operator=(RunningTask&&) = delete;
    ~RunningTask() {
        if (m_state) m_state->task_finished();
    }

private:
    DesktopState* m_state;
};

} // namespace desktop
