/*
 * Drives desktop::DesktopState through a fake application and recording doubles for the tray and
 * the keep-awake launcher. Task counts, window events and tray clicks go in; the tests then read
 * the snapshot, the recorded menu and title, and the launcher's counters. Tray updates are queued
 * for the main thread, so a test has to call app.main.run_pending() before it looks at the menu.
 * The transition table at the end checks when a keep-awake child is started, kept, replaced or
 * stopped.
 */
#include <gtest/gtest.h>

#include "app/desktop_state.h"
#include "platform/fake_desktop.h"

namespace {

using platform::KeepAwakeChild;
using platform::testing::FakeApplication;

// Records every start and stop; children end or fail their status query when the test says so.
struct LaunchRecord {
    // Counts successful starts, since a refused start returns before the increment.
    int starts = 0;
    int stops = 0;
    bool refuse_start = false;
    // Shared by the children of one launcher, so a test can change what a live child reports
    // without holding a pointer to it.
    KeepAwakeChild::State state = KeepAwakeChild::State::Running;
};

// Reads the shared record afresh on each poll. stop() just counts and leaves the state alone, so a
// test can tell a stopped child from one that exited.
class RecordingChild : public KeepAwakeChild {
  public:
    explicit RecordingChild(LaunchRecord& record) : m_record(record) {}
    State poll() override { return m_record.state; }
    void stop() override { ++m_record.stops; }

  private:
    LaunchRecord& m_record;
};

class RecordingLauncher : public platform::KeepAwakeLauncher {
  public:
    explicit RecordingLauncher(LaunchRecord& record) : m_record(record) {}
    core::Result<std::unique_ptr<KeepAwakeChild>> start() override {
        if (m_record.refuse_start)
            return core::fail("cannot start");
        ++m_record.starts;
        // Without this reset, a replacement for a dead child would at once read as exited too.
        m_record.state = KeepAwakeChild::State::Running;
        return std::make_unique<RecordingChild>(m_record);
    }

  private:
    LaunchRecord& m_record;
};

// Outlives the tray object that writes to it, so the tests can inspect the result without reaching
// into DesktopState.
struct TrayRecord {
    platform::TraySpec spec;
    platform::TrayMenu menu;
    // A placeholder that differs from the empty title, so a check for "" proves that set_title was
    // really called.
    std::string title = "(unset)";
    int updates = 0;
};

class RecordingTray : public platform::Tray {
  public:
    explicit RecordingTray(TrayRecord& record) : m_record(record) {}
    void set_menu(const platform::TrayMenu& menu) override {
        m_record.menu = menu;
        ++m_record.updates;
    }
    void set_title(std::string_view title) override { m_record.title = title; }

  private:
    TrayRecord& m_record;
};

// Members are destroyed in reverse order, so state goes first. It must stay last, because its
// destruction can still stop a child and write to launches, and it refers to app.
class Desktop : public ::testing::Test {
  protected:
    FakeApplication app;
    LaunchRecord launches;
    TrayRecord tray;
    desktop::DesktopState state{app, std::make_unique<RecordingLauncher>(launches)};

