#pragma once

// The ChatGPT side of chat turns as the runner, the stops and the account change see it. The defaults stand
// for an application without the Codex client: no ChatGPT turn is ever registered, and a "codex" turn is
// refused. The Codex client derives from this class and overrides every member.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_events.h"
#include "core/process.h"
#include "core/result.h"
#include "core/runtime.h"

namespace agents {

struct StartAgentTurnInput;
class SessionGate;

inline constexpr std::string_view kChatGptTurnsUnavailable = "ChatGPT turns are not available yet.";

// The tray's running-task count.
struct TaskCounter {
    std::function<void()> started;
    std::function<void()> finished;
};

// One ChatGPT turn handed over by the runner after its home, attachments and prompt are ready.
struct ChatGptTurn {
    const StartAgentTurnInput& input;
    std::string prompt; // the attachments already named in it
    SessionGate& gate;
    const EventChannel& events;
    const TaskCounter& tasks;
    // Whether the turn was asked to stop while it was starting, before it was registered.
    std::function<bool()> stop_asked = {};
};

class CodexTurns {
  public:
    virtual ~CodexTurns() = default;

    // The ChatGPT branch of a turn: settings, workspace, gate, registration, driver and the closing events.
    virtual core::Task<core::Result<void>> run_turn(const ChatGptTurn& /*turn*/) {
        co_return core::fail(std::string(kChatGptTurnsUnavailable));
    }
    // Asks a ChatGPT turn to stop; false when the id belongs to no ChatGPT turn.
    virtual core::Task<bool> stop_turn(std::string_view /*turn_id*/) { co_return false; }
    // Ends every ChatGPT turn.
    virtual core::Task<core::Result<void>> stop_all() { co_return core::Result<void>{}; }
    virtual core::Task<bool> has_active_turns() { co_return false; }
    // The application servers started and not yet reaped, for the application's end; callable from any thread
    // without waiting.
    virtual std::vector<core::ChildHandle> server_processes() { return {}; }
};

} // namespace agents
