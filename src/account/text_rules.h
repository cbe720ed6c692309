#pragma once

// Character rules shared by the account checks.

#include <string>
#include <string_view>

namespace account::text_rules {

// A code point of category Cc: U+0000-001F or U+007F-009F. C1 controls are found by decoding UTF-8; invalid
// bytes are not controls.
bool has_control_character(std::string_view text);

// ASCII white space as URL rules use it: space, tab, line feed, form feed, carriage return (not VT).
bool is_ascii_white_space(char c);
bool has_ascii_white_space(std::string_view text);

// The text without the terminal's escape sequences (colours, cursor moves, titles, hyperlink markers): CSI
// "ESC [ … final", OSC "ESC ] … BEL or ESC \\", the string sequences DCS/SOS/PM/APC up to their terminator, and
// two-byte escapes. An unterminated sequence removes the rest of the text.
std::string strip_terminal_sequences(std::string_view text);

// 1 to 200 bytes, each an ASCII letter or digit, "_" or "-".
bool is_safe_id(std::string_view text);

} // namespace account::text_rules
