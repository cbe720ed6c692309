/*
 * Decides which addresses may be opened and passes them to the platform opener. Pages of the web
 * application are built from a base that comes from the configuration and must pass
 * trusted_brisal_url, while links from outside need only pass the looser
 * well_formed_external_link. Both checks cut out the authority with authority_of and judge that
 * part. The opening functions check first and call open last, so a refused address does not reach
 * the opener.
 */
#include "account/brisal_links.h"

#include <algorithm>

#include "account/brisal_config.h"
#include "account/text_rules.h"
#include "core/text.h"
#include "platform/opener.h"

namespace account::brisal_links {

namespace {

using core::json::Json;

// The text after `scheme` up to the first "#", "/" or "?".
std::string_view authority_of(std::string_view text, std::string_view scheme) {
    std::string_view rest = text.substr(scheme.size());
    return rest.substr(0, rest.find_first_of("#/?"));
}

// Capitals fail, so the caller lowers the host first. An empty host would pass, so it is tested
// separately. Leaving out ":", "@", "%" and the backslash is what rules out ports, user
// information and escapes.
bool is_ldh_host(std::string_view host) {
    return std::ranges::all_of(host, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

std::string_view without_trailing_slashes(std::string_view text) {
    while (text.ends_with('/'))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool trusted_brisal_url(std::string_view text) {
    constexpr std::string_view kScheme = "https://";
    if (text.size() > kMaxLinkBytes || text_rules::has_ascii_white_space(text) || !text.starts_with(kScheme))
        return false;
    const std::string host = core::text::to_ascii_lower(authority_of(text, kScheme));
    if (host.empty() || !is_ldh_host(host))
        return false;
    // The leading dot makes the match end at a label boundary: "app.brisal.com" passes,
    // "notbrisal.com" does not.
    const std::string subdomain_suffix = "." + std::string(kProductDomain);
    return host == kProductDomain || std::string_view(host).ends_with(subdomain_suffix);
}

bool valid_port(std::string_view text) {
    // Five digits at most keep the value at 99999 or below, so the sum cannot overflow. Leading
    // zeros are allowed: "00080" is 80, while "65536" fails the range test.
    if (text.empty() || text.size() > 5 ||
        !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    unsigned value = 0;
    for (char c : text)
        value = value * 10 + static_cast<unsigned>(c - '0');
    return value >= 1 && value <= 65535;
}

bool well_formed_external_link(std::string_view text) {
    if (text.size() > kMaxLinkBytes || text_rules::has_ascii_white_space(text) ||
        text_rules::has_control_character(text))
        return false;
    std::string_view scheme;
    for (std::string_view candidate : {"https://", "http://"}) {
        if (text.starts_with(candidate))
            scheme = candidate;
    }
    if (scheme.empty())
        return false;
    const std::string_view authority = authority_of(text, scheme);
    // Text before an "@" is user information and can look like the host, so such links are refused
    // whatever follows.
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return false;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        // For "[::1]:8080" close is 4 and the rest is ":8080". An empty "[]" has close at 1 and is
        // refused.
        if (close == std::string_view::npos || close < 2)
            return false;
        const std::string_view after = authority.substr(close + 1);
        return after.empty() || (after.starts_with(':') && valid_port(after.substr(1)));
    }
    const std::size_t colon = authority.find(':');
    if (colon == std::string_view::npos)
        return true;
    // Outside brackets a second colon would leave the port ambiguous, so an address such as "::1"
    // needs its brackets. "host:" goes on to valid_port and fails there as empty.
    if (colon == 0 || authority.find(':', colon + 1) != std::string_view::npos)
        return false;
    return valid_port(authority.substr(colon + 1));
}

core::Result<std::string> configured_app_base(const Json& config) {
    std::string candidate;
    auto member = [&](const char* key) -> const Json* {
        if (!config.is_object())
            return nullptr;
        auto found = config.find(key);
        return found != config.end() && found->is_string() ? &*found : nullptr;
    };
    // A value that is not a string counts as absent and falls through to baseUrl. An empty string
    // counts as present and then fails the address check below.
    if (const Json* app_url = member("appUrl")) {
        candidate = app_url->get<std::string>();
    } else {
        const Json* base_url = member("baseUrl");
        const std::string_view api =
            without_trailing_slashes(base_url ? base_url->get_ref<const std::string&>() : kProductionApiBase);
        if (api == kProductionApiBase)
            candidate = kProductionAppBase;
        else if (api == kStagingApiBase)
            candidate = kStagingAppBase;
        else
            candidate = api;
    }
    candidate = without_trailing_slashes(candidate);
    // Runs after both branches, so an unrecognised baseUrl used as it stands must also lie on the
    // product domain. The slashes were removed above because callers append paths such as
    // "/plugins".
    if (!trusted_brisal_url(candidate))
        return core::fail(std::string(kAppUrlInvalid));
    return candidate;
}

core::Result<std::string> open(platform::Opener& opener, const std::string& url, std::string_view label) {
    if (auto opened = opener.open(url); !opened)
        return core::fail("open " + std::string(label) + ": " + opened.error());
    return url;
}

core::Task<core::Result<std::string>> open_plugins(const LinkServices& services) {
    CO_TRY(Json config, co_await read_config(services.runtime, services.config_path));
    CO_TRY(std::string base, configured_app_base(config));
    co_return open(services.opener, base + "/plugins", "Brisal plugins");
}

core::Task<core::Result<std::string>> open_signing_setup(const LinkServices& services) {
    CO_TRY(Json config, co_await read_config(services.runtime, services.config_path));
    // Taken before the base address, so a missing session is reported ahead of a bad application
    // address.
    CO_TRY(std::string client_id, config_client_id(config));
    CO_TRY(std::string base, configured_app_base(config));
    co_return open(services.opener, base + "/agent-key?client_id=" + client_id, "Brisal signing setup");
}

core::Result<void> open_external_url(platform::Opener& opener, std::string_view url) {
    // The check and the opener both get this same trimmed copy, so what was checked is what is
    // opened.
    const std::string trimmed(core::text::trim(url));
    if (!well_formed_external_link(trimmed))
        return core::fail(std::string(kOnlyWebLinks));
    TRY_VOID(open(opener, trimmed, "link"));
    return {};
}

} // namespace account::brisal_links
