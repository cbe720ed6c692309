/*
 * Turns one JSON line into a flat, preorder list of nodes, and answers lookups on that list
 * without building a tree. JsonTape::read() clears its state and runs a TapeBuilder over the line;
 * the builder is a recursive descent parser that moves one cursor forward and appends to the
 * tape's own node vector. Nodes hold views into the line, so the line must outlive the tape's use.
 * Strings keep their escapes until string() first asks for them, then move to a decode buffer that
 * the next read() clears.
 */
#include "content/history_json.h"

#include <bit>
#include <cstring>

#include "core/json.h"

namespace content::native_sessions {

namespace {

constexpr int kMaxDepth = 200;              // well inside core::json's limit
constexpr std::size_t kMaxNumberBytes = 64; // far from any value that would overflow a double

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// High bit set in each byte of `word` that is below `n` (n <= 128); exact for the lowest flagged byte.
constexpr std::uint64_t bytes_below(std::uint64_t word, std::uint64_t n) {
    // The subtraction borrows into a byte's high bit when it is below n, and ~word drops bytes at
    // or above 0x80, so UTF-8 bytes are not flagged. A borrow can spill only into higher bytes,
    // which is why the lowest flag is exact.
    return (word - kOnes * n) & ~word & kHighBits;
}

constexpr std::uint64_t bytes_equal(std::uint64_t word, unsigned char c) {
    // XOR turns a matching byte into 0, the only value below 1.
    return bytes_below(word ^ (kOnes * c), 1);
}

// The first '"', '\\' or control byte in [p, end), or end.
const char* string_stop(const char* p, const char* end) {
    // The lowest byte of the word is the first in memory only on little-endian machines; others
    // use the byte loop for everything.
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p, 8);
            const std::uint64_t found =
                bytes_equal(word, '"') | bytes_equal(word, '\\') | bytes_below(word, 0x20);
            // The lowest flag is bit 7 of its byte: a hit in byte 2 sets bit 23, and 23 >> 3 gives
            // 2.
            if (found != 0)
                return p + (std::countr_zero(found) >> 3);
            p += 8;
        }
    }
    while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
        ++p;
    return p;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

class TapeBuilder {
  public:
    TapeBuilder(std::string_view line, std::vector<JsonTape::Node>& nodes)
        : m_p(line.data()), m_end(line.data() + line.size()), m_nodes(nodes) {}

    bool document() {
        skip_space();
        if (!value(0))
            return false;
        skip_space();
        // Anything left after the root value declines the line, as with "012", where number()
        // stops after the 0.
        return m_p == m_end;
    }

  private:
    using Kind = JsonTape::Kind;

    void skip_space() { core::json::skip_space(m_p, m_end); }

    // Gives an index, not a reference, because later pushes may reallocate the vector.
    std::uint32_t push(Kind kind, const char* start) {
        m_nodes.push_back({kind, false, 0, std::string_view(start, 0)});
        return static_cast<std::uint32_t>(m_nodes.size() - 1);
    }

    // Must run once all children are pushed, since `end` is the node count at that moment. For
    // {"a":[1,2]} the object is node 0 with end 5, the key 1 with end 2, the array 2 with end 5,
    // and the numbers 3 and 4.
    void finish(std::uint32_t node, const char* start) {
        m_nodes[node].end = static_cast<std::uint32_t>(m_nodes.size());
        m_nodes[node].text = std::string_view(start, static_cast<std::size_t>(m_p - start));
    }

