#pragma once

#include "app/app_state.h"
#include "core/result.h"
#include "platform/desktop_shell.h"
#include "platform/guard.h"

namespace app {

// The application's entry, under the guard `guarded` names: rebuilds the search path, prepares the agents'
// environment, creates the shared state, builds the static context on its own thread and runs the event loop.
// Returns only through the process's end.
int run(int argc, char** argv, platform::guard::Guarded guarded);

// The setup hook, on the main thread once the event loop is ready: the scheduler, the window handling and the
// menu bar (its failure ends the start), then the window is shown.
core::Result<void> setup(AppContext& context, platform::DesktopShell& shell);

// The page-started hook: the tray, which the first screen does not wait for; a failure ends the program.
void build_tray(AppContext& context, platform::DesktopShell& shell);

// A second launch while running: show, unminimize and focus the main window; the unseen count stays.
void reopen(AppContext& context);

} // namespace app
