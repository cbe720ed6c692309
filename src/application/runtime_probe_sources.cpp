/*
 * Supplies the callables through which the runtime probe looks up the bundled companion, the
 * Brisal identity and the two agents. Building the sources checks nothing; the work happens when a
 * callable is invoked, so each call sees the current state.
 */
#include "application/runtime_probe_sources.h"

#include "account/agent_access.h"
#include "account/brisal_auth.h"
#include "agents/harness.h"
#include "agents/harness_launch.h"
#include "app/companions.h"

namespace app {

namespace {

// The launch services live in this frame for as long as the check runs.
core::Task<bool> agent_signed_in(agents::Harness kind) {
    const agents::AgentLaunch launch = account::agent_access::default_agent_launch();
    co_return co_await agents::authenticated(launch, kind);
}

} // namespace

ProbeSources default_probe_sources(core::Runtime& runtime) {
    // The inner lambdas copy kind because they outlive this call.
    auto agent = [](agents::Harness kind) {
        return AgentProbe{
            .id = std::string(agents::backend_id(kind)),
            .label = std::string(agents::display_name(kind)),
            .program = [kind] { return agents::program(agents::default_harness_paths(), kind); },
            .authenticated = [kind] { return agent_signed_in(kind); },
        };
    };
    return ProbeSources{
        .brisal_runtime = [] { return bundled_sidecar("brisal-runtime"); },
        .identity = [&runtime]() -> core::Task<Identity> {
            // The runtime is held by reference and must outlive the returned sources. The probe
            // stays in this coroutine's frame until the awaited check ends.
            const auto probe = account::brisal_auth::default_identity_probe(runtime);
            const auto account = co_await account::brisal_auth::identity(probe);
            co_return Identity{.signed_in = account.signed_in, .signing_ready = account.able_to_sign};
        },
        .agents = {agent(agents::Harness::Claude), agent(agents::Harness::Codex)},
    };
}

} // namespace app
