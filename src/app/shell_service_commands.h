#pragma once

#include "app/commands.h"
#include "app/runtime_probe.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// After a save of document `key`; for the conversations document, the ids of the conversations it holds, in
// order.
using DocumentStored =
    std::function<void(AppContext& context, std::string_view key, std::vector<std::string> ids)>;

// probe_runtimes (over the sources `probe_sources` builds per call), load_local_state, save_local_state
// (telling `stored` of each document written), get_launch_at_login, set_launch_at_login.
core::Result<void> register_shell_service_commands(CommandRegistry& registry,
                                                   ProbeSourcesFactory probe_sources,
                                                   DocumentStored stored = {});

} // namespace app
