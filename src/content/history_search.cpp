#include "content/history_search.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "agents/agent_stream.h"
#include "content/history_formats.h"
#include "content/history_scan.h"
#include "content/lower_case.h"
#include "core/text.h"

namespace content::native_sessions {

namespace {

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

// The place in a lower-case ASCII needle of its byte least likely in a text: one that is not a letter, which
// has no other case, else its rarest letter.
std::size_t anchor_of(std::string_view needle) {
    constexpr std::string_view kLettersByFrequency = "etaoinsrhldcumfpgwybvkxjqz";
    std::size_t anchor = 0;
    std::size_t rarity = 0;
    for (std::size_t i = 0; i < needle.size(); ++i) {
        const std::size_t letter = kLettersByFrequency.find(needle[i]);
        const std::size_t here =
            letter == std::string_view::npos ? kLettersByFrequency.size() + 1 : letter + 1;
        if (here > rarity) {
            anchor = i;
            rarity = here;
        }
    }
    return anchor;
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
    if (text.size() < n)
        return std::string_view::npos;
    // The anchor byte in either case, each found by memchr; the needle would start `anchor` bytes before it.
    const std::size_t anchor = anchor_of(needle);
    const char lower = needle[anchor];
    const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
    const char* const last = text.data() + (text.size() - n) + anchor; // the last place an anchor can stand
    const auto next = [last](const char* from, char c) {
        const void* found = std::memchr(from, c, static_cast<std::size_t>(last - from) + 1);
        return found ? static_cast<const char*>(found) : last + 1;
    };
    const char* at_lower = next(text.data() + anchor, lower);
    const char* at_upper = upper == lower ? last + 1 : next(text.data() + anchor, upper);
    for (;;) {
        const char* at = std::min(at_lower, at_upper);
        if (at > last)
            return std::string_view::npos;
        const std::size_t start = static_cast<std::size_t>(at - text.data()) - anchor;
        std::size_t j = 0;
        while (j < n && ascii_lower(text[start + j]) == needle[j])
            ++j;
        if (j == n)
            return start;
        if (at == at_lower)
            at_lower = next(at + 1, lower);
        else
            at_upper = next(at + 1, upper);
    }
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
