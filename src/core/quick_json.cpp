#include "core/quick_json.h"

#include <algorithm>

namespace core::json {

namespace {

// A parser keeps the buffers of the largest text it has read; past this size they are given back.
constexpr std::size_t kKeptCapacity = std::size_t{64} << 10;

bool is_number_continuation(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E';
}

} // namespace

std::optional<QuickValue> QuickParser::read(std::string_view text, const char* readable_end) {
    if (m_parser.capacity() > kKeptCapacity && text.size() <= kKeptCapacity)
        m_parser = simdjson::dom::parser();
    // Later allocations keep the depth; simdjson then refuses the same nesting as kMaxDepth.
    if (m_parser.max_depth() != static_cast<std::size_t>(kMaxDepth) &&
        m_parser.allocate(std::max(text.size(), simdjson::dom::MINIMAL_DOCUMENT_CAPACITY), kMaxDepth) !=
            simdjson::SUCCESS)
        return std::nullopt;
    const bool in_place = readable_end != nullptr && static_cast<std::size_t>(readable_end - text.data()) >=
                                                         text.size() + simdjson::SIMDJSON_PADDING;
    QuickValue root;
    if (m_parser.parse(text.data(), text.size(), !in_place).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    return root;
}

std::optional<QuickValue> member(QuickValue value, std::string_view key) {
    simdjson::dom::object object;
    if (value.get(object) != simdjson::SUCCESS)
        return std::nullopt;
    std::optional<QuickValue> found;
    for (const auto field : object) {
        if (field.key == key)
            found = field.value;
    }
    return found;
}

std::optional<std::string_view> string_at(QuickValue value, std::initializer_list<std::string_view> path) {
    std::optional<QuickValue> current = value;
    for (const auto key : path) {
        current = member(*current, key);
        if (!current)
            return std::nullopt;
    }
    std::string_view text;
    if (current->get(text) != simdjson::SUCCESS)
        return std::nullopt;
    return text;
}

bool has_negative_zero(std::string_view text) {
    for (auto at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 2)) {
        if (at + 2 == text.size() || !is_number_continuation(text[at + 2]))
            return true;
    }
    return false;
}

} // namespace core::json
