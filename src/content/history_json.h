#pragma once

// A quick reader for the JSON lines of history files: one line into a flat list of nodes that point into the
// line's text, without building a document. It takes only what it can judge exactly the way core::json::parse
// does (duplicate keys allowed, the last one kept) and declines the rest (a \u escape, an exponent, a long
// number, deep nesting, anything malformed), which the caller then gives to core::json::parse.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace content::native_sessions {

class JsonTape {
  public:
    enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };
    static constexpr std::uint32_t kNone = UINT32_MAX;

    // Reads one line of valid UTF-8; false when declined (the tape is then empty).
    bool read(std::string_view line);

    // Node 0 is the root. An object's children are its keys, each followed by its value.
    Kind kind(std::uint32_t node) const { return m_nodes[node].kind; }
    // The first child of a container and the node after `node` and all it holds.
    std::uint32_t first_child(std::uint32_t node) const;
    std::uint32_t next_sibling(std::uint32_t node) const;
    // The value of an object's key, the last one when given twice; kNone when absent.
    std::uint32_t member(std::uint32_t object, std::string_view key) const;
    // A string node's value, its escapes decoded.
    std::string_view string(std::uint32_t node) const;

  private:
    struct Node {
        Kind kind;
        bool escaped;      // a string still holding escapes
        std::uint32_t end; // one past the last node it holds
        std::string_view text;
    };
    friend class TapeBuilder;

    mutable std::vector<Node> m_nodes; // strings are decoded on first use
    mutable std::string m_decoded;     // never holds more than the line, so views into it stay valid
};

} // namespace content::native_sessions
