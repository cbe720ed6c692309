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

std::string strip_terminal_sequences(std::string_view text) {
    constexpr char kEsc = '\x1b';
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    // The index just past a string sequence's terminator (BEL or ESC \), or the end.
    auto string_end = [&](std::size_t from, bool bel_ends) {
        for (std::size_t j = from; j < text.size(); ++j) {
            if (bel_ends && text[j] == '\a')
                return j + 1;
            if (text[j] == kEsc && j + 1 < text.size() && text[j + 1] == '\\')
                return j + 2;
        }
        return text.size();
    };
    while (i < text.size()) {
        if (text[i] != kEsc) {
            out.push_back(text[i++]);
            continue;
        }
        if (i + 1 >= text.size())
            break;
        const char kind = text[i + 1];
        if (kind == '[') {
            std::size_t j = i + 2;
            while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x20 &&
                   static_cast<unsigned char>(text[j]) <= 0x3F)
                ++j;
            i = j < text.size() ? j + 1 : j;
        } else if (kind == ']') {
            i = string_end(i + 2, true);
        } else if (kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
            i = string_end(i + 2, false);
        } else {
            std::size_t j = i + 1;
            while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x20 &&
                   static_cast<unsigned char>(text[j]) <= 0x2F)
                ++j;
            i = j < text.size() ? j + 1 : j;
        }
    }
    return out;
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
