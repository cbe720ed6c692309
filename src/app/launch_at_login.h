#pragma once

// Launch at login: the bodies of the get_launch_at_login and set_launch_at_login commands.

#include "core/result.h"
#include "platform/autostart.h"

namespace desktop {

// The application's autostart entry, from the environment and the running executable.
core::Result<platform::Autostart> launch_agent();

core::Result<bool> get_launch_at_login();
core::Result<void> set_launch_at_login(bool enabled);

} // namespace desktop
