#pragma once

// The desktop shell: the toolkit application with its one window and web view, behind a toolkit-free
// interface. Start-up creates it, gives it the hooks, builds it from the static context and runs it.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/application.h"
#include "platform/bridge.h"
#include "platform/menu_bar.h"
#include "platform/static_context.h"
#include "platform/tray.h"

namespace platform {

struct ShellOptions {
    std::vector<std::string> argv;                // the process's arguments, for a restart
    bool another_instance_runs = false;           // the application home is in use: hand over to it, or end
    bool automation = false;                      // WebDriver sessions may drive the view (test builds)
    std::vector<std::string> restart_environment; // "K=V" entries a restart adds to the environment
};

struct ShellHooks {
    AppCommandDispatch dispatch;               // the application's commands
    std::function<core::Result<void>()> setup; // once, on the main thread, when the event loop is ready
    std::function<void()> reopen;              // the application is launched again while running
    std::function<void()> page_started;        // once, on the main thread, after the page's first command
                                               // or the end of its first load, whichever comes first
    std::function<void()> page_loaded;         // on the main thread, when a document is loaded into the view,
                                               // before its first message
    std::function<void()> page_closed;         // on the main thread, when the page's process ended and the
                                               // page is not loaded again
    std::function<void()> before_exit;         // on the main thread, right before the process ends
};

class DesktopShell : public Application {
  public:
    // Creates the shell without touching the toolkit.
    static std::unique_ptr<DesktopShell> create(ShellOptions options);

    virtual void set_hooks(ShellHooks hooks) = 0;
    // Initialises the toolkit; fails when there is no display.
    virtual core::Result<void> build(StaticContext context) = 0;
    // Runs the event loop on the calling (main) thread; returns the exit status when the loop ends.
    virtual int run() = 0;

    // The toolkit's menu bar and tray, for the setup hook (main thread, after `build`).
    virtual MenuBarInstaller menu_bar_installer() = 0;
    virtual TrayFactory tray_factory() = 0;
};

} // namespace platform
