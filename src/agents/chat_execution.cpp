#include "agents/chat_execution.h"

#include <csignal>
#include <exception>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "agents/agent_stream.h"
#include "agents/harness.h"
#include "app/app_state.h"
#include "app/workspace.h"
#include "attachments/attachments.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"

namespace agents {

namespace asio = boost::asio;

namespace {

bool is_cancellation(const boost::system::system_error& error) {
    return error.code() == asio::error::operation_aborted;
}

// ---- the Claude child's readers ----

// Hands each line of `reader` to `on_line`. An over-long line is skipped; invalid UTF-8 or a read error ends
// the reading, and the rest is drained so that the child never blocks on a full pipe.
template <typename OnLine> core::Task<void> consume_lines(core::LineReader& reader, OnLine& on_line) {
    for (;;) {
        auto line = co_await reader.next_line();
        if (!line) {
            if (line.error() == core::kLineTooLong)
                continue;
            break;
        }
        if (!*line)
            co_return;
        on_line(std::string_view(**line));
    }
    co_await reader.drain();
}

// consume_lines; a reading lost to anything but cancellation calls `on_lost` and still drains the pipe.
template <typename OnLine, typename OnLost>
core::Task<void> read_lines(core::LineReader& reader, OnLine on_line, OnLost on_lost) {
    bool lost = false;
    try {
        co_await consume_lines(reader, on_line);
    } catch (const boost::system::system_error& error) {
        if (is_cancellation(error))
            throw;
        lost = true;
    } catch (...) {
        lost = true;
    }
    if (lost) {
        on_lost();
        co_await reader.drain();
    }
}

struct OutputState {
    std::optional<std::string> last_error;
    bool success_seen = false;
};

// A "result" line reports success unless its is_error member is the boolean true; it never takes success
// back.
void note_result(std::string_view line, OutputState& state) {
    // Without the word, plain or escaped, no member can equal "result": skip the second parse.
    if (line.find("result") == std::string_view::npos && line.find("\\u") == std::string_view::npos)
        return;
    auto value = core::json::parse(line, core::json::DuplicateKeys::Allow);
    if (!value || !value->is_object())
        return;
    auto type = value->find("type");
    if (type == value->end() || !type->is_string() || type->get_ref<const std::string&>() != "result")
        return;
    auto is_error = value->find("is_error");
    if (is_error != value->end() && is_error->is_boolean() && is_error->get<bool>())
        return;
    state.success_seen = true;
}

struct OutputReader {
    core::LineReader& reader;
    const EventChannel& events;
    std::string_view backend;
    std::string_view turn_id;
    OutputState& state;

    core::Task<void> run() {
        return read_lines(
            reader,
            [this](std::string_view line) {
                note_result(line, state);
                auto parsed = parse(backend, line);
                for (const auto& event : parsed.events)
                    emit_stream_event(events, turn_id, event);
                if (parsed.error)
                    state.last_error = std::move(parsed.error);
            },
            [this] { state = OutputState{}; }); // a lost reader reports no error text and no success
    }
};

// Non-blank lines joined by "\n", the separators included in the cap; a line that does not fit is cut on a
// character boundary.
void append_diagnostic(std::string& text, std::string_view line, std::size_t cap) {
    if (text.size() >= cap)
        return;
    if (!text.empty())
        text += '\n';
    if (text.size() >= cap)
        return;
    text += core::text::take_bytes_on_boundary(line, cap - text.size());
}

struct DiagnosticsReader {
    core::LineReader& reader;
    std::size_t cap;
    std::string& text;

