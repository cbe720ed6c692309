#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core::ids {

using Uuid = std::array<std::uint8_t, 16>;

// Version-4 UUID from the kernel's random source (getrandom).
Uuid new_uuid_v4();
// Lower-case hyphenated text form (8-4-4-4-12).
std::string to_string(const Uuid& id);
std::string new_uuid_v4_text();

enum class UuidForms {
    Hyphenated, // 8-4-4-4-12 hexadecimal digits
    Any,        // also 32 plain digits, "{" hyphenated "}" and "urn:uuid:" hyphenated
};

// Hexadecimal digits in either case; any version and variant.
std::optional<Uuid> parse_uuid(std::string_view text, UuidForms forms = UuidForms::Hyphenated);
inline bool is_uuid(std::string_view text, UuidForms forms = UuidForms::Hyphenated) {
    return parse_uuid(text, forms).has_value();
}

} // namespace core::ids
