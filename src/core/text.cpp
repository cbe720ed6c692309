/*
 * Decodes, validates, counts, cuts, trims and lower-cases UTF-8 held in plain byte strings,
 * accepting invalid bytes throughout. decode_next is the shared core: it yields one code point or
 * one invalid unit with its length, and the loops that step by that length agree on where units
 * begin. Counting and lossy decoding alternate between a valid stretch found by valid_prefix and
 * the single bad unit after it. Functions returning string_view hand back parts of the caller's
 * buffer, which must outlive them.
 */
#include "core/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwctype>

#include <locale.h>

#include <simdjson.h>

namespace core::text {

namespace {

constexpr unsigned char byte_at(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// Depends on no locale and passes bytes from 0x80 up unchanged, so it can run over UTF-8 byte by
// byte.
constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// UTF-8 encodings of the White_Space code points above U+007F; all begin with a lead byte, so a suffix match
// is a whole code point even in otherwise invalid input.
constexpr std::array<std::string_view, 19> kWideWhiteSpace = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

bool is_ascii_white_space(unsigned char c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20;
}

// Length of the White_Space code point that `text` ends with, or 0.
std::size_t white_space_suffix(std::string_view text) {
    if (text.empty())
        return 0;
    // An ASCII byte never occurs inside a multi-byte sequence, so the last byte alone decides.
    if (is_ascii_white_space(byte_at(text, text.size() - 1)))
        return 1;
    for (std::string_view ws : kWideWhiteSpace)
        if (text.ends_with(ws))
            return ws.size();
    return 0;
}

} // namespace

// The lead byte fixes the length and the first payload bits, then each continuation byte adds six:
// E2 82 AC builds 0x2, 0x82, 0x20AC. On a bad or missing byte the length covers just the bytes
// accepted before it, so E2 82 41 yields an invalid unit of 2 and the 41 is left for the next
// call.
DecodedCodePoint decode_next(std::string_view bytes) {
    const unsigned char lead = byte_at(bytes, 0);
    if (lead < 0x80)
        return {lead, 1, true};

    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    char32_t value = 0;
    // C0 and C1 could only start overlong two-byte forms, so leads begin at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        // After E0, a second byte below A0 would encode a value that fits in two bytes.
        if (lead == 0xE0)
            low = 0xA0;
        // ED A0 and up would encode the surrogates D800 to DFFF.
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        // After F0, a second byte below 90 would encode a value below 0x10000, which fits in three
        // bytes.
        if (lead == 0xF0)
            low = 0x90;
        // F4 90 and up would exceed 10FFFF.
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {kReplacementCharacter, 1, false};
    }

    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size())
            return {kReplacementCharacter, i, false};
        const unsigned char c = byte_at(bytes, i);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (c < lo || c > hi)
            return {kReplacementCharacter, i, false};
        value = (value << 6) | (c & 0x3F);
    }
    return {value, length, true};
}

void append_utf8(std::string& out, char32_t cp) {
    // Surrogates and values past 10FFFF have no UTF-8 form; replacing them keeps what is appended
    // valid.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = kReplacementCharacter;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

namespace {

// The length of the valid UTF-8 at the start of `bytes`.
std::size_t valid_prefix(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes.size() - i >= 8) {
            // Past the ASCII bytes of the next eight at once.
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            const std::uint64_t high = word & 0x8080808080808080ULL;
            if (high == 0) {
                i += 8;
                continue;
            }
            // Only on little-endian does the lowest set bit belong to the first non-ASCII byte in
            // memory: 61 62 C3 sets bit 23, and 23 / 8 skips 2 bytes. Elsewhere the single-byte
            // steps below get there.
            if constexpr (std::endian::native == std::endian::little)
                i += static_cast<std::size_t>(std::countr_zero(high)) / 8;
        }
        const unsigned char lead = byte_at(bytes, i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Two- and three-byte sequences whose second byte may be any continuation byte, checked in place.
        const auto continuation = [&bytes](std::size_t at) {
            return at < bytes.size() && (byte_at(bytes, at) & 0xC0) == 0x80;
        };
        if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
            i += 2;
            continue;
        }
        // E0 and ED are left to decode_next, since their second byte has a narrower range; so is a
        // sequence that fails these checks.
        if (((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) && continuation(i + 1) &&
            continuation(i + 2)) {
            i += 3;
            continue;
        }
        const DecodedCodePoint cp = decode_next(bytes.substr(i));
        if (!cp.valid)
            return i;
        i += cp.length;
    }
    return i;
}

// The code points of valid UTF-8: its bytes that are not continuation bytes.
std::size_t count_valid_code_points(std::string_view valid) {
    std::size_t continuations = 0;
    std::size_t i = 0;
    for (; valid.size() - i >= 8; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, valid.data() + i, 8);
        // One in the low bit of each continuation byte, summed by the multiplication into the top byte.
        const std::uint64_t marks = (word & ~(word << 1) & 0x8080808080808080ULL) >> 7;
        continuations += static_cast<std::size_t>((marks * 0x0101010101010101ULL) >> 56);
    }
    for (; i < valid.size(); ++i)
        continuations += (byte_at(valid, i) & 0xC0) == 0x80 ? 1 : 0;
    // A code point has exactly one byte that is not a continuation, so C3 A9 counts 2 - 1 = 1.
    // This holds for valid input only, hence the caller passes a valid prefix.
    return valid.size() - continuations;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::string decode_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    // Each round copies a valid stretch and replaces the one bad unit after it; that unit has at
    // least one byte, so the loop ends. 61 FF 62 becomes a, U+FFFD, b.
    while (!bytes.empty()) {
        const std::size_t valid = valid_prefix(bytes);
        out.append(bytes.substr(0, valid));
        bytes.remove_prefix(valid);
        if (!bytes.empty()) {
            append_utf8(out, kReplacementCharacter);
            bytes.remove_prefix(decode_next(bytes).length);
        }
    }
    return out;
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view trim_start(std::string_view text) {
    while (!text.empty()) {
        const DecodedCodePoint cp = decode_next(text);
        if (!cp.valid || !is_white_space(cp.value))
            break;
        text.remove_prefix(cp.length);
    }
    return text;
}

std::string_view trim_end(std::string_view text) {
    while (const std::size_t n = white_space_suffix(text))
        text.remove_suffix(n);
    return text;
}

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

bool is_blank(std::string_view text) {
    return trim_start(text).empty();
}

// An invalid unit counts as one, so the result equals the number of code points in
// decode_lossy(text) without building that string: 61 FF C3 A9 gives 3.
std::size_t count_code_points(std::string_view text) {
    std::size_t count = 0;
    while (!text.empty()) {
        const std::size_t valid = valid_prefix(text);
        count += count_valid_code_points(text.substr(0, valid));
        text.remove_prefix(valid);
        if (!text.empty()) {
            ++count;
            text.remove_prefix(decode_next(text).length);
        }
    }
    return count;
}

// A limit beyond the text returns all of it; an invalid unit uses up one of the limit.
std::string_view take_code_points(std::string_view text, std::size_t max_code_points) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < max_code_points && i < text.size(); ++n)
        i += decode_next(text.substr(i)).length;
    return text.substr(0, i);
}