    core::Task<void> run() {
        return read_lines(
            reader,
            [this](std::string_view line) {
                if (!core::text::is_blank(line))
                    append_diagnostic(text, line, cap);
            },
            [this] { text.clear(); });
    }
};

// Waits for the child's exit, then gives the readers `grace` to finish. The exited child stays unreaped, so
// that its group id cannot be reused while stops may still signal what it left in its group.
core::Task<void> exit_then_grace(core::Child& child, std::optional<core::Result<core::ExitStatus>>& exit,
                                 std::chrono::steady_clock::duration grace) {
    try {
        exit = co_await child.async_wait_for_exit();
    } catch (const boost::system::system_error& error) {
        if (is_cancellation(error))
            throw;
        exit = core::fail(core::files::system_error_text(error.code()));
    }
    co_await core::sleep_for(grace);
}

core::Task<void> both_readers(OutputReader output, DiagnosticsReader diagnostics) {
    using namespace asio::experimental::awaitable_operators;
    co_await (output.run() && diagnostics.run());
}

// What the two readers of one turn report.
struct TurnOutput {
    const EventChannel& events;
    std::string_view backend;
    std::string_view turn_id;
    const TurnLimits& limits;
    OutputState output;
    std::string diagnostics;
};

// Writes the prompt and closes the agent's standard input. An agent that exits or closes its input first
// ends the write; what it did is reported by its output and exit status.
core::Task<void> write_prompt(core::UniqueFd in, std::string_view prompt) {
    auto executor = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor input(executor, in.release());
    (void)co_await asio::async_write(input, asio::buffer(prompt), asio::as_tuple(asio::use_awaitable));
}

// How often a running turn's processes are looked for, and how long its end waits for them to go.
constexpr std::chrono::milliseconds kDescendantLook{250};
constexpr std::chrono::milliseconds kDescendantEnd{1000};

// Follows the turn's processes while it runs: one the agent starts in a session of its own (its command tool
// does) leaves the turn's group, and once the agent has gone, nothing else leads to it.
core::Task<void> follow_descendants(core::DescendantTracker& descendants) {
    for (;;) {
        descendants.look();
        co_await core::sleep_for(kDescendantLook);
    }
}

// Kills what the turn started, in its group or not, and waits briefly for it to go.
core::Task<void> end_descendants(core::DescendantTracker& descendants) {
    descendants.look();
    descendants.signal(SIGKILL);
    auto deadline = std::chrono::steady_clock::now() + kDescendantEnd;
    while (descendants.running() > 0 && std::chrono::steady_clock::now() < deadline)
        co_await core::sleep_for(std::chrono::milliseconds(20));
}

// Runs on one strand: the prompt's writer, the readers, the exit wait and the cancellation that ends them
// after the grace period.
core::Task<core::Result<core::ExitStatus>> watch_child(core::Child& child, core::UniqueFd in,
                                                       std::string_view prompt, core::UniqueFd out,
                                                       core::UniqueFd err, TurnOutput& turn) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    core::LineReader out_reader(executor, std::move(out), turn.limits.max_line,
                                core::LineReader::Check::Utf8);
    core::LineReader err_reader(executor, std::move(err), turn.limits.max_line,
                                core::LineReader::Check::Utf8);
    OutputReader output{out_reader, turn.events, turn.backend, turn.turn_id, turn.output};
    DiagnosticsReader diagnostics{err_reader, turn.limits.diagnostics_cap, turn.diagnostics};
    std::optional<core::Result<core::ExitStatus>> exit;
    // Also looked through right before a stop's signal.
    auto descendants = child.follow_descendants();
    co_await ((write_prompt(std::move(in), prompt) && both_readers(output, diagnostics)) ||
              exit_then_grace(child, exit, turn.limits.reader_grace) || follow_descendants(*descendants));
    // Closing our ends lets a descendant that still holds the pipes get EPIPE rather than hang.
    out_reader.close();
    err_reader.close();
    if (!exit)
        exit = co_await child.async_wait_for_exit();
    // The turn's processes end with it: what the agent left, in its group or not, is killed before the leader
    // is reaped.
    (void)child.signal_group(SIGKILL);
    co_await end_descendants(*descendants);
    (void)co_await child.async_wait();
    co_return std::move(*exit);
}

} // namespace

// ---- outcome ----

core::Result<void> finish_claude_turn(const EventChannel& events, std::string_view turn_id,
                                      const ClaudeOutcomeInput& outcome) {
    if (!outcome.exit)
        return core::fail("Wait for " + std::string(outcome.backend) + ": " + outcome.exit.error());
    const core::ExitStatus& status = *outcome.exit;
    auto fail_with = [&](std::string text, bool emit_error) -> core::Result<void> {
        if (emit_error)
            emit_event(events, turn_id, "error", text);
        emit_event(events, turn_id, "end");
        return core::fail(std::move(text));
    };

    // The agent may catch the stop signal and exit on its own (the real program exits with status 143): after
    // a stop request every end but a completed answer is a stop.
    const bool completed = status.success() && outcome.success_seen && !outcome.last_error;
    if ((outcome.stop_requested && !completed) || (status.raw & 0x7f) == SIGTERM) {
        emit_event(events, turn_id, "end");
        return core::fail(std::string(kStopped));
    }
    // A result without a reason was not shown while streaming: the program's standard error, when it has a
    // line, names the reason instead.
    const bool generic_error = outcome.last_error == kClaudeErrorWithoutMessage;
    const bool has_diagnostics = !core::text::is_blank(outcome.diagnostics);
    if (!status.success() || outcome.last_error) {
        std::string message;
        if (outcome.last_error && !(generic_error && has_diagnostics)) {
            message = *outcome.last_error;
        } else if (has_diagnostics) {
            message = outcome.diagnostics;
        } else {
            message = std::string(outcome.backend) + " exited with " + status.describe();
        }
        std::string friendly = friendly_error(outcome.backend, message);
        bool repeats_streamed_error = outcome.last_error && !generic_error && friendly == *outcome.last_error;
        return fail_with(std::move(friendly), !repeats_streamed_error);
    }
    if (outcome.success_seen) {
        emit_event(events, turn_id, "end");
        return {};
    }
    return fail_with(std::string(kIncompleteResponse), true);
}

