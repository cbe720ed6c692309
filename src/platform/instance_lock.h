#pragma once

#include <filesystem>

namespace platform {

enum class InstanceLock { Acquired, HeldElsewhere, Unavailable };

// Takes an exclusive lock on `file` (created private, links refused) for the rest of the process, so that a
// second process on the same application home can tell the first is running. Unavailable when the file
// cannot be opened or locked for another reason.
InstanceLock acquire_instance_lock(const std::filesystem::path& file);

} // namespace platform
