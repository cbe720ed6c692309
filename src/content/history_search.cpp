#include "content/history_search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "agents/agent_stream.h"
#include "content/history_formats.h"
#include "content/history_scan.h"
#include "content/lower_case.h"
#include "core/text.h"

namespace content::native_sessions {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;

// The high bit of each byte of `word` that is zero, and of no other.
constexpr std::uint64_t zero_bytes(std::uint64_t word) {
    return ~(((word & kLow7) + kLow7) | word | kLow7);
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Texts the reader writes itself rather than takes from a file.
constexpr std::array<std::string_view, 5> kFixedTexts = {
    kUnnamedTool, agents::kHiddenToolDetail, kUntitled, kClaudeFallbackTitle, kCodexFallbackTitle,
};

bool separates(char32_t cp) {
    return cp < 0x20 || cp == 0x7F || cp == '"' || cp == '\\' || cp == '/' || cp == 0x2026 || cp == 0x03C2 ||
           cp == 0x03C3 || core::text::is_white_space(cp);
}

// Two bytes `distance` apart, each compared after or-ing its fold (0x20 to fold an ASCII letter, else 0).
struct BytePair {
    unsigned char first;
    unsigned char first_fold;
    unsigned char second;
    unsigned char second_fold;
    std::size_t distance;
};

BytePair pair_of(std::string_view bytes, std::size_t distance, bool fold) {
    const auto folding = [fold](char c) -> unsigned char { return fold && c >= 'a' && c <= 'z' ? 0x20 : 0; };
    return BytePair{static_cast<unsigned char>(bytes[0]), folding(bytes[0]),
                    static_cast<unsigned char>(bytes[distance]), folding(bytes[distance]), distance};
}

bool pair_at(std::string_view text, std::size_t at, const BytePair& pair) {
    return (static_cast<unsigned char>(text[at]) | pair.first_fold) == pair.first &&
           (static_cast<unsigned char>(text[at + pair.distance]) | pair.second_fold) == pair.second;
}

// The first place at or after `from` where the pair stands; npos when none does.
std::size_t find_pair(std::string_view text, std::size_t from, const BytePair& pair) {
    std::size_t i = from;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight places at once.
        const std::uint64_t first = kOnes * pair.first;
        const std::uint64_t first_fold = kOnes * pair.first_fold;
        const std::uint64_t second = kOnes * pair.second;
        const std::uint64_t second_fold = kOnes * pair.second_fold;
        for (; i + pair.distance + 8 <= text.size(); i += 8) {
            std::uint64_t a = 0;
            std::uint64_t b = 0;
            std::memcpy(&a, text.data() + i, 8);
            std::memcpy(&b, text.data() + i + pair.distance, 8);
            const std::uint64_t places =
                zero_bytes((a | first_fold) ^ first) & zero_bytes((b | second_fold) ^ second);
            if (places != 0)
                return i + (static_cast<std::size_t>(std::countr_zero(places)) >> 3);
        }
    }
    for (; i + pair.distance < text.size(); ++i) {
        if (pair_at(text, i, pair))
            return i;
    }
    return std::string_view::npos;
}

// Whether a \u escape in the bytes stands for something other than a control character; one cut off at the
// end is left to the next block, which repeats it.
bool has_character_escape(std::string_view bytes) {
    for (std::size_t at = bytes.find("\\u"); at != std::string_view::npos; at = bytes.find("\\u", at + 1)) {
        if (bytes.size() - at < 6)
            continue;
        int value = 0;
        bool hex = true;
        for (std::size_t k = 2; k < 6 && hex; ++k) {
            const int digit = core::text::hex_value(bytes[at + k]);
            hex = digit >= 0;
            value = value * 16 + digit;
        }
        if (hex && value >= 0x20)
            return true;
    }
    return false;
}

} // namespace

std::size_t find_ascii_folded(std::string_view text, std::string_view needle) {
    const std::size_t n = needle.size();
    if (n == 0)
        return 0;
    const BytePair pair = pair_of(needle, n - 1, true);
    for (std::size_t at = find_pair(text, 0, pair); at != std::string_view::npos;
         at = find_pair(text, at + 1, pair)) {
        std::size_t j = 1;
        while (j + 1 < n && ascii_lower(text[at + j]) == needle[j])
            ++j;
        if (j + 1 >= n)
            return at;
    }
    return std::string_view::npos;
}

