#pragma once

#include "platform/event_sink.h"
#include "platform/main_thread.h"
#include "platform/notifier.h"
#include "platform/window.h"

namespace platform {

// The application handle: what the subsystems may ask of the desktop. Outlives every task (the process ends
// through `exit`, never by unwinding).
class Application {
  public:
    virtual ~Application() = default;

    virtual MainThread& main_thread() = 0;
    virtual EventSink& events() = 0;
    virtual Notifier& notifier() = 0;
    // The window labelled "main"; nullptr while it does not exist.
    virtual Window* main_window() = 0;

    // Ends the process with `status` once the window state is stored; runs no other clean-up. On the main
    // thread it does not return; from another thread the request is posted to the main thread.
    virtual void exit(int status) = 0;
    // Quits: what the page holds and has not saved is written first, waited for a bounded time, then as
    // `exit`.
    virtual void quit(int status) { exit(status); }
};

} // namespace platform
