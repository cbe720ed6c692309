#pragma once

// Which runtimes are installed and signed in: the `probe_runtimes` command's body and the version probe.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"

namespace app {

inline constexpr std::chrono::milliseconds kVersionTimeLimit{4000};

// `program --version` with empty input: trimmed standard output, else trimmed standard error; none when it
// cannot start, ends otherwise than with exit status 0, or is late (a late run is killed and reaped).
core::Task<std::optional<std::string>> version(std::filesystem::path program,
                                               std::chrono::steady_clock::duration limit = kVersionTimeLimit);

// The Brisal account check: signed in, signing ready. Never fails.
struct Identity {
    bool signed_in = false;
    bool signing_ready = false;
};

struct AgentProbe {
    std::string id;    // "claude"
    std::string label; // "Claude"
    std::function<core::Result<std::filesystem::path>()> program;
    std::function<core::Task<bool>()> authenticated;
};

struct ProbeSources {
    std::function<std::optional<std::filesystem::path>()> brisal_runtime;
    std::function<core::Task<Identity>()> identity;
    std::vector<AgentProbe> agents;
    std::chrono::steady_clock::duration version_limit = kVersionTimeLimit;
};

// Builds the sources of one probe; the application's real ones are `default_probe_sources`.
using ProbeSourcesFactory = std::function<ProbeSources(core::Runtime&)>;

// The list of RuntimeStatus records in the order brisal, claude, codex; never fails. An agent whose probe
// task fails is left out.
core::Task<core::json::OrderedJson> probe_runtimes(ProbeSources sources);

} // namespace app
