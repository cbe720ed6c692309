#include "content/lower_case.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "core/text.h"

namespace content {

namespace {

// The capital sigma, the one code point whose lower case depends on its neighbours in the root locale.
constexpr std::string_view kCapitalSigma = "\xCE\xA3";

// The lower case of each code point beyond ASCII that has another, asked of ICU once: apart from the
// capital sigma, the mapping goes code point by code point.
struct LowerTable {
    std::vector<bool> changes = std::vector<bool>(0x110000); // by code point
    std::unordered_map<char32_t, std::string> lower;
    std::vector<std::string> to_ascii;
    bool fast = true; // complete, and within the room lower_case_into makes
};

const LowerTable& lower_table() {
    static const LowerTable table = [] {
        LowerTable out;
        UErrorCode status = U_ZERO_ERROR;
        const USet* changing = u_getBinaryPropertySet(UCHAR_CHANGES_WHEN_LOWERCASED, &status);
        if (U_FAILURE(status)) {
            // Without the property set, every code point is asked.
            out.fast = false;
            for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
                if (cp >= 0xD800 && cp <= 0xDFFF)
                    continue;
                std::string encoded;
                core::text::append_utf8(encoded, cp);
                const std::string lower = lower_case_by_icu(encoded);
                if (std::ranges::any_of(lower, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
                    out.to_ascii.push_back(std::move(encoded));
            }
            return out;
        }
        for (int32_t item = 0; item < uset_getItemCount(changing); ++item) {
            UChar32 start = 0;
            UChar32 end = 0;
            UErrorCode item_status = U_ZERO_ERROR;
            if (uset_getItem(changing, item, &start, &end, nullptr, 0, &item_status) != 0)
                continue; // a string, not a range
            for (UChar32 cp = std::max<UChar32>(start, 0x80); cp <= end; ++cp) {
                std::string encoded;
                core::text::append_utf8(encoded, static_cast<char32_t>(cp));
                std::string lower = lower_case_by_icu(encoded);
                if (lower == encoded)
                    continue;
                if (lower.size() > 2 * encoded.size())
                    out.fast = false; // beyond the room lower_case_into makes: ICU does it all
                if (std::ranges::any_of(lower, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
                    out.to_ascii.push_back(encoded);
                out.changes[static_cast<std::size_t>(cp)] = true;
                out.lower.emplace(static_cast<char32_t>(cp), std::move(lower));
            }
        }
        return out;
    }();
    return table;
}

// ASCII letters of eight bytes made lower case; every byte is below 0x80.
std::uint64_t lower_ascii_word(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    const std::uint64_t above_z = word + kOnes * (0x7F - 'Z');
    const std::uint64_t from_a = word + kOnes * (0x80 - 'A');
    const std::uint64_t upper = from_a & ~above_z & (kOnes * 0x80);
    return word | (upper >> 2);
}

} // namespace

std::string lower_case_by_icu(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX))
        return core::text::to_lower(text);
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale; a null locale would take the process's language rules.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                              nullptr, status);
    if (U_FAILURE(status))
        return core::text::to_lower(text);
    return out;
}

std::string lower_case(std::string_view text) {
    std::string out;
    lower_case_into(text, out);
    return out;
}

void lower_case_into(std::string_view text, std::string& out) {
    const LowerTable& table = lower_table();
    if (text.size() > static_cast<std::size_t>(INT32_MAX) / 2 || !table.fast ||
        text.find(kCapitalSigma) != std::string_view::npos) {
        out = lower_case_by_icu(text);
        return;
    }
    // A code point's lower case has at most twice its bytes ("İ" three of two).
    out.resize_and_overwrite(2 * text.size(), [&](char* to, std::size_t) {
        const char* from = text.data();
        const char* const end = from + text.size();
        char* w = to;
        while (from < end) {
            if constexpr (std::endian::native == std::endian::little) {
                std::uint64_t word = 0;
                if (end - from >= 8 && (std::memcpy(&word, from, 8), (word & 0x8080808080808080) == 0)) {
                    word = lower_ascii_word(word);
                    std::memcpy(w, &word, 8);
                    w += 8;
                    from += 8;
                    continue;
                }
            }
            const auto c = static_cast<unsigned char>(*from);
            if (c < 0x80) {
                *w++ = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
                ++from;
                continue;
            }
            const auto continuation = [end](const char* at) {
                return at < end && (static_cast<unsigned char>(*at) & 0xC0) == 0x80;
            };
            // Two- and three-byte sequences whose second byte may be any continuation byte, decoded in place.
            char32_t cp = 0;
            std::size_t length = 0;
            bool valid = true;
            if (c >= 0xC2 && c <= 0xDF && continuation(from + 1)) {
                cp = (static_cast<char32_t>(c & 0x1F) << 6) | (static_cast<unsigned char>(from[1]) & 0x3F);
                length = 2;
            } else if (((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) && continuation(from + 1) &&
                       continuation(from + 2)) {
                cp = (static_cast<char32_t>(c & 0x0F) << 12) |
                     (static_cast<char32_t>(static_cast<unsigned char>(from[1]) & 0x3F) << 6) |
                     (static_cast<unsigned char>(from[2]) & 0x3F);
                length = 3;
            } else {
                const auto decoded = core::text::decode_next(std::string_view(from, end - from));
                cp = decoded.value;
                length = decoded.length;
                valid = decoded.valid;
            }
            if (valid && table.changes[cp]) {
                const std::string& lower = table.lower.find(cp)->second;
                std::memcpy(w, lower.data(), lower.size());
                w += lower.size();
            } else {
                std::memcpy(w, from, length);
                w += length;
            }
            from += length;
        }
        return static_cast<std::size_t>(w - to);
    });
}

const std::vector<std::string>& lowering_to_ascii() {
    return lower_table().to_ascii;
}

} // namespace content
