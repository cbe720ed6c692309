#pragma once

#include "app/commands.h"
#include "core/result.h"

namespace app {

// Registers the bodies of every module that has them.
core::Result<void> register_commands(CommandRegistry& registry);

} // namespace app
