#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core::text {

bool is_valid_utf8(std::string_view bytes);
// Decodes UTF-8, replacing each maximal invalid subpart with U+FFFD.
std::string decode_lossy(std::string_view bytes);
// Unicode White_Space characters at either end removed (input taken as lossy-decoded UTF-8).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);
std::size_t count_code_points(std::string_view text);
// The first `max_code_points` code points of `text` (valid UTF-8 assumed).
std::string_view take_code_points(std::string_view text, std::size_t max_code_points);
// Cut to `max_code_points`; when cut, the first max-1 code points... followed by `marker`.
// (exact form: keeps `max_code_points` code points and appends marker when text was longer)
std::string cut_with_marker(std::string_view text, std::size_t max_code_points, std::string_view marker = "\u2026");
std::string to_ascii_lower(std::string_view text);
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b);
bool contains_ascii_case_insensitive(std::string_view haystack, std::string_view needle);

} // namespace core::text
