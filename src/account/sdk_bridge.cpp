/*
 * Sends requests to one long-lived helper process, writing each as a JSON line to its standard
 * input and reading lines back until one carries the same id. Both call_sdk and call_sdk_read go
 * through call_once, which takes the operations lock, then the state's own lock, and starts a
 * process only when the state holds none. A failed exchange drops that process, so the next call
 * starts a fresh one, and its error text is reduced to one of the fixed texts before it reaches
 * the caller.
 */
#include "account/sdk_bridge.h"

#include <array>

#include "account/brisal_gate.h"
#include "app/companions.h"
#include "core/channels.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/text.h"

namespace account {

using core::json::Json;

SdkBridge::SdkBridge(core::Child child, core::asio::posix::stream_descriptor input, core::LineReader output)
    : m_input(std::move(input)), m_output(std::move(output)), m_child(std::move(child)) {}

SdkBridge::~SdkBridge() {
    m_child.kill();
}

SdkBridgeConfig default_sdk_bridge_config() {
    return SdkBridgeConfig{
        .program = [] { return app::bundled_sidecar("brisal-sdk-bridge"); },
        .home = [] { return app::app_home(); },
    };
}

namespace sdk_bridge {

namespace {

// The methods call_once lets through; another name fails before the state lock is taken or a
// process is started.
constexpr std::array<std::string_view, 3> kMethods = {"listCredentials", "getPortfolio",
                                                      "requestAccountChange"};

// A reply without a result leaves that field JSON null, and an ok reply then hands null to the
// caller as its value.
struct Reply {
    std::optional<std::string> id;
    bool ok = false;
    Json result;
    std::optional<std::string> error;
};

// One reply line, or nullopt when it is unreadable (skipped).
std::optional<Reply> read_reply(std::string_view line) {
    // A line that names a key twice is refused, so id and ok never depend on which copy a parser
    // keeps.
    auto parsed = core::json::parse(line, core::json::DuplicateKeys::Refuse);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    Reply reply;
    auto ok = parsed->find("ok");
    if (ok == parsed->end() || !ok->is_boolean())
        return std::nullopt;
    reply.ok = ok->get<bool>();
    for (const char* key : {"id", "error"}) {
        auto found = parsed->find(key);
        if (found == parsed->end() || found->is_null())
            continue;
        // Null counts as absent, but another type for id or error makes the whole line unreadable.
        if (!found->is_string())
            return std::nullopt;
        (std::string_view(key) == "id" ? reply.id : reply.error) = found->get<std::string>();
    }
    if (auto result = parsed->find("result"); result != parsed->end())
        reply.result = std::move(*result);
    return reply;
}

core::Task<core::Result<Json>> call_once(BrisalSdkState& state, const SdkBridgeConfig& config,
                                         const std::string& method, const Json& args) {
    // Both locks stay held until the reply is in, so two requests never mix on the pipe. Keep this
    // order, operations first: code that took them the other way round could deadlock with this
    // one.
    core::AsyncLock operations = co_await brisal_gate::lock();
    if (std::ranges::find(kMethods, method) == kMethods.end())
        co_return core::fail("unsupported Brisal SDK method");
    const std::string id = core::ids::new_uuid_v4_text();
    core::AsyncLock slot = co_await state.lock.lock();
    if (!state.bridge) {
        CO_TRY(state.bridge, co_await start_bridge(config));
    }
    auto result = co_await call_process(*state.bridge, id, method, args, config);
    if (!result) {
        // This runs after a reply with ok false as well as after a timeout or a broken pipe, so
        // the next request never meets leftovers of a failed one.
        state.bridge.reset();
        co_return core::fail(safe_sdk_error(result.error()));
    }
    co_return result;
}

} // namespace

std::string safe_sdk_error(std::string_view text) {
    const std::string lower = core::text::to_ascii_lower(text);
    auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    // This pair is tested first, so a text that also contains "401" still counts as stale. "HTTP
    // 403" alone matches neither test and ends as kDataUnavailable, as does "Brisal SDK request
    // timed out".
    if (has("403") && has("another client"))
        return std::string(kStaleRequest);
    if (has("401") || has("invalid_grant") || has("invalid bearer") || has("not authenticated"))
        return std::string(kAuthenticationRequired);
    return std::string(kDataUnavailable);
}

std::string request_line(std::string_view id, std::string_view method, const Json& args) {
    Json request = {{"args", args}, {"id", id}, {"method", method}};
    return core::json::dump(request) + "\n";
}

core::Task<core::Result<std::shared_ptr<SdkBridge>>> start_bridge(const SdkBridgeConfig& config) {
    auto program = config.program();
    if (!program)
        co_return core::fail("bundled Brisal SDK bridge is missing");
    CO_TRY(fs::path home, config.home());
    core::SpawnOptions options{.program = std::move(*program), .cwd = std::move(home)};
    options.stdin_mode = core::Stdio::Pipe;
    options.stdout_mode = core::Stdio::Pipe;
    // Discarded, so the bridge cannot stall on a full error pipe that nobody reads.
    options.stderr_mode = core::Stdio::Null;
    auto child = core::Child::spawn(options);
    if (!child)
        co_return core::fail("start Brisal SDK bridge: " + child.error());
    core::UniqueFd input = child->take_stdin();
    if (!input.valid())
        co_return core::fail("SDK bridge stdin unavailable");
    core::UniqueFd output = child->take_stdout();
    if (!output.valid())
        co_return core::fail("SDK bridge stdout unavailable");
    auto executor = co_await core::asio::this_coro::executor;
    // release() gives up the descriptor because the stream owns and closes it from here on;
    // otherwise it would be closed twice.
    core::asio::posix::stream_descriptor writer(executor, input.release());
    core::LineReader reader(executor, std::move(output), config.max_line_bytes,
                            core::LineReader::Check::Utf8);
    co_return std::make_shared<SdkBridge>(std::move(*child), std::move(writer), std::move(reader));
}

core::Task<core::Result<Json>> call_process(SdkBridge& bridge, const std::string& id,
                                            const std::string& method, const Json& args,
                                            const SdkBridgeConfig& config) {
    const std::string line = request_line(id, method, args);
    auto [write_error, written] = co_await core::asio::async_write(
        bridge.input(), core::asio::buffer(line), core::asio::as_tuple(core::asio::use_awaitable));
    if (write_error || written == 0)
        co_return core::fail("write SDK request: " + core::files::system_error_text(write_error));

    // Skipped lines count towards max_lines too, and each line gets its own line_timeout. With the
    // defaults of 20 lines and 60 seconds, the reads of one call can take up to 20 minutes.
    for (std::size_t count = 0; count < config.max_lines; ++count) {
        // The value has three layers: nothing at all after the timeout, an error for a failed
        // read, and an empty optional at the end of the stream.
        auto next = co_await core::with_timeout(bridge.output().next_line(), config.line_timeout);
        if (!next)
            co_return core::fail("Brisal SDK request timed out");
        if (!*next)
            co_return core::fail("read SDK response: " + next->error());
        if (!**next)
            co_return core::fail("Brisal SDK bridge exited");
        auto reply = read_reply(***next);
        if (!reply || reply->id != id)
            continue;
        if (reply->ok)
            co_return std::move(reply->result);
        co_return core::fail(reply->error.value_or("Brisal SDK request failed"));
    }
    co_return core::fail("Brisal SDK bridge returned no matching response");
}

core::Task<core::Result<Json>> call_sdk(BrisalSdkState& state, const SdkBridgeConfig& config,
                                        std::string method, Json args) {
    co_return co_await call_once(state, config, method, args);
}

core::Task<core::Result<Json>> call_sdk_read(BrisalSdkState& state, const SdkBridgeConfig& config,
                                             std::string method, Json args) {
    auto first = co_await call_once(state, config, method, args);
    // The first failure dropped its process, so the second try runs on a new one and with a new
    // id. A stale request is returned as it is.
    if (!first && (first.error() == kDataUnavailable || first.error() == kAuthenticationRequired))
        co_return co_await call_once(state, config, method, args);
    co_return first;
}

} // namespace sdk_bridge

} // namespace account
