#pragma once

#include "app/commands.h"
#include "app/runtime_probe.h"

namespace app {

// probe_runtimes (over the sources `probe_sources` builds per call), load_local_state, save_local_state,
// get_launch_at_login, set_launch_at_login.
core::Result<void> register_shell_service_commands(CommandRegistry& registry,
                                                   ProbeSourcesFactory probe_sources);

} // namespace app