    // Passes a factory that captures the spec, including its on_item callback, which tests later
    // call to simulate clicks. Work queued before or during the build is run at the end, so tests
    // start with an up-to-date tray.
    void build_tray() {
        auto built = state.build_tray(
            [this](const platform::TraySpec& spec) -> core::Result<std::unique_ptr<platform::Tray>> {
                tray.spec = spec;
                // The starting menu arrives in the spec and not through set_menu, so it is copied
                // here to make the layout visible from the beginning.
                tray.menu = spec.menu;
                return std::make_unique<RecordingTray>(tray);
            });
        ASSERT_TRUE(built);
        app.main.run_pending();
    }
    // Position 2 is the status line and position 3 the keep-awake check item, as fixed by
    // TrayMenuLayout. Inserting a menu item earlier shifts both indexes.
    std::string status_item() const { return tray.menu.at(2).label; }
    bool check_item() const { return tray.menu.at(3).checked; }
};

struct LineCase {
    std::uint64_t running;
    std::uint64_t unseen;
    const char* line;
    const char* title;
};

class StatusLine : public ::testing::TestWithParam<LineCase> {};

// Running tasks take precedence over unseen results: counts of 1 and 1 give "Running 1 task" and
// the running title. The singular form is used for exactly one, and the largest 64-bit count must
// print in full without wrapping.
TEST_P(StatusLine, LineAndTitleFollowTheCounts) {
    EXPECT_EQ(desktop::status_line(GetParam().running, GetParam().unseen), GetParam().line);
    EXPECT_EQ(desktop::tray_title(GetParam().running, GetParam().unseen), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusLine,
    ::testing::Values(LineCase{0, 0, "No tasks running", ""}, LineCase{1, 0, "Running 1 task", "\u25CF"},
                      LineCase{2, 0, "Running 2 tasks", "\u25CF"}, LineCase{0, 1, "1 new result", "\u2022"},
                      LineCase{0, 3, "3 new results", "\u2022"}, LineCase{1, 1, "Running 1 task", "\u25CF"},
                      LineCase{0, 18446744073709551615ull, "18446744073709551615 new results", "\u2022"}));

TEST_F(Desktop, TrayMenuLayout) {
    build_tray();
    EXPECT_EQ(tray.spec.id, "brisal-tray");
    EXPECT_EQ(tray.spec.tooltip, "Brisal");
    using Kind = platform::TrayItem::Kind;
    // Checked before the contents so that a wrong length is reported by itself and ends the test.
    ASSERT_EQ(tray.menu.size(), 6u);
    // Gathers the compared fields into tuples so the whole layout is checked in one comparison.
    // The status line is the one disabled entry, as it is there to be read and not clicked.
    std::vector<std::tuple<Kind, std::string, std::string, bool>> items;
    for (const auto& item : tray.menu)
        items.emplace_back(item.kind, item.id, item.label, item.enabled);
    EXPECT_EQ(items, (std::vector<std::tuple<Kind, std::string, std::string, bool>>{
                         {Kind::Normal, "tray-open", "Open Brisal", true},
                         {Kind::Separator, "", "", true},
                         {Kind::Normal, "tray-status", "No tasks running", false},
                         {Kind::Check, "tray-keep-awake", "Keep Mac awake", true},
                         {Kind::Separator, "", "", true},
                         {Kind::Normal, "tray-quit", "Quit Brisal", true},
                     }));
    EXPECT_EQ(tray.title, "");
}

// The start made before the tray exists is still counted, so the first label already shows 1. Two
// more starts bring the count to 3 but leave a single queued refresh.
TEST_F(Desktop, CountsReachTheTrayOnTheMainThread) {
    state.task_started(); // before the tray exists: nothing to refresh
    app.main.run_pending();
    build_tray();
    EXPECT_EQ(status_item(), "Running 1 task");
    state.task_started();
    state.task_started();
    EXPECT_EQ(status_item(), "Running 1 task") << "tray work must wait for the main thread";
    EXPECT_EQ(app.main.run_pending(), 1u) << "refreshes are coalesced";
    EXPECT_EQ(status_item(), "Running 3 tasks");
    EXPECT_EQ(tray.title, "\u25CF");
}

// A result counts as seen only if the window is known to have focus. An unfocused window, a failed
// focus query and a missing window each add one unseen result, which gives the totals of 2 and
// then 3.
TEST_F(Desktop, FinishedTurnsCountAsUnseenUnlessTheWindowHasFocus) {
    build_tray();
    app.window.set_focused(true);
    state.task_started();
    state.task_finished();
    app.main.run_pending();
    EXPECT_EQ(state.snapshot().unseen, 0u);
    EXPECT_EQ(status_item(), "No tasks running");
    EXPECT_EQ(tray.title, "");

    app.window.set_focused(false);
    state.task_started();
    state.task_finished();
    // The error must lean towards unseen, so that a result is not lost from the tray when focus
    // cannot be determined.
    app.window.fail_focus_query = true;
    state.task_started();
    state.task_finished();
    app.main.run_pending();
    EXPECT_EQ(status_item(), "2 new results");
    EXPECT_EQ(tray.title, "\u2022");

    app.has_window = false;
    // The running count stays at 0 here; an unsigned decrement would otherwise wrap to a huge
    // number. The finish still adds an unseen result.
    state.task_finished(); // more finishes than starts
    EXPECT_EQ(state.snapshot().running, 0u);
    EXPECT_EQ(state.snapshot().unseen, 3u);
}

TEST_F(Desktop, WindowEvents) {
    build_tray();
    // Installs the handler that the deliveries below reach.
    state.configure_window();
    state.task_started();
    state.task_finished();
    using platform::WindowEvent;
    // Closing is turned into hiding: the response blocks the close and the window is hidden, so
    // the application keeps running from the tray.
    EXPECT_EQ(app.window.deliver(WindowEvent::CloseRequested), platform::WindowEventResponse::Prevent);
    EXPECT_FALSE(app.window.is_visible());
    EXPECT_EQ(app.window.deliver(WindowEvent::FocusLost), platform::WindowEventResponse::Continue);
    EXPECT_EQ(state.snapshot().unseen, 1u);
    EXPECT_EQ(app.window.deliver(WindowEvent::FocusGained), platform::WindowEventResponse::Continue);
    // Gaining focus clears the unseen count at once, while the tray label follows after the main
    // thread has run.
    EXPECT_EQ(state.snapshot().unseen, 0u);
    app.main.run_pending();
    EXPECT_EQ(status_item(), "No tasks running");
    EXPECT_EQ(app.window.calls(), std::vector<std::string>{"hide"});
}

TEST_F(Desktop, TrayItems) {
    build_tray();
    state.task_started();
    state.task_finished();
    // Makes the window requests fail, yet all three must still be attempted in order.
    app.window.fail_requests = true;
    tray.spec.on_item("tray-open");
    EXPECT_EQ(app.window.calls(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
    EXPECT_EQ(state.snapshot().unseen, 0u) << "failed window requests do not stop the reset";

    // The item acts as a toggle: the setting starts off, so one click turns it on and starts a
    // child.
    tray.spec.on_item("tray-keep-awake");
    app.main.run_pending();
    EXPECT_TRUE(check_item());
    EXPECT_EQ(launches.starts, 1);
    // An id the menu does not use must be ignored and, above all, must not end the application.
    tray.spec.on_item("other");
    EXPECT_FALSE(app.exit_status());

    // The stop count is read while the state object is still alive, so it is the quit action that
    // stops the child and not the destructor.
    tray.spec.on_item("tray-quit");
    EXPECT_EQ(app.exit_status(), 0);
    EXPECT_EQ(launches.stops, 1) << "quitting stops the keep-awake child";
    EXPECT_FALSE(state.snapshot().has_keep_awake_child);
}

// Both show_main and configure_window must cope with an absent window. The unseen count is still
// cleared and the fake window receives no calls.
TEST_F(Desktop, ShowMainWithoutAWindowStillClearsUnseen) {
    app.has_window = false;
    state.task_started();
    state.task_finished();
    state.show_main();
    state.configure_window();
    EXPECT_EQ(state.snapshot().unseen, 0u);
    EXPECT_TRUE(app.window.calls().empty());
}

// Keep-awake transitions: each step changes one input and states what the launcher saw afterwards.
enum class Act {
    KeepAwakeOn,
    KeepAwakeOff,
    ResidencyOn,
    ResidencyOff,
    ChildDies,
    StatusUnknown,
    RefuseStarts,
    AllowStarts
};

// starts and stops are running totals since the test began, not changes made by this step.
struct Step {
    Act act;
    int starts;
    int stops;
    bool has_child;
};

struct TransitionCase {
    const char* name;
    std::vector<Step> steps;
};

// Desktop already derives from testing::Test, so the parameter support comes from
// WithParamInterface. TestWithParam would add a second Test base.
class KeepAwake : public Desktop, public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(KeepAwake, Transitions) {
    build_tray();
    int index = 0;
    for (const auto& step : GetParam().steps) {
        switch (step.act) {
        case Act::KeepAwakeOn:
            state.set_keep_awake(true);
            break;
        case Act::KeepAwakeOff:
            state.set_keep_awake(false);
            break;
        case Act::ResidencyOn:
            state.set_automation_residency(true);
            break;
        case Act::ResidencyOff:
            state.set_automation_residency(false);
            break;
        // Nothing tells DesktopState about the death. It notices when a later setter polls the
        // child, which is why the table still expects has_child to be true straight after this
        // step.
        case Act::ChildDies:
            launches.state = KeepAwakeChild::State::Exited;
            break;
        case Act::StatusUnknown:
            launches.state = KeepAwakeChild::State::Unknown;
            break;
        case Act::RefuseStarts:
            launches.refuse_start = true;
            break;
        case Act::AllowStarts:
            launches.refuse_start = false;
            break;
        }
        app.main.run_pending();
        EXPECT_EQ(launches.starts, step.starts) << "step " << index;
        EXPECT_EQ(launches.stops, step.stops) << "step " << index;
        EXPECT_EQ(state.snapshot().has_keep_awake_child, step.has_child) << "step " << index;
        // The check mark follows the user's setting and not the child, so residency alone leaves
        // it unchecked and a failed start does not clear it.
        EXPECT_EQ(check_item(), state.snapshot().keep_awake) << "step " << index;
        ++index;
    }
}

// A child is wanted while either keep-awake or residency is on. Setters reconcile even when their
// value does not change: in failed_start_retried, ResidencyOff changes nothing but still triggers
// the pending start. An exited child is dropped without stop(), so stops stays 0, whereas one with
// unknown status is treated as alive, being neither replaced while wanted nor dropped without a
// stop.
INSTANTIATE_TEST_SUITE_P(Table, KeepAwake,
                         ::testing::Values(TransitionCase{"on_then_off",
                                                          {{Act::KeepAwakeOn, 1, 0, true},
                                                           {Act::KeepAwakeOn, 1, 0, true},
                                                           {Act::KeepAwakeOff, 1, 1, false}}},
                                           TransitionCase{"off_while_residency_keeps_child",
                                                          {{Act::KeepAwakeOn, 1, 0, true},
                                                           {Act::ResidencyOn, 1, 0, true},
                                                           {Act::KeepAwakeOff, 1, 0, true},
                                                           {Act::ResidencyOff, 1, 1, false}}},
                                           TransitionCase{"dead_child_replaced_while_wanted",
                                                          {{Act::ResidencyOn, 1, 0, true},
                                                           {Act::ChildDies, 1, 0, true},
                                                           {Act::ResidencyOn, 2, 0, true}}},
                                           TransitionCase{"dead_child_cleared_when_not_wanted",
                                                          {{Act::KeepAwakeOn, 1, 0, true},
                                                           {Act::ChildDies, 1, 0, true},
                                                           {Act::KeepAwakeOff, 1, 0, false}}},
                                           TransitionCase{"failed_start_retried",
                                                          {{Act::RefuseStarts, 0, 0, false},
                                                           {Act::KeepAwakeOn, 0, 0, false},
                                                           {Act::AllowStarts, 0, 0, false},
                                                           {Act::ResidencyOff, 1, 0, true}}},
                                           TransitionCase{"unknown_status",
                                                          {{Act::KeepAwakeOn, 1, 0, true},
                                                           {Act::StatusUnknown, 1, 0, true},
                                                           {Act::ResidencyOff, 1, 0, true},
                                                           {Act::KeepAwakeOff, 1, 1, false}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeepAwakeLifetime, DestroyingTheStateStopsTheChild) {
    FakeApplication app;
    LaunchRecord launches;
    {
        desktop::DesktopState state(app, std::make_unique<RecordingLauncher>(launches));
        state.set_automation_residency(true);
        // No main-thread work has been run, so the start happens inside the setter itself.
        EXPECT_EQ(launches.starts, 1);
    }
    EXPECT_EQ(launches.stops, 1);
}

TEST_F(Desktop, RunningTaskPairsStartAndFinish) {
    {
        desktop::RunningTask task(state);
        // The moved-from object must not report a finish as well. The unseen count of 1 below is
        // what proves it, since running stops at 0 and would hide a second finish.
        desktop::RunningTask moved(std::move(task));
        EXPECT_EQ(state.snapshot().running, 1u);
    }
    EXPECT_EQ(state.snapshot().running, 0u);
    EXPECT_EQ(state.snapshot().unseen, 1u);
}

// The factory's error comes back to the caller unchanged, and the state stays usable without a
// tray.
TEST_F(Desktop, FailedTrayIsReported) {
    auto built =
        state.build_tray([](const platform::TraySpec&) -> core::Result<std::unique_ptr<platform::Tray>> {
            return core::fail("no tray");
        });
    EXPECT_EQ(built.error(), "no tray");
    state.task_started();
    app.main.run_pending(); // nothing to refresh, nothing breaks
}

} // namespace
