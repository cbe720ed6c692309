/*
 * Finds out which command line programs are present by running them with `--version`, and pairs
 * each answer with a sign-in check. The main runtime is probed first, then the agents in the order
 * given, and each result becomes one JSON record in a list. Missing callbacks and programs that
 * fail to answer turn into negative records, so the caller gets entries rather than errors.
 */
#include "app/runtime_probe.h"

#include <exception>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/process.h"
#include "core/text.h"

namespace app {

namespace {

using core::json::OrderedJson;
using namespace boost::asio::experimental::awaitable_operators;

// A version text is a line or two; anything past this is not an answer.
constexpr std::size_t kVersionOutputCap = 64 * 1024;

std::string trimmed(std::string_view bytes) {
    return std::string(core::text::trim(core::text::decode_lossy(bytes)));
}

// `installed` follows from having a version at all, not from its text: a program that exits with
// status 0 and prints nothing has an empty version and still counts as installed.
OrderedJson status_record(std::string_view id, std::string_view label,
                          const std::optional<std::string>& version, bool authenticated) {
    OrderedJson record;
    record["id"] = id;
    record["label"] = label;
    record["installed"] = version.has_value();
    record["authenticated"] = authenticated;
    record["version"] = version ? OrderedJson(*version) : OrderedJson(nullptr);
    return record;
}

// `agent` is held by reference across the awaits, so the caller must keep it alive until the task
// ends.
core::Task<OrderedJson> probe_agent(const AgentProbe& agent, std::chrono::steady_clock::duration limit) {
    auto program = agent.program ? agent.program() : core::fail("no program");
    if (!program)
        co_return status_record(agent.id, agent.label, std::nullopt, false);
    // The closure is a named local because the coroutine it returns reads its captures through it,
    // and it must exist until the await below is over.
    auto authenticated = [&]() -> core::Task<bool> {
        if (!agent.authenticated)
            co_return false;
        co_return co_await agent.authenticated();
    };
    // Both checks run at the same time and both results are awaited. A missing version is an
    // ordinary value, not a failure, so it does not cancel the sign-in check.
    auto [answer, signed_in] = co_await (version(*program, limit) && authenticated());
    co_return status_record(agent.id, agent.label, answer, signed_in);
}

} // namespace

core::Task<std::optional<std::string>> version(std::filesystem::path program,
                                               std::chrono::steady_clock::duration limit) {
    core::SpawnOptions options{
        .program = std::move(program),
        .args = {"--version"},
        .stdin_mode = core::Stdio::Null,
    };
    auto run = co_await core::run_capture(std::move(options), {limit, kVersionOutputCap, kVersionOutputCap});
    // Failure to run and a nonzero exit are treated alike: the output is ignored and no version is
    // returned.
    if (!run || !run->status.success())
        co_return std::nullopt;
    std::string out = trimmed(run->standard_output);
    if (!out.empty())
        co_return out;
    co_return trimmed(run->standard_error);
}

core::Task<OrderedJson> probe_runtimes(ProbeSources sources) {
    OrderedJson list = OrderedJson::array();

    auto runtime = sources.brisal_runtime ? sources.brisal_runtime() : std::nullopt;
    OrderedJson brisal;
    // Without a runtime path the identity check is not called, and the record says not signed in
    // and unable to sign.
    if (!runtime) {
        brisal = status_record("brisal", "Brisal", std::nullopt, false);
        brisal["canSign"] = false;
    } else {
        auto identity = [&]() -> core::Task<Identity> {
            if (!sources.identity)
                co_return Identity{};
            co_return co_await sources.identity();
        };
        auto [answer, account] = co_await (version(*runtime, sources.version_limit) && identity());
        brisal = status_record("brisal", "Brisal", answer, account.signed_in);
        brisal["canSign"] = account.signing_ready;
    }
    list.push_back(std::move(brisal));

    auto executor = co_await boost::asio::this_coro::executor;
    // Agents are probed one after another, so their records keep the list's order and their
    // waiting times add up.
    for (const auto& agent : sources.agents) {
        try {
            list.push_back(co_await boost::asio::co_spawn(executor, probe_agent(agent, sources.version_limit),
                                                          boost::asio::use_awaitable));
        } catch (...) {
            // A failed probe task leaves its entry out.
        }
    }
    co_return list;
}

} // namespace app
