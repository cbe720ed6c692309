#pragma once

#include <filesystem>

namespace account {

// Like `mkdir -p`, but the directories it creates are private (0700) from the start; existing ones are left
// as they are. Returns 0, or the errno value of the failure (ENOTDIR when a non-directory is in the way).
int create_directories_private(const std::filesystem::path& dir);

} // namespace account
