/*
 * Keeps the counts and keep-awake flags behind one mutex and mirrors them in the tray. Worker
 * threads change the state under the lock, release it, then ask for a refresh, which is posted to
 * the main thread and reads a fresh snapshot there. The keep-awake child is derived from two
 * flags: each change of a flag reconciles the child before the lock is released. Window and tray
 * events feed back into the same methods.
 */
#include "app/desktop_state.h"

#include <string>

namespace desktop {

namespace {

// Just 1 takes the singular: 1 gives "1 task", while 0 and 2 give "0 tasks" and "2 tasks".
std::string counted(std::uint64_t n, std::string_view noun) {
    return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

} // namespace

// Running tasks hide unseen results: with 2 running and 3 unseen the text is "Running 2 tasks",
// and the 3 show up once nothing runs.
std::string status_line(std::uint64_t running, std::uint64_t unseen) {
    if (running > 0)
        return "Running " + counted(running, "task");
    if (unseen > 0)
        return counted(unseen, "new result");
    return "No tasks running";
}

std::string tray_title(std::uint64_t running, std::uint64_t unseen) {
    if (running > 0)
        return "\u25CF";
    if (unseen > 0)
        return "\u2022";
    return "";
}

// The ids are matched as text in handle_tray_item, so both places must change together. The status
// row is disabled because it just displays text.
platform::TrayMenu tray_menu(std::uint64_t running, std::uint64_t unseen, bool keep_awake) {
    using Kind = platform::TrayItem::Kind;
    return {
        {.kind = Kind::Normal, .id = "tray-open", .label = "Open Brisal"},
        {.kind = Kind::Separator},
        {.kind = Kind::Normal, .id = "tray-status", .label = status_line(running, unseen), .enabled = false},
        {.kind = Kind::Check, .id = "tray-keep-awake", .label = "Keep Mac awake", .checked = keep_awake},
        {.kind = Kind::Separator},
        {.kind = Kind::Normal, .id = "tray-quit", .label = "Quit Brisal"},
    };
}

DesktopState::DesktopState(platform::Application& app, std::unique_ptr<platform::KeepAwakeLauncher> launcher)
    : m_app(app), m_launcher(std::move(launcher)) {}

DesktopState::~DesktopState() {
    stop_keep_awake();
}

void DesktopState::task_started() {
    {
        std::lock_guard lock(m_mutex);
        ++m_status.running;
    }
    refresh_tray();
}

void DesktopState::task_finished() {
    // Asked before the mutex is taken; a failed query counts as no focus.
    bool focused = false;
    if (auto* window = m_app.main_window()) {
        auto answer = window->is_focused();
        focused = answer && *answer;
    }
    {
        std::lock_guard lock(m_mutex);
        // The count is unsigned, so decrementing at 0 would wrap to a huge number and leave the
        // tray showing running tasks.
        if (m_status.running > 0)
            --m_status.running;
        // With 1 running, 0 unseen and no focus, the result is 0 running and 1 unseen, shown as "1
        // new result".
        if (!focused)
            ++m_status.unseen;
    }
    refresh_tray();
}

void DesktopState::clear_unseen() {
    {
        std::lock_guard lock(m_mutex);
        m_status.unseen = 0;
    }
    refresh_tray();
}

void DesktopState::set_keep_awake(bool value) {
    {
        std::lock_guard lock(m_mutex);
        m_status.keep_awake = value;
        // Done under the same lock as the flag, so no other thread can see the new flag with a
        // child that has not been reconciled.
        reconcile_keep_awake(m_status);
    }
    refresh_tray();
}

void DesktopState::set_automation_residency(bool value) {
    {
        std::lock_guard lock(m_mutex);
        // A second, independent reason to stay awake. The tray's check mark follows keep_awake
        // alone, so it may be unchecked while a child runs.
        m_status.automation_residency = value;
        reconcile_keep_awake(m_status);
    }
    refresh_tray();
}

void DesktopState::stop_keep_awake() {
    // Declared outside the locked block so that the handle is destroyed after the mutex is
    // released. The flags stay as they are, so a later reconciliation may start a new child; a
    // repeated call finds none and does nothing.
    std::unique_ptr<platform::KeepAwakeChild> child;
    {
        std::lock_guard lock(m_mutex);
        child = std::move(m_status.keep_awake_child);
        if (child)
            child->stop();
    }
}

DesktopState::Snapshot DesktopState::snapshot() const {
    std::lock_guard lock(m_mutex);
    // The child is reported as a bool because its ownership stays with m_status.
    return {m_status.running, m_status.unseen, m_status.keep_awake, m_status.automation_residency,
            m_status.keep_awake_child != nullptr};
}

// Called with the mutex held: the child is started, killed and reaped under it.
void DesktopState::reconcile_keep_awake(Status& status) {
    // Either flag is enough: switching keep_awake off while automation_residency is on leaves the
    // child running.
    const bool wanted = status.keep_awake || status.automation_residency;
    if (status.keep_awake_child) {
        auto state = status.keep_awake_child->poll();
        // A child that ended by itself is dropped, and control falls through to the start below,
        // which replaces it if one is still wanted.
        if (state == platform::KeepAwakeChild::State::Exited) {
            status.keep_awake_child.reset();
        } else if (wanted) {
            return;
        } else {
            auto child = std::move(status.keep_awake_child);
            child->stop();
            return;
        }
    }
    if (!wanted || !m_launcher)
        return;
    // A failed start leaves no child; the next reconciliation tries again.
    if (auto child = m_launcher->start())
        status.keep_awake_child = std::move(*child);
}

core::Result<void> DesktopState::build_tray(const platform::TrayFactory& factory) {
    Snapshot now = snapshot();
    platform::TraySpec spec{
        .id = std::string(kTrayId),
        .tooltip = std::string(kTrayTooltip),
        .menu = tray_menu(now.running, now.unseen, now.keep_awake),
        .on_item = [this](std::string_view id) { handle_tray_item(id); },
    };
    TRY(auto tray, factory(spec));
    m_tray = std::move(tray);
    // The spec carries no title, so this sets it, and it also picks up counts that changed after
    // the snapshot above.
    update_tray();
    return {};
}

void DesktopState::configure_window() {
    auto* window = m_app.main_window();
    if (!window)
        return;
    window->set_event_handler([this, window](platform::WindowEvent event) {
        switch (event) {
        case platform::WindowEvent::CloseRequested:
            (void)window->hide();
            // Prevent keeps the window from being closed, so show_main can bring the same one back
            // later.
            return platform::WindowEventResponse::Prevent;
        case platform::WindowEvent::FocusGained:
            clear_unseen();
            break;
        case platform::WindowEvent::FocusLost:
            break;
        }
        return platform::WindowEventResponse::Continue;
    });
}

void DesktopState::show_main() {
    if (auto* window = m_app.main_window()) {
        (void)window->show();
        (void)window->unminimize();
        (void)window->set_focus();
    }
    clear_unseen();
}

void DesktopState::handle_tray_item(std::string_view id) {
    if (id == "tray-open") {
        show_main();
    } else if (id == "tray-quit") {
        // The child is stopped before quitting is requested, so it does not depend on this
        // object's destructor running.
        stop_keep_awake();
        m_app.quit(0);
    } else if (id == "tray-keep-awake") {
        bool current = snapshot().keep_awake;
        set_keep_awake(!current);
    }
}

void DesktopState::refresh_tray() {
    // The first caller sets the flag and posts; callers that find it set return, so three quick
    // changes cause one update.
    if (m_refresh_pending.exchange(true))
        return;
    m_app.main_thread().post([this] {
        // Cleared before the state is read: a change arriving during the update then posts another
        // one. Clearing it afterwards could lose that change.
        m_refresh_pending.store(false);
        update_tray();
    });
}

void DesktopState::update_tray() {
    if (!m_tray)
        return;
    Snapshot now = snapshot();
    m_tray->set_menu(tray_menu(now.running, now.unseen, now.keep_awake));
    m_tray->set_title(tray_title(now.running, now.unseen));
}

} // namespace desktop
