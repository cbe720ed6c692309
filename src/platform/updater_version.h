#pragma once

// Release versions of the form MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD] and their precedence: numbers compare
// numerically, a pre-release precedes its release, pre-release identifiers compare one by one (numeric ones
// numerically and below alphanumeric ones, a shorter list first), build metadata is ignored.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;
};

// Nothing for any other text: leading zeros, empty identifiers, a "v" prefix, white space, overflow.
std::optional<Version> parse_version(std::string_view text);

std::strong_ordering compare_versions(const Version& a, const Version& b);

} // namespace platform::updater
