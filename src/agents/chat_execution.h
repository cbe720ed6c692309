#pragma once

// One chat turn from the moment the turn command accepted it until it is over: the busy keys, the home and
// attachment checks, the Claude child with its two readers (the ChatGPT branch is the Codex client's), the
// closing "error"/"end" events and the turn's result; stopping a turn; the account change.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agents/active_chats.h"
#include "agents/agent_events.h"
#include "agents/agent_process.h"
#include "agents/automation_hooks.h"
#include "agents/codex_hooks.h"
#include "agents/harness_launch.h"
#include "agents/running_turns.h"
#include "agents/session_lifecycle.h"
#include "agents/starting_turns.h"
#include "agents/turn_input.h"
#include "core/line_reader.h"
#include "core/process.h"
#include "core/result.h"
#include "core/runtime.h"

namespace app {
struct ProcessState;
}

namespace agents {

inline constexpr std::string_view kStopped = "Stopped";
inline constexpr std::string_view kIncompleteResponse = "The agent stopped before completing its response.";

struct TurnLimits {
    // After the child has exited, its readers get this long to reach the end of their streams; then the pipes
    // are closed, so that a descendant holding them cannot keep the turn open.
    std::chrono::steady_clock::duration reader_grace = std::chrono::seconds(2);
    std::size_t max_line = core::LineReader::kDefaultMaxLine;
    std::size_t diagnostics_cap = 1'048'576;
};

// What chat turns need from the rest of the application.
struct ChatServices {
    core::Runtime& runtime;
    AgentLaunch launch; // homes, programs, the agent environment
    std::shared_ptr<app::ProcessState> processes;
    // Delivers one named event to the page (the platform's event sink in the application).
    std::function<void(std::string_view name, const core::json::OrderedJson& payload)> emit;
    // Delivers a text delta, which the page appends to the one before (the sink's appendable events); `emit`
    // when unset.
    std::function<void(std::string_view name, const core::json::OrderedJson& payload)> emit_text;
    TaskCounter tasks;
    GroupSignaller signal = signal_process_group;
    TurnLimits limits = {};
    StopTimings stop_timings = {};
};

// The Claude command of one turn, ready to start: settings checked, command line, workspace prepared, agent
// environment, working directory = the workspace. Only "claude" has a per-turn command.
core::Result<core::SpawnOptions> build_agent_command(const AgentLaunch& launch, std::string_view backend,
                                                     std::string_view prompt,
                                                     const std::optional<std::string>& session_id,
                                                     const std::optional<std::string>& model,
                                                     const std::optional<std::string>& effort);

// The outcome of one Claude turn from its exit and its readers' results; `events` gets "error" and "end".
struct ClaudeOutcomeInput {
    std::string_view backend;
    core::Result<core::ExitStatus> exit;
    std::optional<std::string> last_error; // the output reader's
    bool success_seen = false;
    std::string diagnostics;
    bool stop_requested = false; // a stop was sent to the turn
};
core::Result<void> finish_claude_turn(const EventChannel& events, std::string_view turn_id,
                                      const ClaudeOutcomeInput& outcome);

class ChatExecution {
  public:
    explicit ChatExecution(ChatServices services);

    core::Runtime& runtime() { return m_services.runtime; }
    const AgentLaunch& launch() const { return m_services.launch; }
    ActiveChats& active_chats() { return m_active; }
    SessionGate& gate() { return m_gate; }
    app::ProcessState& processes() { return *m_services.processes; }
    const EventChannel& events() const { return m_events; }
    RunningTurns& running_turns() { return *m_turns; }
    // The page's turns from the start command's beginning until their agent is listed.
    StartingTurns& starting_turns() { return m_starting; }

    // Set once at start-up, before any turn; until then the defaults (no automations, no Codex client) hold.
    void set_automations(std::shared_ptr<AutomationHooks> automations);
    void set_codex(std::shared_ptr<CodexTurns> codex);
    AutomationHooks& automations() { return *m_automations; }
    CodexTurns& codex() { return *m_codex; }

    core::Result<std::shared_ptr<ChatGuard>> claim(std::string_view conversation_id) {
        return m_active.claim(conversation_id);
    }

    // Runs one turn to its end. The caller holds the turn's ChatGuard for at least as long.
    core::Task<core::Result<void>> run(StartAgentTurnInput input);

    // The page's stop: a ChatGPT turn is asked to stop; a Claude turn's group gets SIGTERM.
    core::Task<core::Result<void>> stop_agent_turn(std::string turn_id);
    // The scheduled-run stop: as above, or with `force` SIGKILL (Claude) / every ChatGPT turn stopped.
    core::Task<core::Result<void>> stop(std::string turn_id, bool force);

    // A document was loaded into the page's view (main thread).
    void page_loaded() { ++m_page; }
    std::uint64_t page() const { return m_page; }
    // A page loaded again takes up the turns of the pages before it (see running_turns.h).
    core::json::OrderedJson take_up_turns();
    // The messages the page queued behind its turns, kept for a page loaded again, which reads those of the
    // pages before it.
    void keep_queue(std::vector<QueuedMessage> queue) { m_turns->keep_queue(std::move(queue), m_page); }
    void conversations_stored(std::vector<std::string> ids) { m_turns->conversations_stored(std::move(ids)); }
    core::json::OrderedJson queued_messages() const { return m_turns->queued_before(m_page); }
    // The start of a turn of the page settled with `result`.
    void turn_settled(std::string_view turn_id, const core::Result<void>& result);
    // The page is gone for good: each of its turns still running is stopped as the page's Stop does.
    void stop_page_turns();

    // Holds the gate on success; see session_lifecycle.h.
    core::Task<core::Result<core::AsyncLock>> account_change();

  private:
    core::Task<core::Result<void>> run_child(const StartAgentTurnInput& input, std::string prompt);
    // The listed child of a turn, marked as asked to stop.
    core::Task<std::optional<core::ChildHandle>> find_child_to_stop(const std::string& turn_id);

    // Sends a kept turn's event to the page as it stands.
    RunningTurns::Send page_sender() const;

    ChatServices m_services;
    ActiveChats m_active;
    SessionGate m_gate;
    std::unique_ptr<RunningTurns> m_turns = std::make_unique<RunningTurns>();
    StartingTurns m_starting;
    std::atomic<std::uint64_t> m_page{0}; // page loads so far
    EventChannel m_events;
    std::shared_ptr<AutomationHooks> m_automations;
    std::shared_ptr<CodexTurns> m_codex;
};

} // namespace agents
