#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace core::ids {

using Uuid = std::array<std::uint8_t, 16>;

// Version-4 UUID from the kernel's random source (getrandom).
Uuid new_uuid_v4();
// Lower-case hyphenated text form.
std::string to_string(const Uuid& id);
std::string new_uuid_v4_text();
// Accepts the hyphenated 8-4-4-4-12 form in either case.
std::optional<Uuid> parse_uuid(std::string_view text);

} // namespace core::ids
