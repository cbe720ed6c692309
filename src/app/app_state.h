#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/async_mutex.h"
#include "core/process.h"
#include "core/runtime.h"
#include "platform/application.h"

namespace account {
struct SigninState;
struct BrisalSdkState;
} // namespace account

namespace desktop {
class DesktopState;
} // namespace desktop

namespace agents {
class ChatExecution;
} // namespace agents

namespace automations {
class Automations;
} // namespace automations

namespace app {

// The running Claude turns: turn id -> the turn's child, which leads its own process group. Signals go
// through the handle, never by a bare process id, so a child reaped before its entry is removed is never
// mistaken for a process that reused its number.
struct ProcessState {
    core::AsyncMutex lock; // guards `turns` and `stopping`
    std::map<std::string, core::ChildHandle> turns;
    // Listed turns that were asked to stop: their end counts as stopped however the agent exits.
    std::set<std::string> stopping;
};

// The application handle given to command bodies, the setup hook and long-lived tasks. Created once at
// start-up, before the event loop, and alive until the process ends.
struct AppContext {
    core::Runtime& runtime;
    platform::Application& desktop; // windows, events to the page, main-thread queue, notifications, exit
    std::shared_ptr<ProcessState> processes;
    std::shared_ptr<account::SigninState> signin;
    std::shared_ptr<desktop::DesktopState> desktop_state;
    std::shared_ptr<account::BrisalSdkState> sdk;
    std::shared_ptr<agents::ChatExecution> chats; // chat turns, busy keys, the session gate
    std::shared_ptr<automations::Automations> automations;
    // The environment entry the opener gives what it starts, so that the user's programs outlive the
    // application (platform/guard.h).
    std::string opener_mark;
};

} // namespace app