FileFilter::FileFilter(std::string_view lower_query) {
    for (auto fixed : kFixedTexts) {
        if (lower_case(fixed).find(lower_query) != std::string::npos)
            m_every = true;
    }
    const auto add = [](std::vector<std::string>& to, std::string_view piece) {
        if (!piece.empty() && std::ranges::find(to, piece) == to.end())
            to.emplace_back(piece);
    };
    std::string_view rest = lower_query;
    while (!rest.empty()) {
        // The next piece, then its longest ASCII run.
        std::size_t piece_end = 0;
        std::size_t run_start = 0;
        std::size_t best_start = 0;
        std::size_t best_size = 0;
        while (piece_end < rest.size()) {
            const auto decoded = core::text::decode_next(rest.substr(piece_end));
            if (!decoded.valid || separates(decoded.value))
                break;
            if (decoded.value >= 0x80) {
                run_start = piece_end + decoded.length;
            } else if (piece_end + 1 - run_start > best_size) {
                best_start = run_start;
                best_size = piece_end + 1 - run_start;
            }
            piece_end += decoded.length;
        }
        if (best_size > 0)
            add(m_ascii, rest.substr(best_start, best_size));
        else
            add(m_other, rest.substr(0, piece_end));
        rest.remove_prefix(piece_end);
        if (!rest.empty())
            rest.remove_prefix(core::text::decode_next(rest).length); // the separator
    }
    if (m_ascii.empty() && m_other.empty())
        m_every = true;
    // A block shows the next one an escape cut off at its end, and any piece: lower-casing makes at most one
    // byte of three, and "İ" two code points of one.
    m_overlap = 5;
    for (const auto& piece : m_ascii)
        m_overlap = std::max(m_overlap, piece.size());
    for (const auto& piece : m_other)
        m_overlap = std::max(m_overlap, 4 * piece.size() + 8);
}

bool FileFilter::undecided(std::string_view bytes) const {
    if (has_character_escape(bytes))
        return true;
    return !m_ascii.empty() && std::ranges::any_of(lowering_to_ascii(), [bytes](const std::string& cp) {
        return bytes.find(cp) != std::string_view::npos;
    });
}

bool FileFilter::may_hold(const std::filesystem::path& path, std::uint64_t limit, std::string& buffer,
                          std::string& lowered) const {
    if (m_every)
        return true;
    std::vector<char> found(m_ascii.size() + m_other.size(), 0);
    std::size_t missing = found.size();
    bool holds = false;
    const auto take = [&](std::string_view bytes, bool) -> std::optional<std::size_t> {
        if (undecided(bytes)) {
            holds = true;
            return std::nullopt;
        }
        for (std::size_t i = 0; i < m_ascii.size(); ++i) {
            if (!found[i] && find_ascii_folded(bytes, m_ascii[i]) != std::string_view::npos) {
                found[i] = 1;
                --missing;
            }
        }
        if (missing > 0 && !m_other.empty()) {
            lower_case_into(bytes, lowered);
            for (std::size_t i = 0; i < m_other.size(); ++i) {
                char& here = found[m_ascii.size() + i];
                if (!here && lowered.find(m_other[i]) != std::string::npos) {
                    here = 1;
                    --missing;
                }
            }
        }
        if (missing == 0) {
            holds = true;
            return std::nullopt;
        }
        return std::min(bytes.size(), m_overlap);
    };
    if (!read_in_blocks(path, limit, buffer, take))
        return true;
    return holds;
}

bool FileFilter::may_hold(std::string_view bytes) const {
    if (m_every || undecided(bytes))
        return true;
    const bool ascii = std::ranges::all_of(
        m_ascii, [bytes](const std::string& piece) { return find_ascii_folded(bytes, piece) != bytes.npos; });
    if (!ascii || m_other.empty())
        return ascii;
    const std::string lower = lower_case(bytes);
    return std::ranges::all_of(
        m_other, [&lower](const std::string& piece) { return lower.find(piece) != lower.npos; });
}

} // namespace content::native_sessions