// ---- command ----

core::Result<core::SpawnOptions> build_agent_command(const AgentLaunch& launch, std::string_view backend,
                                                     std::string_view prompt,
                                                     const std::optional<std::string>& session_id,
                                                     const std::optional<std::string>& model,
                                                     const std::optional<std::string>& effort) {
    TRY(auto settings, validate_run_settings(model, effort));
    if (harness_for_backend(backend) != Harness::Claude)
        return core::fail("Unknown agent runtime: " + std::string(backend));
    TRY(auto command, build_command(launch, prompt, session_id, settings.model, settings.effort));
    TRY(auto home, launch.paths.app_home());
    TRY(auto workspace, workspace::ensure(home / "workspace"));
    TRY_VOID(configure_agent_access(launch, Harness::Claude, command, workspace));
    command.cwd = workspace;
    return command;
}

// ---- ChatExecution ----

ChatExecution::ChatExecution(ChatServices services)
    : m_services(std::move(services)), m_automations(std::make_shared<AutomationHooks>()),
      m_codex(std::make_shared<CodexTurns>()) {
    m_events.capture = [this](std::string_view turn_id, std::string_view kind,
                              const std::optional<std::string>& text,
                              const std::optional<std::string>& session_id) {
        m_automations->capture_event(turn_id, kind, text, session_id);
    };
    m_events.emit = m_services.emit;
    m_events.emit_text = m_services.emit_text;
    m_events.turns = m_turns.get();
}

void ChatExecution::set_automations(std::shared_ptr<AutomationHooks> automations) {
    m_automations = std::move(automations);
}

void ChatExecution::set_codex(std::shared_ptr<CodexTurns> codex) {
    m_codex = std::move(codex);
}

core::Task<core::Result<void>> ChatExecution::run(StartAgentTurnInput input) {
    auto kind = harness_for_backend(input.backend);
    if (kind)
        CO_TRY_VOID(prepare(m_services.launch.paths, *kind));

    content::attachments::Context files{.runtime = m_services.runtime,
                                        .app_home = m_services.launch.paths.app_home};
    CO_TRY(auto verified, co_await content::attachments::verified_paths(files, input.attachments));
    std::string prompt = content::attachments::prompt_with_attachments(input.prompt, verified);

    if (kind == Harness::Codex) {
        // A named value: GCC 12 mishandles aggregate temporaries inside a co_await expression.
        ChatGptTurn turn{.input = input,
                         .prompt = std::move(prompt),
                         .gate = m_gate,
                         .events = m_events,
                         .tasks = m_services.tasks,
                         .stop_asked = [this, id = input.turn_id] { return m_starting.stop_asked(id); }};
        co_return co_await m_codex->run_turn(turn);
    }
    co_return co_await run_child(input, std::move(prompt));
}

