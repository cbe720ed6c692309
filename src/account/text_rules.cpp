#include "account/text_rules.h"

#include <algorithm>

#include "core/text.h"

namespace account::text_rules {

bool has_control_character(std::string_view text) {
    while (!text.empty()) {
        const auto next = core::text::decode_next(text);
        if (next.valid && (next.value <= 0x1F || (next.value >= 0x7F && next.value <= 0x9F)))
            return true;
        text.remove_prefix(next.length);
    }
    return false;
}

bool is_ascii_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool has_ascii_white_space(std::string_view text) {
    return std::ranges::any_of(text, is_ascii_white_space);
}

bool is_safe_id(std::string_view text) {
    if (text.empty() || text.size() > 200)
        return false;
    return std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

} // namespace account::text_rules
