#pragma once

// Web pages the application opens in the user's browser: the Brisal web application's pages (only on trusted
// Brisal addresses) and any well-formed http(s) link handed over by the page.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"

namespace platform {
class Opener;
}

namespace account::brisal_links {

namespace fs = std::filesystem;

inline constexpr std::string_view kProductDomain = "brisal.com";
inline constexpr std::string_view kProductionApiBase = "https://api.brisal.com";
inline constexpr std::string_view kStagingApiBase = "https://api.staging.brisal.com";
inline constexpr std::string_view kProductionAppBase = "https://app.brisal.com";
inline constexpr std::string_view kStagingAppBase = "https://app.staging.brisal.com";

inline constexpr std::size_t kMaxLinkBytes = 2048;
inline constexpr std::string_view kAppUrlInvalid = "Brisal app URL is invalid";
inline constexpr std::string_view kOnlyWebLinks = "only valid HTTP(S) links can be opened";

// An https address on the product domain or one of its subdomains: at most 2048 bytes, no white space, and a
// host of letters, digits, "." and "-" only (no user information, port, backslash or percent-encoding).
bool trusted_brisal_url(std::string_view text);
// 1 to 5 ASCII digits with a value of 1 to 65535.
bool valid_port(std::string_view text);
// An http or https link with a well-formed authority (a host, or a bracketed address, with an optional port;
// no user information), at most 2048 bytes, without white space or control characters. Not trimmed.
bool well_formed_external_link(std::string_view text);

// The web application's base from the configuration (`appUrl`, else `baseUrl` mapped to its web application),
// or kAppUrlInvalid when it is not a trusted Brisal address.
core::Result<std::string> configured_app_base(const core::json::Json& config);

// Starts the opener with `url`, not waiting for it; returns `url` or "open {label}: {e}".
core::Result<std::string> open(platform::Opener& opener, const std::string& url, std::string_view label);

struct LinkServices {
    core::Runtime& runtime;
    core::Result<fs::path> config_path;
    platform::Opener& opener;
};

// The opened address of the plugin catalogue / of the signed-in account's signing-key setup.
core::Task<core::Result<std::string>> open_plugins(const LinkServices& services);
core::Task<core::Result<std::string>> open_signing_setup(const LinkServices& services);
// Opens a well-formed external link (trimmed first); synchronous.
core::Result<void> open_external_url(platform::Opener& opener, std::string_view url);

} // namespace account::brisal_links
