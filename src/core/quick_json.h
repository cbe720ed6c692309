#pragma once

// Quick reading of JSON from outside by simdjson's DOM parser (its kernels are chosen at run time). simdjson
// and core::json::parse judge valid JSON alike, decode strings alike and share the depth limit; a reader
// built on it reads a key given twice by its last value, as core::json::parse does, and gives way to
// core::json::parse on whatever QuickParser declines. Numbers differ in one place, told by
// has_negative_zero: simdjson reads "-0" as the integer 0, core::json::parse as a signed zero integer.

#include <initializer_list>
#include <optional>
#include <string_view>

#include <simdjson.h>

#include "core/json.h"

namespace core::json {

using QuickValue = simdjson::dom::element;

class QuickParser {
  public:
    // The root of `text`, valid until the next read; nullopt for what core::json::parse refuses (invalid
    // JSON or UTF-8, nesting deeper than kMaxDepth) and for integers beyond 64 bits, which it reads as
    // floating point. `readable_end`, when `text` lies in a larger buffer, is that buffer's end: the text is
    // read in place when the parser's padding fits before it, else copied into the parser's own buffer.
    std::optional<QuickValue> read(std::string_view text, const char* readable_end = nullptr);

  private:
    simdjson::dom::parser m_parser;
};

// The value of an object's key, the last one when the key is given twice; nullopt when absent or when `value`
// is not an object.
std::optional<QuickValue> member(QuickValue value, std::string_view key);
// The string at a path of keys, each read as `member` does; nullopt when any step is missing or the value is
// not a string.
std::optional<std::string_view> string_at(QuickValue value, std::initializer_list<std::string_view> path);
// Whether the JSON text `text` holds the number -0, looked for where a number can start (never in strings).
bool has_negative_zero(std::string_view text);

} // namespace core::json
