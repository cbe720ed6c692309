#pragma once

// HTTPS transfers of the updater through libcurl: TLS verification on, HTTPS only (redirects included),
// a size cap on every answer, and a transfer that stalls or goes on too long is ended.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace platform::updater {

struct TransferSettings {
    // Certificates trusted instead of the system's (tests only).
    std::optional<std::filesystem::path> ca_file;
    std::chrono::seconds connect_timeout{30};
    // A transfer that receives no byte of the answer for this long is ended (within about a second).
    std::chrono::seconds stall_timeout{60};
    // A transfer still running after this long in all is ended.
    std::chrono::seconds total_timeout{30 * 60};
    long max_redirects = 5;
};

// Refuses anything but an absolute https URL with a host.
core::Result<void> require_https(std::string_view url);

// GET `url`; the body of a 200 answer of at most `max_bytes`.
core::Result<std::string> fetch_text(std::string_view url, std::size_t max_bytes,
                                     const TransferSettings& settings);

struct DownloadObserver {
    // Once, when the answer's headers are in: its length when the server gave one.
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    // For each piece of the body written.
    std::function<void(std::uint64_t chunk_length)> received;
};

// GET `url` into the open file `fd` (a 200 answer of at most `max_bytes`), reporting progress to `observer`.
core::Result<void> fetch_to_file(std::string_view url, int fd, std::uint64_t max_bytes,
                                 const TransferSettings& settings, const DownloadObserver& observer);

} // namespace platform::updater
