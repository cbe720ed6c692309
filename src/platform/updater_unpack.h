#pragma once

// Unpacks a verified update archive (tar, gzip-compressed) into an empty private directory. Only regular
// files and directories are written; an entry that is absolute, climbs out with "..", is a symbolic or hard
// link, a device, a FIFO or a socket, or comes twice, fails the whole unpacking. Files keep only their
// execute bits (0755 or 0644), directories get 0755.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/result.h"

namespace platform::updater {

struct UnpackLimits {
    std::uint64_t max_total_bytes = 2ULL * 1024 * 1024 * 1024; // of all files together
    std::size_t max_entries = 100'000;
};

// `target` must be an existing empty directory; on failure it may hold part of the archive.
core::Result<void> unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& target,
                                  const UnpackLimits& limits);

} // namespace platform::updater
