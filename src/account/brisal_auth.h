#pragma once

// Is a Brisal account signed in, and can the agents sign with it: asked of the runtime tool ("--json whoami",
// then "--json credentials") under the operations lock. Never fails: every problem reads as false.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/result.h"
#include "core/runtime.h"

namespace account::brisal_auth {

namespace fs = std::filesystem;

struct Identity {
    bool signed_in = false;
    bool able_to_sign = false;
    bool operator==(const Identity&) const = default;
};

struct ProbeLimits {
    std::chrono::steady_clock::duration whoami = std::chrono::seconds(4);
    std::chrono::steady_clock::duration credentials = std::chrono::seconds(8);
    std::size_t max_stdout = 2'097'152;
    std::size_t max_stderr = 65'536;
};

struct IdentityProbe {
    core::Runtime& runtime;
    std::function<core::Result<fs::path>()> program; // the runtime tool
    core::Result<fs::path> config_path;
    ProbeLimits limits;
};
// The runtime tool beside the application and the configuration file under $HOME.
IdentityProbe default_identity_probe(core::Runtime& runtime);

// The whoami answer, one JSON value: signed in when `auth` is a string other than "none"; may sign when
// `canSign` is exactly true.
Identity parse_identity(std::string_view bytes);
// True when the credentials output, decoded leniently and ASCII-lower-cased, carries a rejection phrase.
bool authentication_rejected(std::string_view standard_output, std::string_view standard_error);

// Able to sign also needs a valid signing key in the configuration file. A probe that does not finish within
// its limit or passes an output cap is killed and reaped; a late or failed credentials probe changes nothing.
core::Task<Identity> identity(const IdentityProbe& probe);

} // namespace account::brisal_auth
