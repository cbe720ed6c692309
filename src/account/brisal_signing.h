#pragma once

// The agent signing key: its form check and its save into the Brisal configuration file.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"

namespace agents {
class SessionGate;
}

namespace account::brisal_signing {

namespace fs = std::filesystem;

// The key trimmed of white space, or the first rule it breaks: "signing key must start with brsk1.",
// "invalid base64url data", "invalid encoded JSON", "signing key does not contain a valid keypair".
core::Result<std::string> validate_signing_key(std::string_view text);
// True when `signingKey` is a string that passes validate_signing_key.
bool config_has_valid_signing_key(const core::json::Json& config);

// The file's written form: two-space indentation, keys in ascending order at every depth, a final line feed.
std::string written_form(const core::json::Json& config);
// Replaces the file at `path` with `config` in the written form: missing parents are created private, the
// temporary file beside it is private from its creation, flushed, renamed into place, and removed on every
// failure. Blocking.
core::Result<void> write_config(const fs::path& path, const core::json::Json& config);

struct SigningKeySave {
    core::Runtime& runtime;
    agents::SessionGate& gate;
    core::Result<fs::path> config_path;
};

// Stores the key as `signingKey`, keeping every other member. Fails at once while the session gate is held;
// needs a signed-in account; holds the operations lock from the read until the new file is in place.
core::Task<core::Result<void>> save_signing_key(const SigningKeySave& save, std::string key);

} // namespace account::brisal_signing
