#pragma once

#include <filesystem>

#include "agents/harness_launch.h"
#include "app/companions.h"
#include "core/result.h"

namespace account::agent_access {

namespace fs = std::filesystem;

// Where the agents' command link lives and where the gate it leads to is shipped.
struct CliLinkPlaces {
    core::Result<fs::path> app_home; // the application home, or its failure ("HOME is not set")
    app::CompanionPlaces companions;
};

// Makes sure `bin` in the application home is a private directory holding a symbolic link `brisal` that
// resolves to the shipped `brisal-agent`, and returns `bin`. A correct link is left untouched; anything else
// there is repaired. Synchronous.
core::Result<fs::path> install_cli_link(const CliLinkPlaces& places);
// The same for this process: app::app_home() and the companions beside the running executable.
core::Result<fs::path> install_cli_link();

// How this process starts agents: agents::default_harness_paths(), the command link above and this
// process's environment as it is now.
agents::AgentLaunch default_agent_launch();

// The agents' workspace directory: `workspace` in the application home. No file-system access.
fs::path workspace_home(const fs::path& app_home);

} // namespace account::agent_access
