/*
 * Runs ChatGPT turns as requests to a single app server child that the turns share, and turns its
 * notifications into page events. A turn is entered as pending, gets the connection from the slot,
 * loads its thread, moves to the active map and then reads its own message queue until the server
 * reports the end or the connection closes. Stops come in from other tasks and meet the turn only
 * through the two maps, under the registry mutex. The slot has its own async mutex because a start
 * suspends while holding it.
 */
#include "agents/codex_appserver.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <variant>

#include "agents/agent_stream.h"
#include "agents/chat_execution.h"
#include "agents/harness.h"
#include "agents/session_lifecycle.h"
#include "agents/turn_input.h"
#include "app/workspace.h"
#include "core/text.h"

namespace agents {

using codex::Json;

namespace {

// Runs `task`, keeping the client alive until it ends.
core::Task<void> holding(std::shared_ptr<CodexClient> client, core::Task<void> task) {
    // `task` is a member coroutine that uses the client through a bare `this`, so the reference
    // held in this frame is what keeps that pointer valid while the task is detached.
    co_await std::move(task);
    client.reset();
}

} // namespace

CodexClient::CodexClient(CodexServices services) : m_services(std::move(services)) {}

// Gives the same directory to the server as its working directory and to the turns as their
// thread's workspace, so the two agree.
core::Result<std::filesystem::path> CodexClient::ensure_workspace() const {
    TRY(auto home, m_services.launch.paths.app_home());
    return workspace::ensure(home / "workspace");
}

// Returns a copy, so the caller can signal or wait on the handles without holding the mutex. The
// list may still hold servers that have exited, since they are pruned only when the next one
// starts.
std::vector<core::ChildHandle> CodexClient::server_processes() {
    std::lock_guard lock(m_servers_mutex);
    return m_servers;
}

// ---- the connection slot ----

core::Task<core::Result<std::shared_ptr<codex::Connection>>> CodexClient::ensure_connection() {
    // Held until the start is over: of two turns that find the slot empty, the first spawns the
    // server and the second waits here, then returns the same connection.
    auto slot = co_await m_slot_mutex.lock();
    // A connection that has died stays in the slot until this check passes it over. Turns still
    // holding it keep their own reference.
    if (m_connection && m_connection->alive())
        co_return m_connection;
    CO_TRY(auto connection, co_await spawn_connection());
    m_connection = connection; // a failed start leaves the slot as it was
    co_return connection;
}

// Called with the slot mutex held. Returns only a connection whose handshake is complete, so
// callers can send thread requests on it at once.
core::Task<core::Result<std::shared_ptr<codex::Connection>>> CodexClient::spawn_connection() {
    const AgentLaunch& launch = m_services.launch;
    CO_TRY(auto codex_program, program(launch.paths, Harness::Codex));
    core::SpawnOptions command{
        .program = std::move(codex_program),
        .args = {"app-server"},
        .stdin_mode = core::Stdio::Pipe,
        .stdout_mode = core::Stdio::Pipe,
        .stderr_mode = core::Stdio::Pipe,
        .group = core::ProcessGroup::New,
    };
    configure(launch, Harness::Codex, command);
    // The workspace has to be known before the spawn, because both the access settings and the
    // child's working directory are built from it.
    CO_TRY(auto workspace, ensure_workspace());
    CO_TRY_VOID(configure_agent_access(launch, Harness::Codex, command, workspace));
    command.cwd = workspace;

    auto spawned = core::Child::spawn(command);
    if (!spawned)
        co_return core::fail("Could not start ChatGPT app server: " + spawned.error());
    core::Child child = std::move(*spawned);
    {
        // Listed from its start, so that the application's end finds a server still in its handshake.
        std::lock_guard lock(m_servers_mutex);
        // Without this the list would grow by one handle with each server started.
        std::erase_if(m_servers, [](const core::ChildHandle& server) { return server.has_exited(); });
        m_servers.push_back(child.handle());
    }
    // A missing stream ends the start; the child is killed as it goes.
    codex::ServerPipes pipes{.input = child.take_stdin()};
    if (!pipes.input)
        co_return core::fail("ChatGPT app server stdin was unavailable.");
    pipes.output = child.take_stdout();
    if (!pipes.output)
        co_return core::fail("ChatGPT app server stdout was unavailable.");
    pipes.error = child.take_stderr();
    if (!pipes.error)
        co_return core::fail("ChatGPT app server stderr was unavailable.");

    // The pipes and the child move into the connection here, so from now on the server is ended
    // through the connection and no longer through `child`.
    auto connection =
        codex::Connection::start(m_services.runtime.io().get_executor(), std::move(pipes), std::move(child),
                                 m_services.limits.connection, m_services.stderr_sink);
    // Every failure from here on closes the connection, which kills the server's group.
    auto initialized = co_await connection->request(
        "initialize", codex::initialize_params(m_services.version), m_services.limits.initialize);
    if (!initialized) {
        connection->close(initialized.error());
        co_return core::fail(std::move(initialized.error()));
    }
    // The second half of the handshake: the server expects this notification after it has answered
    // "initialize". Each step is given the whole limit, 30 seconds by default, so a slow handshake
    // may take longer than one limit.
    auto notified = co_await connection->notify("initialized", Json::object(), m_services.limits.initialize);
    if (!notified) {
        connection->close(notified.error());
        co_return core::fail(std::move(notified.error()));
    }
    co_return connection;
}

// Waits for the slot, so a start in progress first completes or fails. An empty slot counts as
// success.
core::Task<core::Result<void>> CodexClient::discard_connection(std::string reason) {
    auto slot = co_await m_slot_mutex.lock();
    if (!m_connection)
        co_return core::Result<void>{};
    CO_TRY_VOID(m_connection->discard(reason)); // the connection stays when its server cannot be killed
    // Drops only the slot's reference; a turn that is still reading from this connection holds its
    // own and learns of the close through its queue.
    m_connection.reset();
    co_return core::Result<void>{};
}

// ---- the registry ----

void CodexClient::enter_pending(const std::string& turn_id) {
    // Replaces an entry left under the same id, so a turn begins with no stop request and no
    // connection.
    std::lock_guard lock(m_registry_mutex);
    m_pending.insert_or_assign(turn_id, PendingTurn{});
}

// Does nothing when the turn has already moved to the active map; it matters for turns that failed
// before that, for example because no server could be started.
void CodexClient::leave_pending(const std::string& turn_id) {
    std::lock_guard lock(m_registry_mutex);
    m_pending.erase(turn_id);
}

// The lock is not held across a suspension, as the body awaits nothing. A turn changes maps under
// a single lock, so it cannot be missed between them.
core::Task<bool> CodexClient::has_active_turns() {
    std::lock_guard lock(m_registry_mutex);
    co_return !m_pending.empty() || !m_active.empty();
}

// Called for the answer to "turn/start" and for the "turn/started" notification, whichever comes
// first. If a stop came earlier, it found no server turn id and sent nothing, so this returns true
// and the caller must send the interrupt. Once that is marked sent, the second call returns false.
bool CodexClient::set_turn_id(const std::string& turn_id, const std::string& server_turn_id) {
    std::lock_guard lock(m_registry_mutex);
    auto found = m_active.find(turn_id);
    if (found == m_active.end())
        return false;
    found->second.turn_id = server_turn_id;
    return found->second.stop_requested && !found->second.interrupt_sent;
}

// Gives out at most one interrupt for a turn, and none before the server's id is known. The result
// is a copy of all the request needs, so it can be sent after the lock is released.
std::optional<CodexClient::Interrupt> CodexClient::take_interrupt_locked(ActiveTurn& turn) {
    if (turn.interrupt_sent || !turn.turn_id)
        return std::nullopt;
    turn.interrupt_sent = true;
    return Interrupt{.connection = turn.connection, .thread_id = turn.thread_id, .turn_id = *turn.turn_id};
}

core::Task<void> CodexClient::request_interrupt(Interrupt interrupt) {
    // Its outcome is not used: the stop's own limit ends the turn either way (see end_if_still_running), and
    // the interrupt with it.
    (void)co_await interrupt.connection->request(
        "turn/interrupt", codex::interrupt_params(interrupt.thread_id, interrupt.turn_id),
        m_services.limits.request);
}

// Does not look at `stop_requested`, because the driver also uses it to end a turn that reported
// an error without being done.
core::Task<void> CodexClient::send_interrupt(const std::string& turn_id) {
    std::optional<Interrupt> interrupt;
    {
        std::lock_guard lock(m_registry_mutex);
        if (auto found = m_active.find(turn_id); found != m_active.end())
            interrupt = take_interrupt_locked(found->second);
    }
    if (interrupt)
        co_await request_interrupt(std::move(*interrupt));
}

core::Task<bool> CodexClient::stop_turn(std::string_view turn_id) {
    const std::string key(turn_id);
    // Taken on entry, so the time spent waiting for the interrupt's answer counts towards the
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + m_services.limits.stop;
    std::optional<Interrupt> interrupt;
    bool first_stop = false;
    {
        std::lock_guard lock(m_registry_mutex);
        if (auto active = m_active.find(key); active != m_active.end()) {
            // `exchange` returns the old flag: the first stop reads false and gets `first_stop`
            // true, a repeated stop reads true and starts no second watcher.
            first_stop = !std::exchange(active->second.stop_requested, true);
            interrupt = take_interrupt_locked(active->second);
        } else if (auto pending = m_pending.find(key); pending != m_pending.end()) {
            // A pending turn has nothing to interrupt yet. The flag is read when the turn is about
            // to become active, or when its start fails.
            first_stop = !std::exchange(pending->second.stop_requested, true);
        } else {
            co_return false;
        }
    }
    // The watcher runs detached on its own strand because the interrupt below may wait for its
    // answer up to the request limit, 60 seconds by default, while the turn has to end within the
    // stop limit of 10.
    if (first_stop) {
        core::spawn_detached(boost::asio::make_strand(m_services.runtime.executor()),
                             holding(shared_from_this(), end_if_still_running(key, deadline)));
    }
    if (interrupt)
        co_await request_interrupt(std::move(*interrupt));
    co_return true;
}

core::Task<void> CodexClient::end_if_still_running(std::string turn_id,
                                                   std::chrono::steady_clock::time_point deadline) {
    // Whatever the server does with the interrupt, the turn ends within the stop limit. A server still
    // running it then (or still starting its thread) ignored the stop and is ended: its turns end (this one
    // with "Stopped") and the next turn starts another.
    const bool ended = co_await wait_until_ended(turn_id, deadline);
    if (ended)
        co_return;
    // Copied out under the lock and closed after it, so the registry is not locked while the close
    // runs. The closed connection is no longer alive, which makes the next turn start a new
    // server.
    std::shared_ptr<codex::Connection> connection;
    {
        std::lock_guard lock(m_registry_mutex);
        if (auto active = m_active.find(turn_id); active != m_active.end())
            connection = active->second.connection;
        else if (auto pending = m_pending.find(turn_id); pending != m_pending.end())
            connection = pending->second.connection;
    }
    // A turn still waiting for a server to start has none: it ends once the start is over.
    if (connection)
        connection->close(std::string(kChatGptStopIgnored));
}

core::Task<bool> CodexClient::wait_until_ended(const std::string& turn_id,
                                               std::chrono::steady_clock::time_point deadline) {
    // The registry is checked before the clock, so a turn that ended during the last sleep still
    // counts as ended even if the deadline has passed.
    for (;;) {
        {
            std::lock_guard lock(m_registry_mutex);
            if (!m_active.contains(turn_id) && !m_pending.contains(turn_id))
                co_return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            co_return false;
        // Never sleeps past the deadline: with a poll of 25 ms and 10 ms left, it sleeps 10 ms.
        // The lock is released before this point.
        co_await core::sleep_for(
            std::min<std::chrono::steady_clock::duration>(m_services.limits.stop_poll, deadline - now));
    }
}

// Looks only at active turns, so the driver has to ask before it erases the turn's entry.
bool CodexClient::stop_requested(const std::string& turn_id) {
    std::lock_guard lock(m_registry_mutex);
    auto found = m_active.find(turn_id);
    return found != m_active.end() && found->second.stop_requested;
}

// Has to be called while the turn is still in the pending map; after that the flag is gone and the
// plain error would be returned.
core::Result<void> CodexClient::unless_stopped_while_pending(const std::string& turn_id, std::string error) {
    std::lock_guard lock(m_registry_mutex);
    if (auto pending = m_pending.find(turn_id); pending != m_pending.end() && pending->second.stop_requested)
        return core::fail(std::string(kStopped));
    return core::fail(std::move(error));
}

// One discard is not enough: a pending turn that was waiting for the slot may start another server
// right after it. The loop discards again until both maps are empty, and ends early if a server
// cannot be killed.
core::Task<core::Result<void>> CodexClient::discard_until_idle() {
    for (;;) {
        CO_TRY_VOID(co_await discard_connection(std::string(kChatGptAuthRefresh)));
        {
            std::lock_guard lock(m_registry_mutex);
            if (m_pending.empty() && m_active.empty())
                co_return core::Result<void>{};
        }
        co_await core::sleep_for(m_services.limits.stop_poll);
    }
}

core::Task<core::Result<void>> CodexClient::stop_all() {
    {
        std::lock_guard lock(m_registry_mutex);
        // Marked so that a pending turn that gets a fresh server after the discard ends before
        // sending "turn/start". Active turns need no mark here, as closing their connection ends
        // them.
        for (auto& [_, pending] : m_pending)
            pending.stop_requested = true;
    }
    auto discarding = discard_until_idle();
    // An empty result means the limit passed. Otherwise the inner result is handed on, which may
    // itself be a failed discard.
    auto finished = co_await core::with_timeout(std::move(discarding), m_services.limits.stop_all);
    if (!finished)
        co_return core::fail(std::string(kChatGptTasksNotStopped));
    co_return std::move(*finished);
}

// ---- the turn driver ----

core::Task<core::Result<void>> CodexClient::run_turn_inner(const EventChannel& events, std::string turn_id,
                                                           std::optional<std::string> session_id,
                                                           std::string prompt,
                                                           std::optional<std::string> model,
                                                           std::optional<std::string> effort,
                                                           std::string workspace) {
    // Up to the move into the active map, a failure simply returns and leaves the pending entry
    // for `run_turn` to remove.
    auto connected = co_await ensure_connection();
    if (!connected)
        co_return unless_stopped_while_pending(turn_id, std::move(connected.error()));
    std::shared_ptr<codex::Connection> connection = std::move(*connected);
    {
        // Lets a stop that runs out of time close this server while the thread is still loading.
        std::lock_guard lock(m_registry_mutex);
        if (auto pending = m_pending.find(turn_id); pending != m_pending.end())
            pending->second.connection = connection;
    }

    // A thread this server started or resumed is still loaded on it: its turn starts at once, without the
    // resume whose answer holds the thread's whole history.
    std::optional<std::string> thread_id;
    if (session_id && connection->has_loaded(*session_id)) {
        thread_id = session_id;
    } else {
        CO_TRY(thread_id, co_await load_thread(connection, turn_id, session_id, model, workspace));
    }

    auto route = std::make_shared<core::AsyncQueue<codex::ServerMessage>>();
    {
        // Reading the stop flag, leaving pending, checking for a rival and entering active happen
        // under one lock. A stop therefore lands either on the pending entry, where it is seen
        // here, or on the active one, where it can interrupt.
        std::lock_guard lock(m_registry_mutex);
        bool stopped = false;
        if (auto pending = m_pending.find(turn_id); pending != m_pending.end()) {
            stopped = pending->second.stop_requested;
            m_pending.erase(pending);
        }
        if (stopped)
            co_return core::fail(std::string(kStopped));
        // Routes are keyed by thread, so two turns on one thread would compete for the same
        // messages. The later turn fails and the running one is left untouched.
        for (const auto& [_, active] : m_active) {
            if (active.thread_id == *thread_id)
                co_return core::fail(std::string(kChatGptConversationRunning));
        }
        m_active.insert_or_assign(turn_id, ActiveTurn{.thread_id = *thread_id, .connection = connection});
    }
    // Registered before "turn/start" is sent, so that the first notifications of the turn already
    // have a queue to go to.
    connection->register_route(*thread_id, route);

    std::optional<core::Result<void>> outcome;
    // An exception is kept until the route and the active entry are removed; otherwise the thread
    // would look busy to later turns.
    std::exception_ptr escaped;
    try {
        outcome = co_await drive_turn(events, turn_id, *thread_id, connection, route, prompt, model, effort,
                                      workspace);
    } catch (...) {
        escaped = std::current_exception();
    }
    // A stopped turn whose server went away (ended for ignoring the stop, or for not answering) was stopped.
    if (outcome && !*outcome && !connection->alive() && stop_requested(turn_id))
        outcome = core::fail(std::string(kStopped));
    // The route goes before the active entry. In the other order a new turn on this thread could
    // register its route in between and have it removed here.
    connection->unregister_route(*thread_id);
    {
        std::lock_guard lock(m_registry_mutex);
        m_active.erase(turn_id);
    }
    if (escaped)
        std::rethrow_exception(escaped);
    co_return std::move(*outcome);
}

// Runs while the turn is still pending, so a stop during the request shows up as the pending flag.
core::Task<core::Result<std::string>>
CodexClient::load_thread(const std::shared_ptr<codex::Connection>& connection, const std::string& turn_id,
                         const std::optional<std::string>& session_id,
                         const std::optional<std::string>& model, const std::string& workspace) {
    const std::string method = session_id ? "thread/resume" : "thread/start";
    Json params = session_id ? codex::resume_thread_params(workspace, model, *session_id)
                             : codex::base_thread_params(workspace, model);
    auto thread = co_await connection->request(method, std::move(params), m_services.limits.request);
    if (!thread) {
        // A failure after a stop becomes "Stopped". The helper returns a result without a value,
        // so only its error is carried over into this one.
        auto failed = unless_stopped_while_pending(turn_id, std::move(thread.error()));
        co_return core::fail(std::move(failed.error()));
    }
    // A resume answer without an id is accepted, since the id asked for is known; a new thread
    // without one cannot be used and fails.
    auto thread_id = codex::extract_thread_id_from_result(*thread);
    if (!thread_id && session_id)
        thread_id = session_id;
    if (!thread_id)
        co_return core::fail(method + " response did not include a thread ID");
    // Remembered on the connection, so the next turn of this conversation on the same server skips
    // the resume.
    connection->note_loaded(*thread_id);
    co_return std::move(*thread_id);
}

// Reads the turn to its end but leaves the route and registry to the caller, which cleans up on
// each way out of here.
core::Task<core::Result<void>>
CodexClient::drive_turn(const EventChannel& events, const std::string& turn_id, const std::string& thread_id,
                        const std::shared_ptr<codex::Connection>& connection, const codex::Route& route,
                        const std::string& prompt, const std::optional<std::string>& model,
                        const std::optional<std::string>& effort, const std::string& workspace) {
    // Sent before the turn starts, so the page learns the thread's id even when "turn/start" then
    // fails.
    emit_event(events, turn_id, "session", std::nullopt, thread_id);
    const Json start_params = codex::turn_start_params(thread_id, prompt, model, effort);
    auto started = co_await connection->request("turn/start", start_params, m_services.limits.request);
    // A thread the server no longer holds is resumed, once.
    if (!started && started.error().starts_with(kThreadNotFound)) {
        // Forgotten before the resume, so that if the resume fails the next turn does not take the
        // thread for loaded.
        connection->forget_loaded(thread_id);
        CO_TRY_VOID(co_await connection->request("thread/resume",
                                                 codex::resume_thread_params(workspace, model, thread_id),
                                                 m_services.limits.request));
        connection->note_loaded(thread_id);
        // The result of this second attempt is final: another "thread not found" is returned as
        // the turn's error.
        started = co_await connection->request("turn/start", start_params, m_services.limits.request);
    }
    if (!started)
        co_return core::fail(std::move(started.error()));
    if (auto server_turn = codex::extract_turn_id_from_result(*started);
        server_turn && set_turn_id(turn_id, *server_turn))
        co_await send_interrupt(turn_id); // a stop came before the server named the turn

    codex::NotificationParser parser;
    for (;;) {
        // A queued message is taken without a round trip through the scheduler.
        std::optional<codex::ServerMessage> message = route->try_pop();
        if (!message)
            message = co_await route->pop();
        if (!message)
            co_return core::fail(std::string(kChatGptEventStreamClosed));
        // The connection ended under the turn; its reason becomes the turn's error, which the
        // caller turns into "Stopped" if a stop had been asked.
        if (auto* closed = std::get_if<codex::Closed>(&*message))
            co_return core::fail(std::move(closed->reason));
        if (auto* reduced = std::get_if<codex::ReducedNotification>(&*message)) {
            auto parsed = parser.parse_reduced(reduced->message, reduced->problem);
            // Events are emitted before the error is looked at, so output that came with a failure
            // still reaches the page.
            for (const auto& event : parsed.events)
                emit_stream_event(events, turn_id, event);
            if (parsed.error) {
                // The turn ends here: the server is not left running it.
                if (!parsed.done)
                    co_await send_interrupt(turn_id);
                // The interrupt above has to go out before this return, because the caller then
                // erases the active entry it is looked up in.
                co_return core::fail(std::move(*parsed.error));
            }
            if (parsed.done)
                co_return core::Result<void>{};
            continue;
        }
        // One message can hold several notifications, which are handled in order. Those after the
        // one that ends the turn are not read.
        codex::NotificationReader notifications(std::move(*message));
        while (std::optional<Json> read = notifications.next()) {
            const Json& notification = *read;
            if (auto method = notification.find("method");
                method != notification.end() && method->is_string() &&
                method->get_ref<const std::string&>() == "turn/started") {
                if (auto server_turn = codex::extract_turn_id_from_notification(notification);
                    server_turn && set_turn_id(turn_id, *server_turn))
                    co_await send_interrupt(turn_id);
            }
            auto parsed = parser.parse(notification);
            for (const auto& event : parsed.events)
                emit_stream_event(events, turn_id, event);
            if (parsed.error)
                co_return core::fail(std::move(*parsed.error));
            if (parsed.done)
                co_return core::Result<void>{};
        }
    }
}

// ---- the runner's ChatGPT branch ----

core::Task<core::Result<void>> CodexClient::run_turn(const ChatGptTurn& turn) {
    const StartAgentTurnInput& input = turn.input;
    // A failure here or in the next steps, up to the registration, returns with no event emitted
    // and no task counted.
    CO_TRY(auto settings, validate_run_settings(input.model, input.effort));
    CO_TRY(auto workspace, ensure_workspace());
    std::string cwd = core::text::decode_lossy(workspace.string());
    {
        // The share of the gate covers only the registration and is released at the end of this
        // block; from then on the pending entry shows that the turn exists.
        CO_TRY(auto gate, turn.gate.try_share());
        enter_pending(input.turn_id);
    }
    // A stop asked before the turn was registered found nothing to stop: it is taken up now.
    if (turn.stop_asked && turn.stop_asked())
        (void)co_await stop_turn(input.turn_id);
    if (turn.tasks.started)
        turn.tasks.started();

    // Stands as the outcome if the turn throws, since the assignment below is then never reached.
    core::Result<void> outcome = core::fail(std::string(core::kBackgroundTaskFailed));
    try {
        outcome = co_await run_turn_inner(turn.events, input.turn_id, input.session_id, turn.prompt,
                                          settings.model, settings.effort, std::move(cwd));
    } catch (...) {
        // Reported below as a failed turn, so that the turn still ends with "error" and "end".
    }
    // Together with the catch above, this runs however the turn ended, so the registry entry goes
    // and each `started` is matched by a `finished`.
    leave_pending(input.turn_id);
    if (turn.tasks.finished)
        turn.tasks.finished();

    if (outcome) {
        emit_event(turn.events, input.turn_id, "end");
        co_return core::Result<void>{};
    }
    const std::string& text = outcome.error();
    // A failed turn or an "error" notification arrives already as the friendly sign-in sentence.
    static const std::string sign_in_again = friendly_error("codex", "access token could not be refreshed");
    // Both forms have to be tested: the raw server text, and the sentence that the stream's own
    // error handling has already put in its place.
    if (codex_authentication_failed(text) || text == sign_in_again) {
        // The stored sign-in is gone and the next turn starts a fresh server; failures here are not reported.
        (void)clear_authentication(m_services.launch.paths, Harness::Codex);
        (void)co_await discard_connection(std::string(kChatGptAuthRefresh));
    }
    std::string friendly = friendly_error("codex", text);
    // "error" comes before "end", and "end" is the last event on both the failed and the
    // successful path. The caller gets the same sentence as the page.
    emit_event(turn.events, input.turn_id, "error", friendly);
    emit_event(turn.events, input.turn_id, "end");
    co_return core::fail(std::move(friendly));
}

} // namespace agents
