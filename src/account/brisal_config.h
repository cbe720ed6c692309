#pragma once

// The Brisal configuration file shared with the runtime tool ($HOME/.config/brisal/config.json): its path,
// its two readers (they differ for a missing file) and the signed-in account's client id.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"

namespace account {

namespace fs = std::filesystem;

// The largest configuration file read; a bigger one is refused.
inline constexpr std::size_t kConfigFileCap = 1024 * 1024;

inline constexpr std::string_view kOAuthSessionMissing =
    "Brisal OAuth session is missing \u2014 sign in again";

namespace brisal_links {

// `.config/brisal/config.json` in `home`; "HOME is not set" when it is null, empty or not valid UTF-8.
core::Result<fs::path> config_path_for(const char* home);
// The same for $HOME.
core::Result<fs::path> config_path();

// Blocking read: a missing file is an error ("read Brisal config: {e}"); parse failures give "parse Brisal
// config: {e}" with a position only, never the file's content. Any JSON value is returned.
core::Result<core::json::Json> read_config_file(const fs::path& path);
// read_config_file on the runtime's blocking pool; a path failure is returned unchanged.
core::Task<core::Result<core::json::Json>> read_config(core::Runtime& runtime, core::Result<fs::path> path);

// The client id in the access token's claim `cid`.
core::Result<std::string> config_client_id(const core::json::Json& config);
// read_config then config_client_id.
core::Task<core::Result<std::string>> current_client_id(core::Runtime& runtime, core::Result<fs::path> path);
// The signed-in account's client id read from the file at $HOME now; blocking.
core::Result<std::string> client_id();

// 1 to 200 bytes of ASCII letters, digits, "_" and "-".
bool safe_brisal_id(std::string_view text);

} // namespace brisal_links

namespace brisal_signing {

// As brisal_links::read_config_file, but a missing file reads as an empty object.
core::Result<core::json::Json> read_config_file(const fs::path& path);
core::Task<core::Result<core::json::Json>> read_config(core::Runtime& runtime, fs::path path);

} // namespace brisal_signing

// Base64url without padding, else with canonical padding; the whole text must decode.
core::Result<std::string> decode_base64url(std::string_view text);

} // namespace account
