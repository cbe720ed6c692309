#pragma once

// ChatGPT turns on the one shared application server of the process: the connection slot (start, handshake,
// discard), the registry of turns about to start or running, the turn driver, interrupts (at once or as soon
// as the server names the turn), stopping one or all turns, and the runner's ChatGPT branch with its closing
// events.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agents/codex_connection.h"
#include "agents/codex_hooks.h"
#include "agents/harness_launch.h"
#include "core/async_mutex.h"
#include "core/result.h"
#include "core/runtime.h"

namespace agents {

inline constexpr std::string_view kChatGptAuthRefresh = "ChatGPT authentication needs to be refreshed.";
inline constexpr std::string_view kChatGptTasksNotStopped = "ChatGPT tasks could not be stopped. Try again.";
inline constexpr std::string_view kChatGptConversationRunning =
    "This ChatGPT conversation is already running.";
inline constexpr std::string_view kChatGptEventStreamClosed =
    "ChatGPT event stream closed before the turn completed.";
inline constexpr std::string_view kChatGptRuntimeMissing = "bundled ChatGPT runtime is missing";
// The start of the server's answer to a turn of a thread it does not hold.
inline constexpr std::string_view kThreadNotFound = "thread not found";
// Why the other turns of a server end when it kept a stopped turn running past the stop limit.
inline constexpr std::string_view kChatGptStopIgnored =
    "ChatGPT app server did not stop a turn and was ended.";

struct CodexLimits {
    std::chrono::steady_clock::duration initialize = std::chrono::seconds(30);
    std::chrono::steady_clock::duration request = std::chrono::seconds(60);
    std::chrono::steady_clock::duration stop_all = std::chrono::seconds(10);
    std::chrono::steady_clock::duration stop_poll = std::chrono::milliseconds(25);
    // A stopped turn ends within this, with "Stopped": a server that has not ended the turn by then is ended
    // with it.
    std::chrono::steady_clock::duration stop = std::chrono::seconds(10);
    codex::ConnectionLimits connection = {};
};

struct CodexServices {
    core::Runtime& runtime;
    AgentLaunch launch;
    std::string version; // the application's, named in the handshake
    CodexLimits limits = {};
    codex::StderrSink stderr_sink = codex::print_to_stderr;
};

class CodexClient : public CodexTurns, public std::enable_shared_from_this<CodexClient> {
  public:
    explicit CodexClient(CodexServices services);

    core::Task<core::Result<void>> run_turn(const ChatGptTurn& turn) override;
    // Stops a ChatGPT turn: sends its interrupt (once the server has named the turn) and waits for the
    // answer. The first stop also ends, in the background, the server that has not ended the turn (or started
    // its thread) within the stop limit. False for an id of no ChatGPT turn. The client must be owned by a
    // shared_ptr.
    core::Task<bool> stop_turn(std::string_view turn_id) override;
    core::Task<core::Result<void>> stop_all() override;
    core::Task<bool> has_active_turns() override;
    std::vector<core::ChildHandle> server_processes() override;

    // The live connection in the slot, or a new server started and initialised.
    core::Task<core::Result<std::shared_ptr<codex::Connection>>> ensure_connection();
    // Kills the slot's server, closes its connection with `reason` and empties the slot.
    core::Task<core::Result<void>> discard_connection(std::string reason);

    // One turn to its end, its events emitted. The caller has entered `turn_id` with enter_pending.
    core::Task<core::Result<void>> run_turn_inner(const EventChannel& events, std::string turn_id,
                                                  std::optional<std::string> session_id, std::string prompt,
                                                  std::optional<std::string> model,
                                                  std::optional<std::string> effort, std::string workspace);

    void enter_pending(const std::string& turn_id);
    void leave_pending(const std::string& turn_id);
    // Stores the server's turn id; true when a stop is waiting for it.
    bool set_turn_id(const std::string& turn_id, const std::string& server_turn_id);
    core::Task<void> send_interrupt(const std::string& turn_id);

  private:
    struct ActiveTurn {
        std::string thread_id;
        std::optional<std::string> turn_id;
        std::shared_ptr<codex::Connection> connection;
        bool stop_requested = false;
        bool interrupt_sent = false;
    };
    struct Interrupt {
        std::shared_ptr<codex::Connection> connection;
        std::string thread_id;
        std::string turn_id;
    };

    core::Task<core::Result<std::shared_ptr<codex::Connection>>> spawn_connection();
    core::Result<std::filesystem::path> ensure_workspace() const;
    // Starts a thread, or resumes `session_id`, on `connection`; the thread's id.
    core::Task<core::Result<std::string>> load_thread(const std::shared_ptr<codex::Connection>& connection,
                                                      const std::string& turn_id,
                                                      const std::optional<std::string>& session_id,
                                                      const std::optional<std::string>& model,
                                                      const std::string& workspace);
    core::Task<core::Result<void>>
    drive_turn(const EventChannel& events, const std::string& turn_id, const std::string& thread_id,
               const std::shared_ptr<codex::Connection>& connection, const codex::Route& route,
               const std::string& prompt, const std::optional<std::string>& model,
               const std::optional<std::string>& effort, const std::string& workspace);
    core::Task<core::Result<void>> discard_until_idle();
    core::Task<void> request_interrupt(Interrupt interrupt);
    // Ends the turn's server when the turn, running or still starting its thread, is not over at `deadline`.
    core::Task<void> end_if_still_running(std::string turn_id,
                                          std::chrono::steady_clock::time_point deadline);
    // Waits until the turn has left `pending` and `active` or `deadline` has passed; false on the deadline.
    core::Task<bool> wait_until_ended(const std::string& turn_id,
                                      std::chrono::steady_clock::time_point deadline);
    bool stop_requested(const std::string& turn_id);
    // A failure of a turn stopped before its thread was ready is the stop.
    core::Result<void> unless_stopped_while_pending(const std::string& turn_id, std::string error);
    // Under m_registry_mutex: marks the turn's interrupt sent when it can go out now.
    std::optional<Interrupt> take_interrupt_locked(ActiveTurn& turn);

    CodexServices m_services;

    core::AsyncMutex m_slot_mutex; // held across a whole start, handshake included, and across a discard
    std::shared_ptr<codex::Connection> m_connection;

    std::mutex m_servers_mutex; // held only to add, prune or copy
    std::vector<core::ChildHandle> m_servers;

    std::mutex m_registry_mutex; // held for lookups and updates only
    struct PendingTurn {
        bool stop_requested = false;
        std::shared_ptr<codex::Connection> connection; // once the turn has one, while its thread starts
    };
    std::map<std::string, PendingTurn> m_pending;
    std::map<std::string, ActiveTurn> m_active;
};

} // namespace agents
