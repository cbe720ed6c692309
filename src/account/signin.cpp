/*
 * Runs a backend's command-line login tool, watches its output for a sign-in address and
 * afterwards asks whether the account is signed in. signin_agent claims an attempt, run_attempt
 * carries it through, and finish_attempt removes an entry that is left over. The attempts map,
 * guarded by the state's lock, holds at most one entry per backend. A newer claim or
 * cleanup_existing takes the entry away, and the older run notices when it next compares its id.
 * Events are sent under the same lock, so an attempt that has lost its entry sends none.
 */
#include "account/signin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "account/brisal_gate.h"
#include "account/brisal_links.h"
#include "account/text_rules.h"
#include "core/channels.h"
#include "core/line_reader.h"
#include "core/text.h"
#include "platform/opener.h"

namespace account::signin {

namespace {

using core::json::OrderedJson;
namespace asio = core::asio;

struct Backend {
    // A view into the caller's text. signin_agent holds that string in its coroutine frame for the
    // whole run, so the view stays valid.
    std::string_view id;
    std::optional<agents::Harness> agent; // nothing for Brisal
    std::string_view name;
};

std::optional<Backend> backend_for(std::string_view id) {
    if (id == "brisal")
        return Backend{id, std::nullopt, "Brisal"};
    if (auto agent = agents::harness_for_backend(id))
        return Backend{id, agent, agents::display_name(*agent)};
    return std::nullopt;
}

constexpr std::array<std::string_view, 3> kCodexDomains = {"openai.com", "openai.org", "chatgpt.com"};
constexpr std::array<std::string_view, 3> kClaudeDomains = {"anthropic.com", "claude.ai", "claude.com"};

std::vector<std::string_view> allowed_domains(std::string_view backend) {
    if (backend == "codex")
        return {kCodexDomains.begin(), kCodexDomains.end()};
    if (backend == "claude")
        return {kClaudeDomains.begin(), kClaudeDomains.end()};
    if (backend == "brisal")
        return {brisal_links::kProductDomain};
    // A backend without a list gets no domains, so extract_url refuses every address in its
    // output.
    return {};
}

// Lets an address be lifted out of running text: when a tool prints one in quotes or round
// brackets, the closing mark ends it and is left out.
bool ends_address(char32_t c) {
    return core::text::is_white_space(c) || c == U'"' || c == U'\'' || c == U')' || c == U',' || c == U'>' ||
           c == U']';
}

// Signal 9 to the login process's group, then to the process; results ignored. A reaped process is never
// signalled (the handle knows), nor a process id of 1 or less.
void kill_group(const core::ChildHandle& login) {
    (void)login.signal_group(SIGKILL);
    (void)login.signal(SIGKILL);
}

// ---- attempt operations (each under the attempts lock) ----

core::Task<std::uint64_t> claim_attempt(SigninState& state, const std::string& backend) {
    std::optional<core::ChildHandle> replaced;
    std::uint64_t id = 0;
    {
        core::AsyncLock held = co_await state.lock.lock();
        // The counter only rises, so two runs for one backend never share an id. If the first run
        // claimed 7 and the second 8, owned() is false for 7 from then on.
        id = state.next_attempt++;
        if (auto old = state.attempts.find(backend); old != state.attempts.end())
            replaced = old->second.login;
        state.attempts[backend] = SigninAttempt{.id = id, .login = std::nullopt};
    }
    // The old login is copied out above and signalled only here, so the lock is held just for the
    // swap of entries.
    if (replaced)
        kill_group(*replaced);
    co_return id;
}

// Reads the map without locking, so the caller must already hold the attempts lock.
bool owned(const SigninState& state, const std::string& backend, std::uint64_t id) {
    auto found = state.attempts.find(backend);
    return found != state.attempts.end() && found->second.id == id;
}

// The answer is a snapshot, as the lock is released on return. Use while_owned for a step that
// must happen while the attempt still holds its backend.
core::Task<bool> owns_attempt(SigninState& state, const std::string& backend, std::uint64_t id) {
    core::AsyncLock held = co_await state.lock.lock();
    co_return owned(state, backend, id);
}

core::Task<bool> set_attempt_login(SigninState& state, const std::string& backend, std::uint64_t id,
                                   core::ChildHandle login) {
    core::AsyncLock held = co_await state.lock.lock();
    if (!owned(state, backend, id))
        co_return false;
    state.attempts[backend].login = std::move(login);
    co_return true;
}

core::Task<bool> finish_attempt(SigninState& state, const std::string& backend, std::uint64_t id) {
    core::AsyncLock held = co_await state.lock.lock();
    // The id test keeps a late run from erasing the entry of the run that replaced it.
    if (!owned(state, backend, id))
        co_return false;
    state.attempts.erase(backend);
    co_return true;
}

// Under the lock, as one step: is the attempt still the backend's, then `then` (sending its event).
template <typename Then>
core::Task<bool> while_owned(SigninState& state, const std::string& backend, std::uint64_t id, Then then) {
    core::AsyncLock held = co_await state.lock.lock();
    if (!owned(state, backend, id))
        co_return false;
    // This runs with the lock held, which is why end_with erases the entry directly and does not
    // call finish_attempt, which takes the lock itself.
    then();
    co_return true;
}

// The attempt's ending: its event and the removal of its entry, or "cancelled" when it lost its backend.
core::Task<core::Result<void>> end_with(const SigninServices& services, const std::string& backend,
                                        std::uint64_t id, std::string_view kind,
                                        std::optional<std::string> message = std::nullopt) {
    auto send = [&] {
        services.emit(event(backend, kind, message));
        services.state.attempts.erase(backend);
    };
    if (!co_await while_owned(services.state, backend, id, send))
        co_return core::fail(std::string(kCancelled));
    // A message marks a failed ending, and the caller gets the same text that the event carried.
    // An ending without one, such as "done", is a success.
    if (message)
        co_return core::fail(std::move(*message));
    co_return core::Result<void>{};
}

core::Task<core::Result<void>> cancelled() {
    co_return core::fail(std::string(kCancelled));
}

// ---- output watchers ----

struct Watch {
    // The references must outlive both watchers; run_attempt sees to this by waiting for them
    // before its frame ends.
    const SigninServices& services;
    const std::string& backend;
    std::uint64_t id;
    // Shared by the watchers of both streams, so only the first address found on either is
    // announced.
    std::atomic<bool>& announced;
};

core::Task<void> watch_output(Watch watch, core::LineReader& reader) {
    for (;;) {
        auto line = co_await reader.next_line();
        if (!line) {
            // An overlong line is skipped, not fatal, because the address may still come on a
            // later one.
            if (line.error() == core::kLineTooLong)
                continue;
            break; // a read failure ends the stream
        }
        if (!*line)
            co_return;
        if (!core::text::is_valid_utf8(**line))
            break; // not text: the rest is only drained
        // Whoever took the entry away has also killed the tool, so there is no need to drain its
        // output before leaving.
        if (!co_await owns_attempt(watch.services.state, watch.backend, watch.id))
            co_return;
        auto address = extract_url(watch.backend, **line);
        // exchange returns the earlier value: the first address sees false and goes on, and later
        // ones see true and are passed over.
        if (!address || watch.announced.exchange(true))
            continue;
        if (!co_await owns_attempt(watch.services.state, watch.backend, watch.id))
            co_return;
        auto announce = [&] {
            // The address is opened from here only for codex; other backends get just the event,
            // which does not contain the address.
            if (watch.backend == "codex")
                (void)watch.services.opener.open(*address);
            watch.services.emit(event(watch.backend, "browser-open"));
        };
        if (!co_await while_owned(watch.services.state, watch.backend, watch.id, announce))
            co_return;
    }
    // Keep the tool's writes from failing or blocking: read and drop the rest.
    co_await reader.drain();
}

// Waits for the login process until `deadline` (killing it then), then gives the watchers their grace.
core::Task<void> exit_then_grace(core::Child& child, std::chrono::steady_clock::time_point deadline,
                                 std::chrono::steady_clock::duration grace,
                                 std::optional<core::Result<core::ExitStatus>>& exit, bool& timed_out) {
    // No value comes back both when the time is up and when the wait was cancelled; the comparison
    // with the clock below tells the two apart.
    auto waited =
        co_await core::with_timeout(child.async_wait(), deadline - std::chrono::steady_clock::now());
    if (!waited && std::chrono::steady_clock::now() < deadline)
        co_return; // cancelled: both streams ended first, the caller waits on
    if (!waited) {
        timed_out = true;
        kill_group(child.handle());
        child.kill();
        // The second wait collects the killed process, so `exit` is filled on this path too.
        waited = co_await child.async_wait();
    }
    // Stored before the pause, so the status is kept when the watchers finish during the grace and
    // this coroutine is cancelled.
    exit = std::move(*waited);
    // The tool's last lines may still be unread when it exits, so the watchers get this long
    // before the caller cancels them.
    co_await core::sleep_for(grace);
}

core::Task<void> both_watchers(Watch watch, core::LineReader& out, core::LineReader& err) {
    using namespace asio::experimental::awaitable_operators;
    co_await (watch_output(watch, out) && watch_output(watch, err));
}

// Ownership is tested again after waits that can be long, because another sign-in may have claimed
// the backend meanwhile. The session guard is taken before the operations lock. An error returned
// through CO_TRY sends no event and leaves the entry for signin_agent to remove.
core::Task<core::Result<void>> run_attempt(const SigninServices& services, const Backend& backend,
                                           const std::string& id_text, std::uint64_t id, fs::path program) {
    SigninState& state = services.state;
    const std::string name(backend.name);

    // An account that is already signed in ends as "done" without starting a tool. Agents get the
    // same test further down, once they are prepared and the provider guard is held.
    if (!backend.agent) {
        if (co_await services.brisal_signed_in())
            co_return co_await end_with(services, id_text, id, "done");
    }
    if (!co_await owns_attempt(state, id_text, id))
        co_return co_await cancelled();

    // Declared outside the branches so that the guard lives until the function returns, past the
    // final sign-in checks.
    core::AsyncLock session;
    if (!backend.agent) {
        CO_TRY(session, co_await services.account_change());
    }
    // The port is probed before the tool starts, so a port in use gives this message and not a
    // failed login later.
    if (backend.agent == agents::Harness::Codex && !login_port_available(services.limits.login_port)) {
        co_return co_await end_with(services, id_text, id, "error",
                                    name +
                                        " sign-in is already open in another app. Finish or close it, then "
                                        "try again.");
    }
    if (backend.agent) {
        if (auto prepared = agents::prepare(services.launch.paths, *backend.agent); !prepared) {
            // This ending sends no event: the entry is removed and the caller gets the text from
            // prepare, or "cancelled" if the backend was lost meanwhile.
            if (!co_await finish_attempt(state, id_text, id))
                co_return co_await cancelled();
            co_return core::fail(prepared.error());
        }
        CO_TRY(session, co_await services.provider_guard());
        if (!co_await owns_attempt(state, id_text, id))
            co_return co_await cancelled();
        CO_TRY(bool signed_in, co_await agents::authentication_status(services.launch, *backend.agent));
        if (signed_in)
            co_return co_await end_with(services, id_text, id, "done");
    }

    // This is the lock that SDK bridge requests take as well, so none of them runs while the
    // Brisal login tool does. It is released once the tool has exited.
    core::AsyncLock operations;
    if (!backend.agent)
        operations = co_await brisal_gate::lock();
    auto starting = [&] { services.emit(event(id_text, "starting")); };
    if (!co_await while_owned(state, id_text, id, starting))
        co_return co_await cancelled();

    core::SpawnOptions command{.program = std::move(program)};
    command.args = backend.id == "claude"  ? std::vector<std::string>{"auth", "login", "--claudeai"}
                   : backend.id == "codex" ? std::vector<std::string>{"login"}
                                           : std::vector<std::string>{"login", "--no-provision"};
    // With no input to read, a tool that asks a question meets the end of the file and does not
    // wait for an answer.
    command.stdin_mode = core::Stdio::Null;
    command.stdout_mode = core::Stdio::Pipe;
    command.stderr_mode = core::Stdio::Pipe;
    // A group of its own lets kill_group reach the tool's child processes without signalling this
    // application's group.
    command.group = core::ProcessGroup::New;
    if (backend.agent)
        agents::configure(services.launch, *backend.agent, command);
    auto spawned = core::Child::spawn(command);
    if (!spawned)
        co_return co_await end_with(services, id_text, id, "error", name + " is not available on this Mac.");
    core::Child child = std::move(*spawned); // killed (its group) if abandoned

    // Until the handle is stored, a run that takes over cannot kill this process. When the store
    // is refused, the process has to be killed and waited for here.
    if (!co_await set_attempt_login(state, id_text, id, child.handle())) {
        kill_group(child.handle());
        (void)co_await child.async_wait();
        co_return co_await cancelled();
    }
    core::UniqueFd out = child.take_stdout();
    core::UniqueFd err = child.take_stderr();
    if (!out.valid() || !err.valid()) {
        (void)co_await finish_attempt(state, id_text, id);
        co_return core::fail(std::string(kCouldNotStart));
    }

    auto executor = co_await asio::this_coro::executor;
    core::LineReader out_reader(executor, std::move(out), services.limits.max_line);
    core::LineReader err_reader(executor, std::move(err), services.limits.max_line);
    std::atomic<bool> announced = false;
    const Watch watch{services, id_text, id, announced};
    // One fixed point in time serves both waits below, so the second does not start the limit
    // afresh. If the limit were 10 minutes and the streams ended after 4, it would have 6 left.
    const auto deadline = std::chrono::steady_clock::now() + services.limits.login;
    std::optional<core::Result<core::ExitStatus>> exit;
    bool timed_out = false;
    {
        using namespace asio::experimental::awaitable_operators;
        // The side that ends first cancels the other. A child process that keeps the pipes open
        // after the tool exits would hold the watchers forever; the grace period puts an end to
        // that.
        co_await (both_watchers(watch, out_reader, err_reader) ||
                  exit_then_grace(child, deadline, services.limits.reader_grace, exit, timed_out));
    }
    out_reader.close();
    err_reader.close();
    if (!exit) {
        // Both streams ended before the process did.
        auto waited =
            co_await core::with_timeout(child.async_wait(), deadline - std::chrono::steady_clock::now());
        if (!waited) {
            timed_out = true;
            kill_group(child.handle());
            child.kill();
            waited = co_await child.async_wait();
        }
        exit = std::move(*waited);
    }
    operations.release();

    // A takeover kills the tool, which would look like a failed login. Testing ownership first
    // makes it end as "cancelled" and not as an error.
    if (!co_await owns_attempt(state, id_text, id))
        co_return co_await cancelled();
    // `exit` holds a value on every path to this point, but that value may be a failed wait, so it
    // is tested before success() is called.
    if (timed_out || !*exit || !(*exit)->success())
        co_return co_await end_with(services, id_text, id, "error",
                                    std::string(timed_out ? kTimedOut : kNotCompleted));

    // A successful exit is not taken as proof of a sign-in, so the status is asked for repeatedly,
    // with a pause between checks and none after the last: 3 checks make at most 2 pauses.
    for (int check = 1; check <= services.limits.auth_checks; ++check) {
        const bool signed_in = backend.agent ? co_await agents::authenticated(services.launch, *backend.agent)
                                             : co_await services.brisal_signed_in();
        if (signed_in)
            co_return co_await end_with(services, id_text, id, "done");
        if (check < services.limits.auth_checks)
            co_await core::sleep_for(services.limits.auth_pause);
    }
    co_return co_await end_with(services, id_text, id, "error", std::string(kNotCompleted));
}

} // namespace

OrderedJson event(std::string_view backend, std::string_view kind, std::optional<std::string_view> message) {
    OrderedJson payload;
    payload["backend"] = backend;
    payload["kind"] = kind;
    // Without a message the key is left out altogether and not set to null.
    if (message)
        payload["message"] = *message;
    return payload;
}

// Only the first https address on the line is considered; if its host is refused, a second one is
// not tried.
std::optional<std::string> extract_url(std::string_view backend, std::string_view raw_line) {
    constexpr std::string_view kScheme = "https://";
    // A login tool that colours its output wraps the address in escape sequences.
    const std::string plain = text_rules::strip_terminal_sequences(raw_line);
    const std::string_view line = plain;
    const std::size_t start = line.find(kScheme);
    if (start == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = line.substr(start);
    std::size_t end = 0;
    // Moves by whole characters, so a white space character of several bytes also ends the
    // address.
    while (end < rest.size()) {
        const auto next = core::text::decode_next(rest.substr(end));
        if (next.valid && ends_address(next.value))
            break;
        end += next.length;
    }
    const std::string_view candidate = rest.substr(0, end);
    if (text_rules::has_control_character(candidate))
        return std::nullopt;
    std::string_view authority = candidate.substr(kScheme.size());
    // The host part ends at the first slash, question mark or hash; when there is none, it is all
    // of the remaining text.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.empty())
        return std::nullopt;
    const std::string host = core::text::to_ascii_lower(authority);
    // Letters, digits, "." and "-" only: no user information, port, backslash or percent-encoding.
    const bool ldh = std::ranges::all_of(host, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
    if (!ldh)
        return std::nullopt;
    for (std::string_view domain : allowed_domains(backend)) {
        // The added dot demands a whole label: for claude.ai, "login.claude.ai" passes and
        // "notclaude.ai" does not. The address is returned as printed, since only the copy used
        // for comparing was put in lower case.
        if (host == domain || std::string_view(host).ends_with("." + std::string(domain)))
            return std::string(candidate);
    }
    return std::nullopt;
}

// Finds out by binding and listening on the loopback address. The probe socket is closed before
// the return, so the answer holds only for that moment, and a failure to create the socket counts
// as not available.
bool login_port_available(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // SO_REUSEADDR keeps old connections in TIME_WAIT from making a free port look busy.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return bound;
}

core::Task<void> cleanup_existing(SigninState& state, std::string backend) {
    core::AsyncLock held = co_await state.lock.lock();
    auto found = state.attempts.find(backend);
    if (found == state.attempts.end())
        co_return;
    // An entry without a login belongs to a run that has not stored its process yet. Once the
    // entry is gone, set_attempt_login refuses that run, which then kills the process itself.
    if (found->second.login)
        kill_group(*found->second.login);
    state.attempts.erase(found);
}

std::vector<core::ChildHandle> logins_at_exit(SigninState& state) {
    std::vector<core::ChildHandle> logins;
    // Waits for the lock at most one second, so closing the application cannot hang here; if that
    // time runs out, the list is empty. The handles are only collected, and signalling them is
    // left to the caller.
    if (auto held = state.lock.try_lock_for(std::chrono::seconds(1))) {
        for (const auto& [_, attempt] : state.attempts)
            if (attempt.login)
                logins.push_back(*attempt.login);
    }
    return logins;
}

core::Task<core::Result<void>> signin_agent(const SigninServices& services, std::string backend_text) {
    auto backend = backend_for(backend_text);
    if (!backend)
        co_return core::fail(std::string(kNotSupported));
    // The program is looked up before the claim, so a failed lookup leaves a sign-in already
    // running for this backend untouched.
    CO_TRY(fs::path program, backend->agent ? agents::program(services.launch.paths, *backend->agent)
                                            : services.brisal_program());
    const std::uint64_t id = co_await claim_attempt(services.state, backend_text);
    auto result = co_await run_attempt(services, *backend, backend_text, id, std::move(program));
    // An attempt that ended without its event (a failed preparation, guard or status check) leaves no entry.
    (void)co_await finish_attempt(services.state, backend_text, id);
    co_return result;
}

} // namespace account::signin