    bool value(int depth) {
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '"':
            return string();
        case '{':
            return container(depth, true);
        case '[':
            return container(depth, false);
        case 't':
            return literal("true", Kind::Boolean);
        case 'f':
            return literal("false", Kind::Boolean);
        case 'n':
            return literal("null", Kind::Null);
        default:
            return number();
        }
    }

    bool literal(std::string_view word, Kind kind) {
        if (static_cast<std::size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            return false;
        const char* start = m_p;
        const std::uint32_t node = push(kind, start);
        m_p += word.size();
        finish(node, start);
        return true;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)? ; exponents are declined.
    bool number() {
        const char* start = m_p;
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        if (m_p == m_end || !is_digit(*m_p))
            return false;
        if (*m_p == '0')
            ++m_p;
        else
            while (m_p < m_end && is_digit(*m_p))
                ++m_p;
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            if (m_p == m_end || !is_digit(*m_p))
                return false;
            while (m_p < m_end && is_digit(*m_p))
                ++m_p;
        }
        if (static_cast<std::size_t>(m_p - start) > kMaxNumberBytes)
            return false;
        const std::uint32_t node = push(Kind::Number, start);
        finish(node, start);
        return true;
    }

    // The text between the quotes; bytes at or above 0x80 are valid UTF-8 by the caller's promise.
    bool string() {
        const std::uint32_t node = push(Kind::String, m_p);
        const char* start = ++m_p;
        bool escaped = false;
        for (;;) {
            m_p = string_stop(m_p, m_end);
            if (m_p == m_end)
                return false;
            if (*m_p == '"')
                break;
            if (*m_p != '\\' || m_p + 1 == m_end || core::json::simple_escape(m_p[1]) == 0)
                return false; // a control byte, a \u escape or a bad escape
            escaped = true;
            m_p += 2;
        }
        // Finished before the closing quote is passed, so the text excludes it.
        finish(node, start);
        m_nodes[node].escaped = escaped;
        ++m_p;
        return true;
    }

    bool container(int depth, bool object) {
        // The root has depth 0, so 200 nested containers pass and the 201st is declined, which
        // bounds the recursion.
        if (depth >= kMaxDepth)
            return false;
        const char* start = m_p;
        const std::uint32_t node = push(object ? Kind::Object : Kind::Array, start);
        const char close = object ? '}' : ']';
        ++m_p;
        if (core::json::opens_empty(m_p, m_end, close)) {
            finish(node, start);
            return true;
        }
        for (;;) {
            if (object) {
                if (m_p == m_end || *m_p != '"' || !string() || !core::json::name_separator(m_p, m_end))
                    return false;
            }
            if (!value(depth + 1))
                return false;
            const auto next = core::json::item_end(m_p, m_end, close);
            if (next == core::json::ItemEnd::Malformed)
                return false;
            if (next == core::json::ItemEnd::Closed) {
                finish(node, start);
                return true;
            }
            // A further item is now required, so a trailing comma is declined: '}' is no key and
            // ']' starts no value.
            skip_space();
        }
    }

    const char* m_p;
    const char* m_end;
    std::vector<JsonTape::Node>& m_nodes;
};

bool JsonTape::read(std::string_view line) {
    m_nodes.clear();
    m_decoded.clear();
    // Each node takes at least one byte of the line, so this keeps every index below kNone and
    // within 32 bits.
    if (line.size() >= kNone) {
        return false;
    }
    if (!TapeBuilder(line, m_nodes).document()) {
        m_nodes.clear();
        return false;
    }
    // An escape's two bytes decode to one and each string is decoded once, so the buffer never
    // outgrows this and never moves under the views.
    m_decoded.reserve(line.size());
    return true;
}

std::uint32_t JsonTape::first_child(std::uint32_t node) const {
    return node + 1 < m_nodes[node].end ? node + 1 : kNone;
}

// After the last child this is the parent's own end, not kNone, so a walk over children must stop
// at next_sibling(parent).
std::uint32_t JsonTape::next_sibling(std::uint32_t node) const {
    return m_nodes[node].end;
}

std::uint32_t JsonTape::member(std::uint32_t object, std::string_view key) const {
    if (m_nodes[object].kind != Kind::Object)
        return kNone;
    std::uint32_t found = kNone;
    const std::uint32_t end = m_nodes[object].end;
    // Steps from key to key by jumping over each value's whole subtree. {"a":1,"a":2} has keys at
    // 1 and 3, and the scan runs on to return 4.
    for (std::uint32_t k = object + 1; k < end; k = m_nodes[k + 1].end) {
        if (string(k) == key)
            found = k + 1;
    }
    return found;
}

// Replaces the node's text with the decoded form, so later calls return it directly; despite being
// const, it writes to the tape.
std::string_view JsonTape::string(std::uint32_t node) const {
    Node& n = m_nodes[node];
    if (!n.escaped)
        return n.text;
    const std::size_t start = m_decoded.size();
    for (std::size_t i = 0; i < n.text.size(); ++i) {
        // The builder accepted a backslash only with a known escape character after it, so ++i
        // stays inside the text.
        if (n.text[i] == '\\')
            m_decoded.push_back(core::json::simple_escape(n.text[++i]));
        else
            m_decoded.push_back(n.text[i]);
    }
    n.text = std::string_view(m_decoded).substr(start);
    n.escaped = false;
    return n.text;
}

} // namespace content::native_sessions
