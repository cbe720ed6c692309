/*
 * Writes a text as one double-quoted scalar and reads such a scalar back, working in memory with
 * no state kept between calls. quote_scalar walks its input by code point, gives the common
 * controls and the two special marks short escapes, and sends what is left through needs_u_escape.
 * unquote_scalar walks by byte and accepts more spellings than the writer produces, since
 * hand-written front matter may use YAML's own escapes. Reading is strict: a malformed scalar
 * gives nullopt rather than a partial text, which lets a caller fall back to another reading.
 */
#include "content/quoted_scalar.h"

#include "core/text.h"

namespace content {

namespace {

constexpr std::string_view kHex = "0123456789ABCDEF";

// Writes exactly four digits, highest first, so the code point must not exceed 0xFFFF;
// needs_u_escape picks none above that. U+2028 gives the nibbles 2, 0, 2, 8.
void append_u_escape(std::string& out, char32_t code_point) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(code_point >> shift) & 0xF];
}

bool needs_u_escape(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF ||
           c == 0xFFFE || c == 0xFFFF;
}

// Reads `digits` hexadecimal digits at the start of `text`; nullopt when there are fewer.
std::optional<char32_t> read_hex(std::string_view text, std::size_t digits) {
    if (text.size() < digits)
        return std::nullopt;
    // Eight digits, the longest run asked for, just fill 32 bits, so the value cannot overflow;
    // the caller does the range check.
    char32_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int digit = core::text::hex_value(text[i]);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

// The character of a one-letter YAML escape (JSON's are among them).
std::optional<char32_t> single_escape(char letter) {
    // The result for '0' is a present zero, so callers must test the optional and not the
    // character. x, u and U end in nullopt here because their digits are read by unquote_scalar.
    switch (letter) {
    case '0':
        return 0x00;
    case 'a':
        return 0x07;
    case 'b':
        return 0x08;
    case 't':
    case '\t':
        return 0x09;
    case 'n':
        return 0x0A;
    case 'v':
        return 0x0B;
    case 'f':
        return 0x0C;
    case 'r':
        return 0x0D;
    case 'e':
        return 0x1B;
    case ' ':
        return 0x20;
    case '"':
        return 0x22;
    case '/':
        return 0x2F;
    case '\\':
        return 0x5C;
    case 'N':
        return 0x85;
    case '_':
        return 0xA0;
    case 'L':
        return 0x2028;
    case 'P':
        return 0x2029;
    default:
        return std::nullopt;
    }
}

bool is_high_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

std::string quote_scalar(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        const auto decoded = core::text::decode_next(text);
        text.remove_prefix(decoded.length);
        const char32_t c = decoded.value;
        switch (c) {
        case U'"':
            out += "\\\"";
            continue;
        case U'\\':
            out += "\\\\";
            continue;
        case U'\b':
            out += "\\b";
            continue;
        case U'\f':
            out += "\\f";
            continue;
        case U'\n':
            out += "\\n";
            continue;
        case U'\r':
            out += "\\r";
            continue;
        case U'\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (needs_u_escape(c))
            append_u_escape(out, c);
        else
            core::text::append_utf8(out, c);
    }
    out += '"';
    return out;
}

std::optional<std::string> unquote_scalar(std::string_view value) {
    if (!value.starts_with('"'))
        return std::nullopt;
    value.remove_prefix(1);
    std::string out;
    while (!value.empty()) {
        const char c = value.front();
        value.remove_prefix(1);
        // The first unescaped mark ends the scalar, so "a" b is refused for the text left after
        // it.
        if (c == '"')
            return core::text::trim(value).empty() ? std::optional(std::move(out)) : std::nullopt;
        // Bytes are copied singly; this keeps UTF-8 whole, as no byte of a multi-byte sequence
        // equals a mark or a backslash.
        if (c != '\\') {
            out += c;
            continue;
        }
        if (value.empty())
            return std::nullopt;
        const char escape = value.front();
        value.remove_prefix(1);
        if (auto code_point = single_escape(escape)) {
            core::text::append_utf8(out, *code_point);
            continue;
        }
        const std::size_t digits = escape == 'x' ? 2 : escape == 'u' ? 4 : escape == 'U' ? 8 : 0;
        if (digits == 0)
            return std::nullopt;
        auto code_point = read_hex(value, digits);
        if (!code_point)
            return std::nullopt;
        value.remove_prefix(digits);
        // A JSON writer spells a character beyond the first plane as a pair of \u escapes.
        if (escape == 'u' && is_high_surrogate(*code_point) && value.starts_with("\\u")) {
            auto low = read_hex(value.substr(2), 4);
            if (low && is_low_surrogate(*low)) {
                // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                code_point = 0x10000 + ((*code_point - 0xD800) << 10) + (*low - 0xDC00);
                value.remove_prefix(6);
            }
        }
        // A high half whose partner was absent or not a low half still stands here as it was read,
        // and is refused along with lone low halves and \U values beyond Unicode.
        if (is_high_surrogate(*code_point) || is_low_surrogate(*code_point) || *code_point > 0x10FFFF)
            return std::nullopt;
        core::text::append_utf8(out, *code_point);
    }
    return std::nullopt;
}

} // namespace content
