#pragma once

#include <functional>

#include "core/result.h"

namespace platform {

enum class WindowEvent { CloseRequested, FocusGained, FocusLost };

// What the window does after a handler has seen an event: `Prevent` keeps a close request from closing it.
enum class WindowEventResponse { Continue, Prevent };

// The main window. Every request may be made from any thread: off the main thread it is posted to the main
// thread and reported as done. `is_focused` is answered from state kept by the main thread.
class Window {
  public:
    virtual ~Window() = default;

    virtual core::Result<void> show() = 0;
    virtual core::Result<void> hide() = 0;
    virtual core::Result<void> unminimize() = 0;
    virtual core::Result<void> set_focus() = 0;
    virtual core::Result<bool> is_focused() const = 0;
    virtual bool is_visible() const = 0;

    // One handler, called on the main thread for every window event. Replaces the previous one.
    using EventHandler = std::function<WindowEventResponse(WindowEvent)>;
    virtual void set_event_handler(EventHandler handler) = 0;
};

} // namespace platform
