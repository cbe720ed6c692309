/*
 * Makes version-4 UUIDs from kernel randomness and converts UUIDs between 16 raw bytes and text.
 * When text is parsed, its length picks the outer form, and one shared helper then reads the
 * digits with or without hyphens. No state is kept between calls.
 */
#include "core/ids.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "core/text.h"

namespace core::ids {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Reads 32 hexadecimal digits, skipping a hyphen at each of the given text offsets.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
    // With the exact length, a loop that ends without a fault has read 32 digits, so digit / 2
    // stays within the 16 bytes.
    if (text.size() != (hyphenated ? 36u : 32u))
        return std::nullopt;
    Uuid id{};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (text[i] != '-')
                return std::nullopt;
            continue;
        }
        const int v = core::text::hex_value(text[i]);
        if (v < 0)
            return std::nullopt;
        // The first digit of a pair is the high half: "4f" gives 0x40, then 0x40 | 0x0f = 0x4f.
        id[digit / 2] = static_cast<std::uint8_t>(id[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
        ++digit;
    }
    return id;
}

} // namespace

Uuid new_uuid_v4() {
    Uuid id{};
    std::size_t filled = 0;
    while (filled < id.size()) {
        // getrandom may return fewer bytes than asked for, so the loop carries on after those
        // already filled.
        const ssize_t n = getrandom(id.data() + filled, id.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The kernel's random source does not fail once available; predictable ids are never an option.
            std::abort();
        }
        filled += static_cast<std::size_t>(n);
    }
    // Version 4 goes in the high half of byte 6 and the variant bits 10 at the top of byte 8,
    // which leaves 122 random bits.
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
    return id;
}

std::string to_string(const Uuid& id) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(kHex[id[i] >> 4]);
        out.push_back(kHex[id[i] & 0x0F]);
    }
    return out;
}

std::string new_uuid_v4_text() {
    return to_string(new_uuid_v4());
}

std::optional<Uuid> parse_uuid(std::string_view text, UuidForms forms) {
    if (forms == UuidForms::Hyphenated || text.size() == 36)
        return parse_digits(text, true);
    if (text.size() == 32)
        return parse_digits(text, false);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        return parse_digits(text.substr(1, 36), true);
    constexpr std::string_view kUrn = "urn:uuid:";
    if (text.size() == kUrn.size() + 36 && text::starts_with_ascii_case_insensitive(text, kUrn))
        return parse_digits(text.substr(kUrn.size()), true);
    return std::nullopt;
}

} // namespace core::ids
