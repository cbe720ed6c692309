#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace core::text {

// UTF-8 helpers. Functions that take possibly invalid bytes treat each maximal invalid subpart (the longest
// prefix of a well-formed sequence, or a single byte) as one unit, the way `decode_lossy` replaces it.

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

struct DecodedCodePoint {
    char32_t value;     // kReplacementCharacter when !valid
    std::size_t length; // bytes consumed, at least 1 for non-empty input
    bool valid;
};

// Decodes the code point at the start of `bytes` (which must not be empty).
DecodedCodePoint decode_next(std::string_view bytes);
void append_utf8(std::string& out, char32_t code_point);

bool is_valid_utf8(std::string_view bytes);
// Decodes UTF-8, replacing each maximal invalid subpart with U+FFFD.
std::string decode_lossy(std::string_view bytes);

// One of the 25 Unicode White_Space code points.
bool is_white_space(char32_t code_point);
// Unicode White_Space removed at either end; invalid bytes are never white space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// Empty or White_Space only.
bool is_blank(std::string_view text);

std::size_t count_code_points(std::string_view text);
// The first `max_code_points` code points of `text`.
std::string_view take_code_points(std::string_view text, std::size_t max_code_points);
// `text` unchanged when it has at most `max_code_points` code points, else its first `max_code_points` code
// points followed by `marker`.
std::string cut_with_marker(std::string_view text, std::size_t max_code_points,
                            std::string_view marker = "\u2026");
// Longest prefix of at most `max_bytes` bytes that does not end inside a well-formed sequence.
std::string_view take_bytes_on_boundary(std::string_view text, std::size_t max_bytes);

// The value of a hexadecimal digit of either case, or -1.
int hex_value(char c);

// ASCII case folding: only A-Z and a-z are related; every other byte compares as itself.
std::string to_ascii_lower(std::string_view text);
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b);
bool contains_ascii_case_insensitive(std::string_view haystack, std::string_view needle);
bool starts_with_ascii_case_insensitive(std::string_view text, std::string_view prefix);

// Unicode simple lower-case mapping of every code point (the C.UTF-8 locale's table); invalid bytes are kept
// as they are.
std::string to_lower(std::string_view text);
// The pieces between runs of White_Space, empty pieces dropped.
std::vector<std::string_view> split_white_space(std::string_view text);

} // namespace core::text
