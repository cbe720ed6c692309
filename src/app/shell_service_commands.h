#pragma once

#include "app/commands.h"

namespace app {

// probe_runtimes, load_local_state, save_local_state, get_launch_at_login, set_launch_at_login.
core::Result<void> register_shell_service_commands(CommandRegistry& registry);

} // namespace app
