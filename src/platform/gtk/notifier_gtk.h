#pragma once

#include <deque>
#include <string>

#include <gio/gio.h>

#include "platform/main_thread.h"
#include "platform/notifier.h"

namespace platform::gtk {

// Freedesktop notifications, spoken directly on the session bus with asynchronous calls only: a notification
// server that answers late, or never, delays nothing but its own notifications. The server's capabilities are
// read once, before the first notification, and kept. Permission is always granted.
class DesktopNotifier final : public Notifier {
  public:
    explicit DesktopNotifier(MainThread& main_thread);
    ~DesktopNotifier() override;
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    bool permission_granted() const override { return true; }
    using Notifier::notify;
    void notify(std::string_view title, std::string_view body, Done done) override;

  private:
    struct Request {
        std::string title;
        std::string body;
        Done done;
    };
    enum class Capabilities { Unknown, Asking, Known };

    // Main thread from here on.
    void enqueue(Request request);
    void ask_capabilities();
    void capabilities_read(GVariant* reply, const GError* error);
    void fail_waiting(const std::string& text);
    void send(Request request);

    MainThread& m_main_thread;
    GCancellable* m_cancellable;
    GDBusConnection* m_bus = nullptr;
    Capabilities m_capabilities = Capabilities::Unknown;
    bool m_body_markup = false;
    std::deque<Request> m_waiting; // for the capabilities
};

} // namespace platform::gtk