core::Task<core::Result<void>> ChatExecution::run_child(const StartAgentTurnInput& input,
                                                        std::string prompt) {
    const std::string& backend = input.backend;
    app::ProcessState& processes = *m_services.processes;
    core::Child child;
    core::UniqueFd in;
    core::UniqueFd out;
    core::UniqueFd err;
    {
        // The gate is held until the child is listed, so an account change never misses a starting turn.
        CO_TRY(auto gate, m_gate.try_share());
        CO_TRY(auto command, build_agent_command(m_services.launch, backend, prompt, input.session_id,
                                                 input.model, input.effort));
        auto spawned = core::Child::spawn(command);
        if (!spawned)
            co_return core::fail("Could not start " + backend + ": " + spawned.error());
        child = std::move(*spawned);
        in = child.take_stdin();
        if (!in)
            co_return core::fail(backend + " stdin was unavailable");
        out = child.take_stdout();
        if (!out)
            co_return core::fail(backend + " stdout was unavailable");
        err = child.take_stderr();
        if (!err)
            co_return core::fail(backend + " stderr was unavailable");
        auto held = co_await processes.lock.lock();
        processes.turns.insert_or_assign(input.turn_id, child.handle());
        // A stop asked before the child was listed found nothing to signal: it is sent now, forced or not.
        if (const auto stop = m_starting.stop_of(input.turn_id); stop != StartingTurns::Stop::None) {
            processes.stopping.insert(input.turn_id);
            (void)m_services.signal(child.handle(), stop == StartingTurns::Stop::Forced ? SIGKILL : SIGTERM);
        }
    }

    TurnOutput turn{
        .events = m_events, .backend = backend, .turn_id = input.turn_id, .limits = m_services.limits};
    if (m_services.tasks.started)
        m_services.tasks.started();
    core::Result<core::ExitStatus> exit = core::fail(std::string(core::kBackgroundTaskFailed));
    try {
        auto strand = asio::make_strand(m_services.runtime.executor());
        auto watch = watch_child(child, std::move(in), prompt, std::move(out), std::move(err), turn);
        exit = co_await asio::co_spawn(strand, std::move(watch), asio::use_awaitable);
    } catch (...) {
        // Reported below as a failed wait; the child is killed when `child` goes.
    }
    if (m_services.tasks.finished)
        m_services.tasks.finished();
    bool stop_requested = false;
    {
        auto held = co_await processes.lock.lock();
        auto entry = processes.turns.find(input.turn_id);
        if (entry != processes.turns.end() && entry->second.pid() == child.pid()) {
            processes.turns.erase(entry);
            stop_requested = processes.stopping.erase(input.turn_id) > 0;
        }
    }
    co_return finish_claude_turn(m_events, input.turn_id,
                                 ClaudeOutcomeInput{.backend = backend,
                                                    .exit = std::move(exit),
                                                    .last_error = std::move(turn.output.last_error),
                                                    .success_seen = turn.output.success_seen,
                                                    .diagnostics = std::move(turn.diagnostics),
                                                    .stop_requested = stop_requested});
}

core::Task<std::optional<core::ChildHandle>> ChatExecution::find_child_to_stop(const std::string& turn_id) {
    app::ProcessState& processes = *m_services.processes;
    auto held = co_await processes.lock.lock();
    auto entry = processes.turns.find(turn_id);
    if (entry == processes.turns.end())
        co_return std::nullopt;
    processes.stopping.insert(turn_id);
    co_return entry->second;
}

core::Task<core::Result<void>> ChatExecution::stop_agent_turn(std::string turn_id) {
    // Marked before looking for its agent: a turn still starting stops its agent once it lists it.
    m_starting.ask_stop(turn_id);
    if (co_await m_codex->stop_turn(turn_id))
        co_return core::Result<void>{};
    auto child = co_await find_child_to_stop(turn_id);
    if (!child)
        co_return core::Result<void>{};
    co_return m_services.signal(*child, SIGTERM);
}

core::Task<core::Result<void>> ChatExecution::stop(std::string turn_id, bool force) {
    m_starting.ask_stop(turn_id, force);
    if (co_await m_codex->stop_turn(turn_id)) {
        if (!force)
            co_return core::Result<void>{};
        co_return co_await m_codex->stop_all();
    }
    auto child = co_await find_child_to_stop(turn_id);
    if (!child)
        co_return core::Result<void>{};
    co_return m_services.signal(*child, force ? SIGKILL : SIGTERM);
}

RunningTurns::Send ChatExecution::page_sender() const {
    return [this](const AgentEvent& event) { send_to_page(m_events, event); };
}

core::json::OrderedJson ChatExecution::take_up_turns() {
    return m_turns->take_up(m_page, page_sender());
}

void ChatExecution::turn_settled(std::string_view turn_id, const core::Result<void>& result) {
    m_turns->finish(turn_id, result, page_sender());
}

void ChatExecution::stop_page_turns() {
    for (std::string& turn_id : m_turns->running()) {
        auto stop = [](ChatExecution& chats, std::string id) -> core::Task<void> {
            (void)co_await chats.stop_agent_turn(std::move(id));
        };
        core::spawn_detached(asio::make_strand(m_services.runtime.executor()),
                             stop(*this, std::move(turn_id)));
    }
}

core::Task<core::Result<core::AsyncLock>> ChatExecution::account_change() {
    AccountChange change{.runtime = m_services.runtime,
                         .gate = m_gate,
                         .processes = *m_services.processes,
                         .automations = *m_automations,
                         .codex = *m_codex,
                         .signal = m_services.signal,
                         .timings = m_services.stop_timings};
    co_return co_await agents::account_change(change);
}

} // namespace agents
