/*
 * Parses JSON text with a simdjson parser that is kept between reads, and looks up values in the
 * result. A read hands out its root tied to the parser, whose memory backs the values, so they
 * must be used before the next read and before the Read object ends. The lookups report a missing
 * key or wrong type as nullopt. The scan for a bare -0 works on the raw text and needs no parse.
 */
#include "core/quick_json.h"

#include <algorithm>

namespace core::json {

namespace {

bool is_number_continuation(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E';
}

// The position of the closing quote of the string that opens at `at`; npos when there is none.
std::size_t string_end(std::string_view text, std::size_t at) {
    // A quote closes the string only after an even run of backslashes: \" is escaped, while in \\"
    // the backslashes pair up and the quote closes. The count cannot run past the opening quote,
    // which is no backslash itself.
    for (at = text.find('"', at + 1); at != std::string_view::npos; at = text.find('"', at + 1)) {
        std::size_t backslashes = 0;
        while (text[at - backslashes - 1] == '\\')
            ++backslashes;
        if (backslashes % 2 == 0)
            return at;
    }
    return std::string_view::npos;
}

} // namespace

QuickParser::Read::~Read() {
    // One huge text would otherwise keep its buffers allocated for as long as the parser lives.
    if (m_parser != nullptr && m_parser->capacity() > kKeptCapacity)
        m_parser->m_parser = simdjson::dom::parser();
}

QuickParser::Read QuickParser::read(std::string_view text, const char* readable_end) {
    // Later allocations keep the depth; simdjson then refuses the same nesting as kMaxDepth.
    if (m_parser.max_depth() != static_cast<std::size_t>(kMaxDepth) &&
        m_parser.allocate(std::max(text.size(), simdjson::dom::MINIMAL_DOCUMENT_CAPACITY), kMaxDepth) !=
            simdjson::SUCCESS)
        return Read(this, std::nullopt);
    // Simdjson reads past the end of its input, so the text is parsed without a copy only if the
    // padding after it is readable too.
    const bool in_place = readable_end != nullptr && static_cast<std::size_t>(readable_end - text.data()) >=
                                                         text.size() + simdjson::SIMDJSON_PADDING;
    QuickValue root;
    if (m_parser.parse(text.data(), text.size(), !in_place).get(root) != simdjson::SUCCESS)
        return Read(this, std::nullopt);
    return Read(this, root);
}

std::optional<QuickValue> member(QuickValue value, std::string_view key) {
    simdjson::dom::object object;
    if (value.get(object) != simdjson::SUCCESS)
        return std::nullopt;
    std::optional<QuickValue> found;
    // No early exit: with duplicate keys the last one wins, so {"a":1,"a":2} gives 2 for a.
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
    const auto negative_zero_at = [text](std::size_t at) {
        // Only a bare -0 counts; -0.5 and -0e1 continue the number and do not match.
        return text.substr(at, 2) == "-0" && (at + 2 == text.size() || !is_number_continuation(text[at + 2]));
    };
    // Most texts hold no "-0" at all; only one that does is read for where its numbers stand.
    std::size_t at = text.find("-0");
    while (at != std::string_view::npos && !negative_zero_at(at))
        at = text.find("-0", at + 2);
    if (at == std::string_view::npos)
        return false;
    // Outside strings a '-' starts a number.
    for (at = 0; at < text.size(); ++at) {
        if (text[at] == '"') {
            // Jumps to the closing quote, so in {"a":"-0","b":-0} only the second -0 is found.
            at = string_end(text, at);
            if (at == std::string_view::npos)
                return false;
        } else if (negative_zero_at(at)) {
            return true;
        }
    }
    return false;
}

} // namespace core::json
