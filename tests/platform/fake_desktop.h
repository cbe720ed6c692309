/*
 * In-memory implementations of the desktop interfaces that record what the code under test asks
 * for instead of reaching a toolkit. FakeApplication owns one of each and hands them out through
 * the interface accessors, while a test reads the same objects through the public members. The
 * records are kept under a mutex in each object and read back as copies, so a test can inspect
 * them while other threads still add to them. Callbacks and queued work run with the mutex
 * released, so they may call back into the fakes.
 */
#pragma once

// Recording stand-ins for the desktop interfaces, for tests of any subsystem:
//     platform::testing::FakeApplication desktop;
//     app::AppContext context{runtime, desktop, ...};
//     ... desktop.events.emitted()  /  desktop.window.calls()  /  desktop.main.run_pending()

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/application.h"

namespace platform::testing {

// Queues posted work until the test runs it (`run_pending`), on the test's thread.
class FakeMainThread : public MainThread {
  public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(work));
    }
    bool is_current() const override { return std::this_thread::get_id() == m_owner; }
    // Runs queued work (including work posted while running) in order; returns how many ran.
    std::size_t run_pending() {
        std::size_t ran = 0;
        for (;;) {
            // Emptiness is checked afresh on each round, which is how work posted by running work
            // gets its turn. With two items queued, the first of which posts a third, the result
            // is 3; work that keeps reposting itself would keep this from returning.
            std::function<void()> work;
            {
                std::lock_guard lock(m_mutex);
                if (m_queue.empty())
                    return ran;
                work = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Runs outside the lock because the work may call post, which takes the same
            // non-recursive mutex and would deadlock.
            work();
            ++ran;
        }
    }

  private:
    // Taken at construction, so is_current is true just on the thread that built the fake,
    // whichever thread calls run_pending.
    std::thread::id m_owner = std::this_thread::get_id();
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
};

struct EmittedEvent {
    std::string name;
    core::json::OrderedJson payload;
    bool operator==(const EmittedEvent&) const = default;
};

class RecordingEventSink : public EventSink {
  public:
    void emit(std::string_view event, const core::json::OrderedJson& payload) override {
        std::lock_guard lock(m_mutex);
        // The name is copied into a string because the view may not outlive the call.
        m_events.push_back({std::string(event), payload});
    }
    std::vector<EmittedEvent> emitted() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<EmittedEvent> m_events;
};

// Records requests by name ("show", "hide", "unminimize", "set_focus"); focus and visibility are set by
// tests.
class FakeWindow : public Window {
  public:
    core::Result<void> show() override {
        return record("show", [this] { m_visible = true; });
    }
    core::Result<void> hide() override {
        return record("hide", [this] { m_visible = false; });
    }
    core::Result<void> unminimize() override {
        return record("unminimize", [] {});
    }
    // Records the request and leaves m_focused alone, so is_focused keeps answering what
    // set_focused last set.
    core::Result<void> set_focus() override {
        return record("set_focus", [] {});
    }
    core::Result<bool> is_focused() const override {
        std::lock_guard lock(m_mutex);
        // The failure replaces the answer, and the query is not added to calls() either way.
        if (fail_focus_query)
            return core::fail("focus query failed");
        return m_focused;
    }
    bool is_visible() const override {
        std::lock_guard lock(m_mutex);
        return m_visible;
    }
    void set_event_handler(EventHandler handler) override {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }

    // Test controls.
    void set_focused(bool focused) {
        std::lock_guard lock(m_mutex);
        m_focused = focused;
    }
    void set_visible(bool visible) {
        std::lock_guard lock(m_mutex);
        m_visible = visible;
    }
    // Delivers an event to the handler as the toolkit would; Continue when there is none.
    WindowEventResponse deliver(WindowEvent event) {
        // The handler is copied out and called unlocked, since one that calls hide() or
        // is_visible() would otherwise block on m_mutex.
        EventHandler handler;
        {
            std::lock_guard lock(m_mutex);
            handler = m_handler;
        }
        return handler ? handler(event) : WindowEventResponse::Continue;
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // The lock does not cover a test's write to these two flags, so set them before other threads
    // use the window.
    bool fail_requests = false;
    bool fail_focus_query = false;

  private:
    // Notes the name before looking at fail_requests, so a refused request still shows in calls()
    // while the state stays as it was. With the flag set, show() on a hidden window logs "show",
    // returns "show failed" and leaves is_visible() false. `apply` runs under the lock and must
    // not call a method that takes it.
    template <typename Apply> core::Result<void> record(const char* name, Apply apply) {
        std::lock_guard lock(m_mutex);
        m_calls.emplace_back(name);
        if (fail_requests)
            return core::fail(std::string(name) + " failed");
        apply();
        return {};
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    EventHandler m_handler;
    bool m_focused = false;
    bool m_visible = true;
};

struct Notification {
    std::string title;
    std::string body;
    bool operator==(const Notification&) const = default;
};

// Records each notification and settles it at once, shown, or refused with `refusal` when that is set.
class RecordingNotifier : public Notifier {
  public:
    bool permission_granted() const override { return true; }
    using Notifier::notify;
    void notify(std::string_view title, std::string_view body, Done done) override {
        core::Result<void> outcome;
        {
            std::lock_guard lock(m_mutex);
            m_sent.push_back({std::string(title), std::string(body)});
            // A refused notification has already been recorded by now, so sent() lists attempts,
            // not successes.
            if (refusal)
                outcome = core::fail(*refusal);
        }
        // Called on the notifying thread before notify returns, with the lock released so that the
        // callback may call sent() or notify again.
        if (done)
            done(std::move(outcome));
    }
    std::vector<Notification> sent() const {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }

    std::optional<std::string> refusal;

  private:
    mutable std::mutex m_mutex;
    std::vector<Notification> m_sent;
};

class FakeApplication : public Application {
  public:
    MainThread& main_thread() override { return main; }
    EventSink& events() override { return event_sink; }
    Notifier& notifier() override { return notifications; }
    Window* main_window() override { return has_window ? &window : nullptr; }
    // Keeps the status and returns, so code after the call still runs, and a second call
    // overwrites the first. Until a call is made, exit_status() is empty.
    void exit(int status) override {
        std::lock_guard lock(m_mutex);
        m_exit_status = status;
    }
    std::optional<int> exit_status() const {
        std::lock_guard lock(m_mutex);
        return m_exit_status;
    }

    FakeMainThread main;
    RecordingEventSink event_sink;
    RecordingNotifier notifications;
    FakeWindow window;
    // Clear it to make main_window() return null, for code that must cope without a window.
    bool has_window = true;

  private:
    mutable std::mutex m_mutex;
    std::optional<int> m_exit_status;
};

} // namespace platform::testing
