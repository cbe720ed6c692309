/*
 * Runs the client's side of one application server: lines leave through a queue with a single
 * writer, and incoming lines are matched to waiting requests or handed to turns. request() enters
 * a sender in m_pending, queues its line and waits; read_stdout() finds that entry again by the id
 * in the answer. Notifications are staged per route and pushed in batches before the reader may
 * wait. start() puts these tasks on one strand, while the maps shared with callers have their own
 * mutexes. m_alive turns false once, and whoever turns it runs finish_close(), which ends the
 * pending requests, the routes and the write queue.
 */
#include "agents/codex_connection.h"

#include <csignal>
#include <cstdio>
#include <vector>

#include "agents/agent_process.h"
#include "core/files.h"
#include "core/text.h"

namespace agents::codex {

namespace {

bool is_cancellation(const boost::system::system_error& error) {
    return error.code() == asio::error::operation_aborted;
}

// Runs one of the connection's tasks, holding the connection until the task ends; an exception (a closed
// stream, a lost allocation) only ends the task.
core::Task<void> hold_while(std::shared_ptr<Connection> connection, core::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
    // Gives up the reference here rather than when the coroutine frame is freed; if it was the
    // last one, the destructor ends the routes at this point.
    connection.reset();
}

} // namespace

// For lines, m_offset is the start of the next unread one. With "{}\n[\n{}\n" (8 characters) the
// first call returns the text at 0 to 2 and sets the offset to 3; the second fails on "[", moves
// to 5 and returns the last object; the third finds offset 8 at the end and returns nothing.
std::optional<Json> NotificationReader::next() {
    if (auto* value = std::get_if<Json>(&m_message)) {
        // The moved-from value still counts as the variant's Json, so the flag is what keeps a
        // second call from returning an emptied value.
        if (std::exchange(m_taken, true))
            return std::nullopt;
        return std::move(*value);
    }
    auto* lines = std::get_if<NotificationLines>(&m_message);
    if (!lines)
        return std::nullopt;
    const std::string_view text = lines->text;
    while (m_offset < text.size()) {
        std::size_t end = text.find('\n', m_offset);
        // A last line without a newline ends at the text's end; the offset then becomes size + 1,
        // which stops the loop before substr could be given it.
        if (end == std::string_view::npos)
            end = text.size();
        auto parsed =
            core::json::parse(text.substr(m_offset, end - m_offset), core::json::DuplicateKeys::Allow);
        m_offset = end + 1;
        if (parsed)
            return std::move(*parsed);
    }
    return std::nullopt;
}

// Written by length, since a string_view need not end in a null character.
void print_to_stderr(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

Connection::Connection(asio::any_io_executor strand, ServerPipes pipes,
                       std::optional<core::ChildHandle> child, ConnectionLimits limits,
                       StderrSink stderr_sink)
    : m_strand(strand), m_input(strand), m_output(strand, std::move(pipes.output), limits.max_line),
      m_error(strand, std::move(pipes.error), limits.max_line, core::LineReader::Check::None),
      m_child(std::move(child)), m_limits(limits), m_stderr_sink(std::move(stderr_sink)) {
    // release() hands the descriptor to m_input, which closes it from then on. Without one,
    // m_input stays unopened and a write on it ends with an error.
    if (pipes.input)
        m_input.assign(pipes.input.release());
}

// The tasks spawned by start() each hold the connection, so none of them can still be using the
// members here and no lock is taken.
Connection::~Connection() {
    // The routes' receivers see their channel end.
    for (auto& [_, route] : m_routes)
        route->close();
}

std::shared_ptr<Connection> Connection::start(asio::any_io_executor io, ServerPipes pipes,
                                              std::optional<core::Child> child, ConnectionLimits limits,
                                              StderrSink stderr_sink) {
    // One strand means that steps of these tasks never overlap, even when several threads run
    // `io`; m_staged relies on this and has no mutex.
    auto strand = asio::make_strand(io);
    std::optional<core::ChildHandle> handle;
    // The handle must be taken before the child is moved into wait_child(); it is what pid() and
    // kill_group() use afterwards.
    if (child)
        handle = child->handle();
    // The constructor is private, which std::make_shared could not reach.
    std::shared_ptr<Connection> connection(
        new Connection(strand, std::move(pipes), std::move(handle), limits, std::move(stderr_sink)));
    // Each task holds the connection until it ends.
    core::spawn_detached(strand, hold_while(connection, connection->run_writer()));
    core::spawn_detached(strand, hold_while(connection, connection->read_stdout()));
    core::spawn_detached(strand, hold_while(connection, connection->read_stderr()));
    if (child)
        core::spawn_detached(strand, hold_while(connection, connection->wait_child(std::move(*child))));
    return connection;
}

std::optional<pid_t> Connection::pid() const {
    // Zero and negative ids address process groups in signal calls, so they are not given out as
    // the id of a process.
    if (!m_child || m_child->pid() <= 0)
        return std::nullopt;
    return m_child->pid();
}

// ---- writing ----

core::Task<void> Connection::run_writer() {
    // The only place that writes to m_input, one job at a time, so two lines cannot mix. The loop
    // ends when the closed queue has nothing left; closing the input then shows the server its
    // end.
    for (;;) {
        std::optional<WriteJob> job = co_await m_writes.pop();
        if (!job)
            break;
        // Detached writes have no flag and are not skipped. The flag is read only before the write
        // starts; a line already on its way is not called back.
        if (job->abandoned && job->abandoned->load())
            continue; // its requester gave up before the line went out
        auto [error, written] =
            co_await asio::async_write(m_input, asio::buffer(job->line), asio::as_tuple(asio::use_awaitable));
        if (error) {
            job->done.send(core::fail("write ChatGPT request: " + core::files::system_error_text(error)));
        } else if (written == 0) {
            // async_write ends when the whole buffer is out or on an error, so zero bytes without
            // an error means the line was empty.
            job->done.send(core::fail("write ChatGPT request: no bytes were written"));
        } else {
            job->done.send(core::Result<void>{});
        }
    }
    boost::system::error_code ignored;
    m_input.close(ignored);
}

// The awaited value has three layers: no outer value is a time-out, no inner value is a sender
// destroyed without an outcome, and the innermost result is what the writer reported.
core::Task<core::Result<void>> Connection::write(std::string line, std::chrono::steady_clock::duration limit,
                                                 std::string_view what) {
    auto [sender, receiver] = core::make_oneshot<core::Result<void>>();
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    if (!m_writes.push(WriteJob{.line = std::move(line), .done = std::move(sender), .abandoned = abandoned}))
        co_return core::fail(std::string(kNotRunning));
    auto waiting = receiver.receive();
    auto written = co_await core::with_timeout(std::move(waiting), limit);
    if (!written) {
        // Set before close(), which still lets queued lines go out: otherwise the writer could
        // send a line whose caller has already been told that it failed.
        abandoned->store(true);
        close(std::string(kStoppedResponding)); // a server that reads no input serves nobody
        co_return core::fail(std::string(kRequestTimedOut) + std::string(what));
    }
    if (!*written)
        co_return core::fail(std::string(kNotRunning)); // the writer stopped without writing it
    co_return std::move(**written);
}

void Connection::write_detached(std::string line) {
    // The receiver is dropped on return, so the outcome reaches nobody. Not waiting matters
    // because the caller is the output reader: waiting for the server to read could stall both
    // sides if the server was itself blocked on writing.
    auto [sender, receiver] = core::make_oneshot<core::Result<void>>();
    (void)m_writes.push(WriteJob{.line = std::move(line), .done = std::move(sender), .abandoned = nullptr});
}

core::Task<core::Result<void>> Connection::notify(std::string method, Json params,
                                                  std::chrono::steady_clock::duration limit) {
    // write() keeps the name only as a view; `method` lives in this coroutine's frame until the
    // await is over.
    co_return co_await write(notification_line(method, params), limit, method);
}

// ---- requests ----

core::Task<core::Result<Json>> Connection::request(std::string method, Json params,
                                                   std::chrono::steady_clock::duration limit) {
    // Only a shortcut; the test of m_pending_closed under the mutex below is the one that decides.
    if (!alive())
        co_return core::fail(std::string(kNotRunning));
    // Gives the value before the increment, so the ids run 1, 2, 3 and callers on different
    // threads never share one.
    const std::uint64_t id = m_next_id.fetch_add(1);
    auto [sender, receiver] = core::make_oneshot<core::Result<Json>>();
    {
        std::lock_guard lock(m_pending_mutex);
        // A close between the test above and this entry would never reach it.
        if (m_pending_closed)
            co_return core::fail(*m_pending_closed);
        // Entered before the line is written, because the answer can arrive before write() resumes
        // here; complete_request() would find no entry and drop it.
        m_pending.insert_or_assign(id, std::move(sender));
    }
    // The two waits are limited separately: with a limit of 10 s, a write taking 9 s and an answer
    // 9 s later both pass, 18 s in all.
    auto written = co_await write(request_line(id, method, params), limit, method);
    if (!written) {
        // No answer is awaited any more, so the entry must not stay in the map. If a close has
        // already taken it, this does nothing.
        remove_pending(id);
        co_return core::fail(std::move(written.error()));
    }
    auto waiting = receiver.receive();
    auto answer = co_await core::with_timeout(std::move(waiting), limit);
    if (!answer) {
        // Removed before the close, which fails whatever is still pending; this caller gets the
        // time-out text with its method, the others get kStoppedResponding.
        remove_pending(id);
        // The server is replaced by the next turn; the other turns on it end now rather than wait for it.
        close(std::string(kStoppedResponding));
        co_return core::fail(std::string(kRequestTimedOut) + method);
    }
    // The sender went away without an outcome. A close does send one, and its reason comes back
    // through the return below.
    if (!*answer)
        co_return core::fail(std::string(kRequestChannelClosed));
    co_return std::move(**answer);
}

void Connection::remove_pending(std::uint64_t id) {
    // Declared before the lock, so it is destroyed after the mutex is released; whatever dropping
    // the sender sets off does not run under m_pending_mutex.
    core::OneShotSender<core::Result<Json>> removed;
    std::lock_guard lock(m_pending_mutex);
    if (auto entry = m_pending.find(id); entry != m_pending.end()) {
        removed = std::move(entry->second);
        m_pending.erase(entry);
    }
}

void Connection::complete_request(std::uint64_t id, core::Result<Json> outcome) {
    core::OneShotSender<core::Result<Json>> sender;
    {
        std::lock_guard lock(m_pending_mutex);
        auto entry = m_pending.find(id);
        // An answer that comes after its time-out, a second answer to the same id, or an id never
        // given out ends here without effect.
        if (entry == m_pending.end())
            return;
        // Taking the sender out under the mutex decides between this answer and a close: whichever
        // removes the entry gives the request its single outcome, which is sent after the lock is
        // released.
        sender = std::move(entry->second);
        m_pending.erase(entry);
    }
    sender.send(std::move(outcome));
}

std::size_t Connection::pending_count() const {
    std::lock_guard lock(m_pending_mutex);
    return m_pending.size();
}

// ---- routes ----

void Connection::register_route(const std::string& thread_id, Route route) {
    // Carries the earlier route out of the locked block, so that its queue is closed without
    // holding m_routes_mutex.
    Route replaced;
    {
        std::lock_guard lock(m_routes_mutex);
        // finish_close() sets the reason and tells the known routes under this same mutex, so a
        // new route either is in the map by then or sees the reason here; it cannot miss Closed.
        if (m_routes_closed)
            route->push(Closed{*m_routes_closed});
        auto& slot = m_routes[thread_id];
        replaced = std::exchange(slot, std::move(route));
    }
    if (replaced)
        replaced->close();
}

void Connection::unregister_route(const std::string& thread_id) {
    std::lock_guard lock(m_routes_mutex);
    // Only drops the map's reference. Unlike a replaced route, the queue is not closed, and its
    // holder can still read what is in it.
    m_routes.erase(thread_id);
}

std::size_t Connection::route_count() const {
    std::lock_guard lock(m_routes_mutex);
    return m_routes.size();
}

void Connection::note_loaded(const std::string& thread_id) {
    std::lock_guard lock(m_loaded_mutex);
    // A set: noting a thread twice leaves one entry, and one forget removes it.
    m_loaded.insert(thread_id);
}

void Connection::forget_loaded(const std::string& thread_id) {
    std::lock_guard lock(m_loaded_mutex);
    m_loaded.erase(thread_id);
}

bool Connection::has_loaded(const std::string& thread_id) const {
    std::lock_guard lock(m_loaded_mutex);
    return m_loaded.contains(thread_id);
}

void Connection::route(ServerMessage message, const std::optional<std::string>& thread_id) {
    std::lock_guard lock(m_routes_mutex);
    // An id without a registered route drops the message, while no id at all sends a copy to every
    // route; a caller must not pass an empty optional for a thread it merely failed to find.
    if (thread_id) {
        if (auto found = m_routes.find(*thread_id); found != m_routes.end())
            stage(found->second, std::move(message));
        return;
    }
    for (auto& [_, route] : m_routes)
        stage(route, message); // a closed route refuses it
}

void Connection::stage(const Route& route, ServerMessage message) {
    std::vector<ServerMessage>* messages = nullptr;
    for (auto& [staged_route, staged] : m_staged) {
        // Compared by pointer, not by thread id, so when a route is replaced between two flushes
        // the old and the new queue keep separate batches.
        if (staged_route == route)
            messages = &staged;
    }
    if (!messages)
        messages = &m_staged.emplace_back(route, std::vector<ServerMessage>{}).second;
    // Consecutive lines travel as one text.
    const auto* lines = std::get_if<NotificationLines>(&message);
    // Only the last staged message is looked at, which keeps the order: lines A and B, a reduced
    // notification, then line C become three messages, "A\nB\n", the reduced one and "C\n".
    // Joining works because each text already ends in a newline.
    if (lines && !messages->empty()) {
        if (auto* last = std::get_if<NotificationLines>(&messages->back())) {
            last->text += lines->text;
            return;
        }
    }
    messages->push_back(std::move(message));
}

void Connection::flush_routes() {
    // The staged pair holds its own reference to the queue, so a route unregistered since then is
    // still valid here, and no lock on m_routes is needed.
    for (auto& [route, messages] : m_staged)
        (void)route->push_all(messages);
    m_staged.clear();
}

// ---- reading ----

void Connection::handle_line(std::string text) {
    // `line` is a view into `text`, so `text` must not change while `line` is still needed.
    std::string_view line = core::text::trim(text);
    if (line.empty())
        return;
    // Tested before any parsing. If the skimmed remains name a request or a thread, only that one
    // is told and the connection stays open.
    if (!core::text::is_valid_utf8(line)) {
        // Output that is not text, and belongs to nothing the client can name, is a broken server's.
        if (!handle_reduced(skim_line(line), kMessageUnreadable))
            close(std::string(kOutputFailed) + std::string(core::kInvalidUtf8));
        return;
    }
    // Most lines are notifications: their turn reads them.
    if (auto routing = skim_notification(line)) {
        // Equal sizes mean nothing was trimmed, and the buffer is reused without a copy. Otherwise
        // a temporary string is built first, since `line` points into the text being replaced.
        if (line.size() != text.size())
            text = std::string(line);
        text += '\n';
        route(NotificationLines{std::move(text)}, routing->thread_id);
        return;
    }
    auto parsed = core::json::parse(line, core::json::DuplicateKeys::Allow);
    // Valid text that is not JSON. Unlike bytes that are not UTF-8, a line that names no request
    // or thread is dropped here and the server keeps running.
    if (!parsed) {
        (void)handle_reduced(skim_line(line), kMessageUnreadable);
        return;
    }
    Json& message = *parsed;
    switch (classify(message)) {
    case MessageKind::Response:
        complete_request(message["id"].get<std::uint64_t>(), response_outcome(message));
        break;
    case MessageKind::ServerRequest:
        // The client serves no requests of the server; the refusal carries the request's own id,
        // so that the server can match it.
        write_detached(refusal_line(message["id"]));
        break;
    case MessageKind::Notification: {
        // Read out before the message is moved into route() on the next line.
        auto thread_id = extract_thread_id_from_notification(message);
        route(std::move(message), thread_id);
        break;
    }
    case MessageKind::Ignored:
        break;
    }
}

bool Connection::handle_reduced(Json message, std::string_view problem) {
    switch (classify(message)) {
    // For a request 7, an oversized answer with a "result" completes it with the reduced result,
    // while an unreadable one fails it with `problem`. Either way only request 7 ends and the
    // others go on.
    case MessageKind::Response: {
        const auto id = message["id"].get<std::uint64_t>();
        // An answer past the limit is the server's own: its small members stand for it (the client's requests
        // read only ids from their results). An answer that is not JSON text is not taken at all.
        if (problem == kMessageTooLarge && (message.contains("error") || message.contains("result")))
            complete_request(id, response_outcome(message));
        else
            complete_request(id, core::fail(std::string(problem)));
        return true;
    }
    case MessageKind::ServerRequest:
        write_detached(refusal_line(message["id"]));
        return true;
    case MessageKind::Notification:
        // A notification of no thread is none of a turn's: the pinned server names the thread in each.
        if (auto thread_id = extract_thread_id_from_notification(message)) {
            route(ReducedNotification{.message = std::move(message), .problem = std::string(problem)},
                  thread_id);
            return true;
        }
        return false;
    case MessageKind::Ignored:
        return false;
    }
    return false;
}

core::Task<void> Connection::read_stdout() {
    for (;;) {
        // While whole lines are buffered they are only staged, so 40 lines from one read reach a
        // turn in one push. Without the flush before a wait, they would sit here until the server
        // wrote again.
        if (!m_output.has_buffered_line())
            flush_routes(); // before the reader waits for more
        auto line = co_await m_output.next_line();
        if (!line) {
            // Flushed before the close, which pushes Closed to the routes: a turn must get the
            // notifications that came before the failure first.
            flush_routes();
            close(std::string(kOutputFailed) + line.error());
            break;
        }
        // The end of the output, so there is nothing left to drain.
        if (!*line) {
            flush_routes();
            close(std::string(kClosedUnexpectedly));
            co_return;
        }
        // Only this line was too long; the loop goes on with the next one.
        if (auto* oversized = std::get_if<OversizedLine>(&**line))
            (void)handle_reduced(std::move(oversized->reduced), kMessageTooLarge);
        else
            handle_line(std::move(std::get<std::string>(**line)));
    }
    // A server that still writes must never block on a full pipe.
    co_await m_output.drain();
}

// Trouble on this stream does not close the connection; that is left to the output reader, the
// exit watcher and the requests.
core::Task<void> Connection::read_stderr() {
    std::size_t reported = 0;
    for (;;) {
        auto line = co_await m_error.next_line();
        if (!line) {
            // An overlong line is skipped and does not count towards the reported ones.
            if (line.error() == core::kLineTooLong)
                continue;
            break;
        }
        if (!*line)
            co_return;
        // Past the limit (100 by default) lines are still read but no longer passed on, so the
        // server cannot block on a full error pipe.
        if (reported < m_limits.reported_stderr_lines) {
            ++reported;
            if (m_stderr_sink)
                m_stderr_sink(std::string(kStderrPrefix) + stderr_report(**line) + "\n");
        }
    }
    co_await m_error.drain();
}

core::Task<void> Connection::wait_child(core::Child child) {
    // The failure that stands if the wait ends with an exception of an unknown kind, which the
    // last handler swallows.
    core::Result<core::ExitStatus> status = core::fail(std::string(core::kBackgroundTaskFailed));
    try {
        // The exited server stays unreaped until its group is killed, so that the group id cannot be reused
        // meanwhile.
        status = co_await child.async_wait_for_exit();
    } catch (const boost::system::system_error& error) {
        if (is_cancellation(error))
            co_return; // the runtime is going away; the child dies with its handle
        status = core::fail(core::files::system_error_text(error.code()));
    } catch (...) {
    }
    if (status) {
        // With ServerExited, finish_close() leaves the group alone, because the kill follows
        // below. If the connection is already closed this call does nothing and the earlier reason
        // stays.
        close(std::string(kExitedWith) + status->describe(), CloseCause::ServerExited);
    } else {
        close(std::string(kWaitFailed) + status.error());
    }
    // What the server left in its group ends with it, also after an earlier close.
    (void)kill_group();
    // Reaps the child, and must come after the kill: until then the unreaped process keeps its id
    // from being given to another.
    try {
        (void)co_await child.async_wait();
    } catch (...) {
        // Cancelled: the handle's destructor reaps it in the background.
    }
    // Gives the readers time (2 s by default) to take in what the server wrote last, before the
    // streams are closed under them.
    try {
        co_await core::sleep_for(m_limits.exit_grace);
    } catch (...) {
    }
    shut_streams();
}

void Connection::shut_streams() {
    m_writes.close();
    // The readers and the writer use these streams on the strand, so they are closed there too;
    // `self` keeps the connection alive until the handler has run.
    asio::post(m_strand, [self = shared_from_this()] {
        self->m_output.close();
        self->m_error.close();
        boost::system::error_code ignored;
        self->m_input.close(ignored);
    });
}

// ---- closing ----

core::Result<void> Connection::kill_group() {
    // Success without a child lets discard() go on and close such a connection.
    if (!m_child)
        return {};
    return signal_process_group(*m_child, SIGKILL);
}

core::Result<void> Connection::discard(const std::string& reason) {
    {
        std::lock_guard lock(m_close_mutex);
        // Already closed: this counts as success, and the first reason stands.
        if (!m_alive.load())
            return {};
        // Killed while m_alive is still true and the mutex is held. The reader may see the output
        // end at once, but its close() waits for the mutex and then finds the connection closed. A
        // failed kill returns with nothing changed.
        if (auto killed = kill_group(); !killed)
            return killed;
        m_alive.store(false);
    }
    finish_close(reason, CloseCause::Other);
    return {};
}

void Connection::close(const std::string& reason, CloseCause cause) {
    {
        std::lock_guard lock(m_close_mutex);
        // exchange() lets one caller through; later ones see false and return, so finish_close()
        // runs once.
        if (!m_alive.exchange(false))
            return;
    }
    finish_close(reason, cause);
}

void Connection::finish_close(const std::string& reason, CloseCause cause) {
    // A closed connection is never used again: a server left running would only hold its resources. After the
    // server's own exit the exit watcher kills what it left in its group.
    if (cause != CloseCause::ServerExited)
        (void)kill_group();

    std::map<std::uint64_t, core::OneShotSender<core::Result<Json>>> pending;
    {
        std::lock_guard lock(m_pending_mutex);
        // Set in the same locked block as the swap: a request is either in the swapped map and
        // failed below, or finds the reason when it tries to enter itself. The senders run after
        // the lock is released.
        m_pending_closed = reason;
        pending.swap(m_pending);
    }
    for (auto& [_, sender] : pending)
        sender.send(core::fail(reason));
    {
        std::lock_guard lock(m_routes_mutex);
        // The routes stay in the map and their queues stay open; register_route() reads this
        // reason for those that come later.
        m_routes_closed = reason;
        for (auto& [_, route] : m_routes)
            route->push(Closed{reason});
    }
    // Lines already queued still go out; the writer then closes the server's input.
    m_writes.close();
}

} // namespace agents::codex
