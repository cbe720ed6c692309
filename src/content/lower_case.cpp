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
    std::unordered_map<char32_t, std::string> lower;
    std::vector<std::string> to_ascii;
};

const LowerTable& lower_table() {
    static const LowerTable table = [] {
        LowerTable out;
        UErrorCode status = U_ZERO_ERROR;
        const USet* changing = u_getBinaryPropertySet(UCHAR_CHANGES_WHEN_LOWERCASED, &status);
        if (U_FAILURE(status))
            return out;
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
                if (std::ranges::any_of(lower, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
                    out.to_ascii.push_back(encoded);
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
    if (text.size() > static_cast<std::size_t>(INT32_MAX) ||
        text.find(kCapitalSigma) != std::string_view::npos)
        return lower_case_by_icu(text);
    const LowerTable& table = lower_table();
    if (table.lower.empty())
        return lower_case_by_icu(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if constexpr (std::endian::native == std::endian::little) {
            std::uint64_t word = 0;
            if (text.size() - i >= 8 &&
                (std::memcpy(&word, text.data() + i, 8), (word & 0x8080808080808080) == 0)) {
                word = lower_ascii_word(word);
                out.append(reinterpret_cast<const char*>(&word), 8);
                i += 8;
                continue;
            }
        }
        const char c = text[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            ++i;
            continue;
        }
        const auto decoded = core::text::decode_next(text.substr(i));
        const auto found = decoded.valid ? table.lower.find(decoded.value) : table.lower.end();
        if (found != table.lower.end())
            out.append(found->second);
        else
            out.append(text.substr(i, decoded.length));
        i += decoded.length;
    }
    return out;
}

const std::vector<std::string>& lowering_to_ascii() {
    return lower_table().to_ascii;
}

} // namespace content
