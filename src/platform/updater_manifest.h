#pragma once

// The update endpoint's answer: {version, notes, pub_date, platforms: {<target>: {url, signature}}}. Read
// strictly: unknown keys, a key given twice and wrong types are refused; `notes` and `pub_date` (RFC 3339)
// may be left out or null; only the entry of this platform's target is read.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/updater_version.h"

namespace platform::updater {

inline constexpr std::size_t kMaxManifestBytes = 256 * 1024;

struct Manifest {
    std::string version;
    Version parsed_version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;       // of the archive
    std::string signature; // Base64 of its minisign signature file
};

core::Result<Manifest> parse_manifest(std::string_view text, std::string_view target);

// The endpoint with every "{{target}}" replaced by `target`.
std::string endpoint_url(std::string_view endpoint, std::string_view target);

} // namespace platform::updater