std::string cut_with_marker(std::string_view text, std::size_t max_code_points, std::string_view marker) {
    const std::string_view head = take_code_points(text, max_code_points);
    std::string out(head);
    // The marker comes on top of the limit, so a limit of 0 turns non-empty text into the marker
    // alone.
    if (head.size() < text.size())
        out.append(marker);
    return out;
}

std::string_view take_bytes_on_boundary(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return text;
    // Stops before the unit that would cross the limit: 61 C3 A9 with max_bytes 2 gives 61, as the
    // next unit would end at 3.
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t next = i + decode_next(text.substr(i)).length;
        if (next > max_bytes)
            break;
        i = next;
    }
    return text.substr(0, i);
}

std::string to_ascii_lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_lower);
    return out;
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
    // Sizes can be compared first because the mapping turns one byte into one byte.
    return a.size() == b.size() && std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

bool starts_with_ascii_case_insensitive(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equals_ascii_case_insensitive(text.substr(0, prefix.size()), prefix);
}

bool contains_ascii_case_insensitive(std::string_view haystack, std::string_view needle) {
    // search() returns an empty range both for no match and for an empty needle, so the latter is
    // tested apart.
    return !std::ranges::search(haystack, needle, {}, ascii_lower, ascii_lower).empty() || needle.empty();
}

namespace {

// Created once and never changed; null when the system has no C.UTF-8 locale (ASCII mapping only then).
locale_t utf8_ctype() {
    // A function-local static is initialised once even when first calls race. The locale is never
    // freed, and the process's own locale setting is left alone.
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// Appends to a new string, so a mapping may change the encoded length. Invalid bytes are copied
// raw, because append_utf8 would write U+FFFD for them. The locale must not be null.
std::string to_lower_rebuilding(std::string_view text, locale_t locale) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const DecodedCodePoint next = decode_next(text.substr(i));
        if (next.value < 0x80 && next.valid)
            out.push_back(ascii_lower(text[i]));
        else if (!next.valid)
            out.append(text.substr(i, next.length));
        else
            append_utf8(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(next.value), locale)));
        i += next.length;
    }
    return out;
}

} // namespace

std::string to_lower(std::string_view text) {
    // Mostly in place: only a mapping that changes the encoded length rebuilds the rest of the text.
    std::string out(text);
    const locale_t locale = utf8_ctype();
    std::size_t i = 0;
    // Until a rebuild, `out` and `text` have the same length and the same code point boundaries,
    // so `i` is an offset into both.
    while (i < out.size()) {
        const unsigned char c = byte_at(out, i);
        if (c < 0x80) {
            out[i] = ascii_lower(static_cast<char>(c));
            ++i;
            continue;
        }
        const DecodedCodePoint next = decode_next(std::string_view(out).substr(i));
        if (!next.valid || locale == nullptr) {
            i += next.length;
            continue;
        }
        const auto lower = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(next.value), locale));
        if (lower != next.value) {
            std::string encoded;
            append_utf8(encoded, lower);
            // U+212A takes three bytes and its lower case k only one, so replacing it in place
            // would shift all later offsets. The tail is therefore mapped from `text`, starting
            // after this code point, and the loop is left for good.
            if (encoded.size() != next.length) {
                std::string rest =
                    encoded + to_lower_rebuilding(std::string_view(text).substr(i + next.length), locale);
                out.resize(i);
                out += rest;
                return out;
            }
            out.replace(i, next.length, encoded);
        }
        i += next.length;
    }
    return out;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const DecodedCodePoint next = decode_next(text.substr(i));
        if (next.valid && is_white_space(next.value)) {
            // Within a run of white space, i equals start from the second one on, so no empty
            // piece is added.
            if (i > start)
                words.push_back(text.substr(start, i - start));
            start = i + next.length;
        }
        i += next.length;
    }
    // The last word has no white space after it to trigger the push in the loop.
    if (text.size() > start)
        words.push_back(text.substr(start));
    return words;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace core::text
