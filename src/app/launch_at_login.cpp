/*
 * Ties the two launch-at-login commands to an autostart entry built anew on each call from the
 * environment and the running executable's path. Nothing is kept between calls, and a failure to
 * find either input is returned before the entry is queried or changed.
 */
#include "app/launch_at_login.h"

#include <string>
#include <unistd.h>

#include "core/files.h"
#include "platform/app_config.h"

namespace desktop {

namespace {

core::Result<std::filesystem::path> own_executable() {
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0)
        return core::fail("find the application executable: " + core::files::system_error_text(errno));
    // A link target that fills all 4096 bytes may have been cut short by readlink, so it is
    // refused rather than registered as a wrong path.
    if (static_cast<std::size_t>(n) >= buffer.size())
        return core::fail("find the application executable: path too long");
    buffer.resize(static_cast<std::size_t>(n));
    return std::filesystem::path(buffer);
}

} // namespace

core::Result<platform::Autostart> launch_agent() {
    TRY(auto config_dir, platform::Autostart::config_dir_from_environment());
    TRY(auto executable, own_executable());
    return platform::Autostart({
        .config_dir = std::move(config_dir),
        .identifier = std::string(platform::config::kIdentifier),
        .name = std::string(platform::config::kProductName),
        .executable = std::move(executable),
    });
}

core::Result<bool> get_launch_at_login() {
    TRY(auto agent, launch_agent());
    return agent.is_enabled();
}

core::Result<void> set_launch_at_login(bool enabled) {
    TRY(auto agent, launch_agent());
    return agent.set_enabled(enabled);
}

} // namespace desktop
