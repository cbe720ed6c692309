#pragma once

// Quick reading of JSON from outside by simdjson's DOM parser (its kernels are chosen at run time). simdjson
// and core::json::parse judge valid JSON alike, decode strings alike and share the depth limit; a reader
// built on it reads a key given twice by its last value, as core::json::parse does, and gives way to
// core::json::parse on whatever QuickParser declines. Numbers differ in one place, told by
// has_negative_zero: simdjson reads "-0" as the integer 0, core::json::parse as a signed zero integer.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <simdjson.h>

#include "core/json.h"

namespace core::json {

using QuickValue = simdjson::dom::element;

class QuickParser {
  public:
    // A read's root, valid while the Read lives and the parser reads nothing else. When it goes, buffers
    // that a large text grew past kKeptCapacity are given back.
    class Read {
      public:
        Read() = default;
        Read(const Read&) = delete;
        Read& operator=(const Read&) = delete;
        ~Read();

        bool has_value() const { return m_root.has_value(); }
        explicit operator bool() const { return has_value(); }
        const QuickValue& operator*() const { return *m_root; }
        const QuickValue* operator->() const { return &*m_root; }

      private:
        friend class QuickParser;
        Read(QuickParser* parser, std::optional<QuickValue> root) : m_parser(parser), m_root(root) {}

        QuickParser* m_parser = nullptr;
        std::optional<QuickValue> m_root;
    };

    // The largest buffers a parser keeps between reads (in bytes of text).
    static constexpr std::size_t kKeptCapacity = std::size_t{64} << 10;

    // The root of `text`; none for what core::json::parse refuses (invalid JSON or UTF-8, nesting deeper
    // than kMaxDepth) and for integers beyond 64 bits, which it reads as floating point. `readable_end`, when
    // `text` lies in a larger buffer, is that buffer's end: the text is read in place when the parser's
    // padding fits before it, else copied into the parser's own buffer.
    Read read(std::string_view text, const char* readable_end = nullptr);
    // The size of text the parser's buffers now hold room for.
    std::size_t capacity() const { return m_parser.capacity(); }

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
