#pragma once

#include "core/result.h"

namespace app {
class CommandRegistry;
}

namespace account {

// The account commands: signing key, product and external links, runtime tool listings.
core::Result<void> register_account_commands(app::CommandRegistry& registry);

} // namespace account
