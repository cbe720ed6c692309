/*
 * Works out the account's identity by running the runtime tool and reading its JSON answer. The
 * whoami answer gives a first result, which the later steps can only lower: the signing right
 * needs a valid key in the configuration, and a rejected credentials run clears both flags.
 */
#include "account/brisal_auth.h"

#include <array>

#include "account/brisal_config.h"
#include "account/brisal_gate.h"
#include "account/brisal_signing.h"
#include "app/companions.h"
#include "core/json.h"
#include "core/process.h"
#include "core/text.h"

namespace account::brisal_auth {

namespace {

// Matched against lower-cased text, so a new phrase must be written in lower case.
constexpr std::array<std::string_view, 5> kRejectionPhrases = {
    "invalid_grant", "invalid bearer", "not authenticated", "401 unauthorized", "refresh token has expired"};

core::Task<std::expected<core::CapturedOutput, core::CaptureError>>
probe_run(const IdentityProbe& probe, const fs::path& program, std::string_view command,
          std::chrono::steady_clock::duration limit) {
    core::SpawnOptions options{.program = program, .args = {"--json", std::string(command)}};
    options.stdin_mode = core::Stdio::Inherit;
    const core::CaptureLimits limits{limit, probe.limits.max_stdout, probe.limits.max_stderr};
    co_return co_await core::run_capture(std::move(options), limits);
}

} // namespace

IdentityProbe default_identity_probe(core::Runtime& runtime) {
    return IdentityProbe{
        .runtime = runtime,
        .program = [] { return app::brisal_program(); },
        .config_path = brisal_links::config_path(),
        .limits = {},
    };
}

Identity parse_identity(std::string_view bytes) {
    auto answer = core::json::parse(bytes, core::json::DuplicateKeys::Allow);
    // Empty, malformed or non-object output reads as not signed in and not able to sign.
    if (!answer || !answer->is_object())
        return {};
    Identity identity;
    // The two fields are judged separately: auth "none" with canSign true gives signed_in false
    // and able_to_sign true.
    if (auto auth = answer->find("auth"); auth != answer->end() && auth->is_string())
        identity.signed_in = auth->get_ref<const std::string&>() != "none";
    if (auto can_sign = answer->find("canSign"); can_sign != answer->end() && can_sign->is_boolean())
        identity.able_to_sign = can_sign->get<bool>();
    return identity;
}

bool authentication_rejected(std::string_view standard_output, std::string_view standard_error) {
    // The newline keeps a phrase from matching across the end of one output and the start of the
    // other.
    const std::string text = core::text::to_ascii_lower(core::text::decode_lossy(standard_output) + "\n" +
                                                        core::text::decode_lossy(standard_error));
    return std::ranges::any_of(
        kRejectionPhrases, [&](std::string_view phrase) { return text.find(phrase) != std::string::npos; });
}

core::Task<Identity> identity(const IdentityProbe& probe) {
    // Held until the coroutine ends, so both tool runs and the configuration read fall under one
    // lock.
    core::AsyncLock held = co_await brisal_gate::lock();
    auto program = probe.program();
    if (!program)
        co_return Identity{};

    auto whoami = co_await probe_run(probe, *program, "whoami", probe.limits.whoami);
    if (!whoami)
        co_return Identity{};
    Identity result = parse_identity(whoami->standard_output);

    if (result.able_to_sign) {
        // Lowered first and raised again only by a valid key, so a missing path or unreadable file
        // leaves it false.
        result.able_to_sign = false;
        if (probe.config_path) {
            auto config = co_await brisal_signing::read_config(probe.runtime, *probe.config_path);
            result.able_to_sign = config && brisal_signing::config_has_valid_signing_key(*config);
        }
    }

    if (result.signed_in) {
        auto credentials = co_await probe_run(probe, *program, "credentials", probe.limits.credentials);
        // Both conditions are needed: a failed exit with "401 Unauthorized" clears the identity,
        // while a failed exit with some other message leaves the whoami result standing.
        if (credentials && !credentials->status.success() &&
            authentication_rejected(credentials->standard_output, credentials->standard_error))
            co_return Identity{};
    }
    co_return result;
}

} // namespace account::brisal_auth
