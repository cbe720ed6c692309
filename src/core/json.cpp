/*
 * Parses JSON text into library values, writes values back as text, and reads the fields of an
 * object with uniform error messages. Parsing tries simdjson first and copies its result into a
 * library value; whatever that path cannot read or declines is parsed again from the start by the
 * library, which then gives the value or the error text. Compact output is written directly, with
 * the harder values handed to the library, while indented output is the library's own.
 * RecordReader looks fields up one at a time, keeps the first error, and needs its finish step
 * last, since that compares the object's keys with those asked for.
 */
#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>

#include "core/quick_json.h"
#include "core/text.h"

namespace core::json {

namespace {

// Keys are the only input quoted in error texts; a long one is cut.
std::string quoted_key(std::string_view key) {
    return "`" + text::cut_with_marker(text::decode_lossy(key), 64) + "`";
}

// One quick parser a thread, for both kinds of value that parse_as builds.
QuickParser& thread_parser() {
    // What simdjson reads lives in its parser's memory, so it holds only until this thread's next
    // read; parse_as copies it out before returning.
    thread_local QuickParser parser;
    return parser;
}

// The library's own text quotes the input after "; last read:", which may hold secrets: keep only the fault
// and its position.
std::string describe_parse_error(const std::exception& error, int id) {
    const std::string_view what = error.what();
    std::string_view fault = "invalid JSON";
    // Error 406 is a number too large for a double; its text has no position, so the fault alone
    // is returned. For a syntax error without the "last read" part, find gives npos and the count
    // then covers the rest of the text.
    if (id == 406)
        fault = "number out of range";
    else if (const auto start = what.find("syntax error"); start != std::string_view::npos)
        fault = what.substr(start, what.find("; last read: '", start) - start);

    std::string text(fault);
    constexpr std::string_view kAt = "parse error at line ";
    if (const auto at = what.find(kAt); at != std::string_view::npos) {
        // From "1, column 5: syntax error" line_end is 1 and column_end 11. The separator ",
        // column " is 9 long, so the column is the 11 - 1 - 9 = 1 character from offset 10: "5".
        std::string_view rest = what.substr(at + kAt.size());
        const auto line_end = rest.find(", column ");
        const auto column_end = rest.find(':');
        if (line_end != std::string_view::npos && column_end != std::string_view::npos &&
            line_end < column_end) {
            text += " at line ";
            text += rest.substr(0, line_end);
            text += " column ";
            text += rest.substr(line_end + 9, column_end - line_end - 9);
        }
    }
    return text;
}

// Builds the value like the library's own DOM parser, refusing excessive depth and (when asked) duplicate
// keys.
template <typename BasicJson> class Builder {
  public:
    using number_integer_t = typename BasicJson::number_integer_t;
    using number_unsigned_t = typename BasicJson::number_unsigned_t;
    using number_float_t = typename BasicJson::number_float_t;
    using string_t = typename BasicJson::string_t;
    using binary_t = typename BasicJson::binary_t;

    Builder(DuplicateKeys duplicates, int max_depth) : m_duplicates(duplicates), m_max_depth(max_depth) {}

    // The library stops parsing when a handler returns false. put never returns null, so plain
    // values go on, and just key, open and parse_error can stop it.
    bool null() { return put(BasicJson(nullptr)) != nullptr; }
    bool boolean(bool value) { return put(BasicJson(value)) != nullptr; }
    bool number_integer(number_integer_t value) { return put(BasicJson(value)) != nullptr; }
    bool number_unsigned(number_unsigned_t value) { return put(BasicJson(value)) != nullptr; }
    bool number_float(number_float_t value, const string_t&) { return put(BasicJson(value)) != nullptr; }
    // The library lets a handler move from the string, which saves a copy.
    bool string(string_t& value) { return put(BasicJson(std::move(value))) != nullptr; }
    bool binary(binary_t& value) { return put(BasicJson::binary(std::move(value))) != nullptr; }

    // The size hint is ignored: JSON text does not tell a container's length in advance.
    bool start_object(std::size_t) { return open(nlohmann::detail::value_t::object); }
    bool start_array(std::size_t) { return open(nlohmann::detail::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& key) {
        // Checked before the value is read, and against the innermost open object alone, so the
        // same key in a nested object is no duplicate.
        if (m_duplicates == DuplicateKeys::Refuse && m_stack.back()->contains(key)) {
            m_error = "duplicate field " + quoted_key(key);
            return false;
        }
        // Held for the next put. A nested object may overwrite it, since open has made that
        // object's own slot before its first key arrives.
        m_key = std::move(key);
        return true;
    }

    template <typename Exception> bool parse_error(std::size_t, const std::string&, const Exception& error) {
        m_error = describe_parse_error(error, error.id);
        return false;
    }

    BasicJson& root() { return m_root; }
    const std::string& error() const { return m_error; }

  private:
    // Places a value where the parse stands: as the root, at the end of the open array, or under
    // m_key in the open object. Returns the address of the stored value, which open keeps as the
    // parent of what follows.
    BasicJson* put(BasicJson&& value) {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        BasicJson& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A repeated key finds its existing entry, so {"a":1,"b":2,"a":3} leaves "a" with 3, still
        // ahead of "b" in an ordered object.
        BasicJson& slot = parent[m_key];
        slot = std::move(value);
        return &slot;
    }

    bool open(nlohmann::detail::value_t type) {
        // The stack size is the number of containers already open. With a limit of 2, "[[1]]"
        // passes, while the third bracket of "[[[" finds 2 >= 2 and stops; a limit of 0 allows no
        // container at all.
        if (static_cast<int>(m_stack.size()) >= m_max_depth) {
            m_error = "nesting is deeper than " + std::to_string(m_max_depth) + " levels";
            return false;
        }
        // put runs before the push, so it still sees the enclosing container as the parent.
        m_stack.push_back(put(BasicJson(type)));
        return true;
    }

    bool close() {
        m_stack.pop_back();
        return true;
    }

    DuplicateKeys m_duplicates;
    int m_max_depth;
    BasicJson m_root;
    std::vector<BasicJson*> m_stack; // open containers; only the innermost one grows
    string_t m_key;
    std::string m_error;
};

// The value simdjson read, built as the library's parser builds it through Builder: non-negative integers
// unsigned, negative ones signed, a key given twice in its first place with its last value. Declines
// (false) what the library's parser may read otherwise: "-0", a key given twice where refused, nesting
// deeper than `max_depth`.
template <typename BasicJson> class QuickBuilder {
  public:
    QuickBuilder(std::string_view text, DuplicateKeys duplicates, int max_depth)
        : m_text(text), m_duplicates(duplicates), m_max_depth(max_depth) {}

    // `depth` counts the containers around this value, 0 for the root, so the limit matches
    // Builder::open. On false `out` may be half built and must be thrown away, as parse_as does.
    bool build(QuickValue value, BasicJson& out, int depth) {
        using Type = simdjson::dom::element_type;
        switch (value.type()) {
        case Type::ARRAY: {
            if (depth >= m_max_depth)
                return false;
            out = BasicJson(nlohmann::detail::value_t::array);
            for (const auto element : simdjson::dom::array(value)) {
                // The element is built in place; out.back() stays valid because `out` gets its
                // next element after this one is complete.
                out.push_back(BasicJson());
                if (!build(element, out.back(), depth + 1))
                    return false;
            }
            return true;
        }
        case Type::OBJECT: {
            if (depth >= m_max_depth)
                return false;
            out = BasicJson(nlohmann::detail::value_t::object);
            for (const auto field : simdjson::dom::object(value)) {
                BasicJson member;
                if (!build(field.value, member, depth + 1))
                    return false;
                typename BasicJson::string_t key(field.key);
                // Declined without a message: the library's parse meets the duplicate again, and
                // Builder::key words the error.
                if (m_duplicates == DuplicateKeys::Refuse && out.contains(key))
                    return false;
                out[std::move(key)] = std::move(member);
            }
            return true;
        }
        case Type::INT64: {
            // simdjson reports an integer as INT64 when it fits and as UINT64 above that, while
            // the library stores non-negative ones unsigned. So 5 arrives signed and leaves
            // unsigned, and -5 stays signed. The switch has matched the type, so value_unsafe
            // needs no further check.
            const std::int64_t number = value.get_int64().value_unsafe();
            if (number < 0)
                out = BasicJson(number);
            else if (number > 0 || !negative_zero())
                out = BasicJson(static_cast<std::uint64_t>(number));
            else
                return false;
            return true;
        }
        case Type::UINT64:
            out = BasicJson(value.get_uint64().value_unsafe());
            return true;
        case Type::DOUBLE:
            out = BasicJson(value.get_double().value_unsafe());
            return true;
        case Type::STRING:
            out = BasicJson(typename BasicJson::string_t(value.get_string().value_unsafe()));
            return true;
        case Type::BOOL:
            out = BasicJson(value.get_bool().value_unsafe());
            return true;
        case Type::NULL_VALUE:
            out = BasicJson(nullptr);
            return true;
        }
        // Reached for an element type without a case above; the library then decides.
        return false;
    }

  private:
    // A zero has lost its sign by now, so the text is asked instead. The answer holds for the
    // whole text: in "[0,-0]" the first 0 is already declined. It is worked out at the first zero
    // and kept, so text without zeros does not pay for it.
    bool negative_zero() {
        if (!m_negative_zero)
            m_negative_zero = has_negative_zero(m_text);
        return *m_negative_zero;
    }

    std::string_view m_text;
    DuplicateKeys m_duplicates;
    int m_max_depth;
    std::optional<bool> m_negative_zero;
};

template <typename BasicJson>
Result<BasicJson> parse_by_library_as(std::string_view text, DuplicateKeys duplicates, int max_depth) {
    Builder<BasicJson> builder(duplicates, max_depth);
    try {
        // The last argument is strict mode: anything but whitespace after the value is an error.
        if (!BasicJson::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                  true))
            return fail(builder.error());
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the text, so it is not reported as invalid
        // JSON. The clause must stand before the one for std::exception, its base.
        throw;
    } catch (const std::exception&) {
        // The exception's own text is left out, since it could quote the input.
        return fail("invalid JSON");
    }
    // root() returns a reference, so without the move the whole tree would be copied.
    return std::move(builder.root());
}

template <typename BasicJson>
Result<BasicJson> parse_as(std::string_view text, DuplicateKeys duplicates, int max_depth) {
    // The quick path has no error texts. When it fails or declines, for example on too deep
    // nesting, the half-built value is dropped and the library reads the full text, so the
    // messages come from one place.
    if (const auto root = thread_parser().read(text)) {
        BasicJson value;
        if (QuickBuilder<BasicJson>(text, duplicates, max_depth).build(*root, value, 0))
            return value;
    }
    return parse_by_library_as<BasicJson>(text, duplicates, max_depth);
}

template <typename BasicJson> std::string library_dump(const BasicJson& value) {
    // -1 asks for compact output, false keeps non-ASCII characters as UTF-8, and `replace` writes
    // U+FFFD for invalid bytes where the default would throw.
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Compact text as the library writes it, written directly into one string. Strings that are not valid UTF-8,
// floating point numbers and binary values are left to the library.
template <typename BasicJson> class CompactWriter {
  public:
    explicit CompactWriter(std::string& out) : m_out(out) {}

    // Walks the value depth first and appends as it goes, so members come out in the container's
    // own order. The parameter hides the method's name, hence this->value for the recursion, which
    // goes as deep as the value is nested.
    void value(const BasicJson& value) {
        using value_t = nlohmann::detail::value_t;
        switch (value.type()) {
        case value_t::object: {
            m_out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first)
                    m_out += ',';
                first = false;
                string(it.key());
                m_out += ':';
                this->value(it.value());
            }
            m_out += '}';
            return;
        }
        case value_t::array: {
            m_out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first)
                    m_out += ',';
                first = false;
                this->value(element);
            }
            m_out += ']';
            return;
        }
        case value_t::string:
            string(value.template get_ref<const typename BasicJson::string_t&>());
            return;
        case value_t::boolean:
            m_out += value.template get<bool>() ? "true" : "false";
            return;
        case value_t::null:
            m_out += "null";
            return;
        case value_t::number_integer:
            number(value.template get<std::int64_t>());
            return;
        case value_t::number_unsigned:
            number(value.template get<std::uint64_t>());
            return;
        // The library's text for a single value is complete in itself and can be appended as it
        // stands; NaN and infinity come out as null.
        default:
            m_out += library_dump(value);
            return;
        }
    }

  private:
    template <typename Number> void number(Number number) {
        char buffer[24];
        // The longest 64-bit numbers, -9223372036854775808 and 18446744073709551615, take 20
        // characters, so 24 are enough and the error needs no handling.
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
        (void)error;
        m_out.append(buffer, end);
    }

    void string(const std::string& text) {
        // The check covers the whole string, so the loop below can copy bytes from 0x80 up without
        // examining sequences.
        if (!text::is_valid_utf8(text)) {
            m_out += library_dump(BasicJson(text)); // invalid sequences replaced as the library does
            return;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        m_out += '"';
        const char* p = text.data();
        const char* end = p + text.size();
        while (p != end) {
            const char* start = p;
            // Runs that need no escape are appended in one go. Without the cast, bytes from 0x80
            // up would be negative where char is signed and pass for control characters.
            while (p != end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
                ++p;
            m_out.append(start, p);
            if (p == end)
                break;
            const unsigned char c = static_cast<unsigned char>(*p++);
            switch (c) {
            case '"':
                m_out += "\\\"";
                break;
            case '\\':
                m_out += "\\\\";
                break;
            case '\b':
                m_out += "\\b";
                break;
            case '\t':
                m_out += "\\t";
                break;
            case '\n':
                m_out += "\\n";
                break;
            case '\f':
                m_out += "\\f";
                break;
            case '\r':
                m_out += "\\r";
                break;
            default:
                m_out += "\\u00";
                m_out += kHex[c >> 4];
                m_out += kHex[c & 0xf];
            }
        }
        m_out += '"';
    }

    std::string& m_out;
};

template <typename BasicJson> std::string dump_as(const BasicJson& value, int indent) {
    // An indent of 0 already means line breaks, without leading spaces; a negative one means
    // compact.
    if (indent >= 0)
        return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
    std::string out;
    CompactWriter<BasicJson>(out).value(value);
    return out;
}

} // namespace

Result<Json> parse(std::string_view text, DuplicateKeys duplicates, int max_depth) {
    return parse_as<Json>(text, duplicates, max_depth);
}

Result<OrderedJson> parse_ordered(std::string_view text, DuplicateKeys duplicates, int max_depth) {
    return parse_as<OrderedJson>(text, duplicates, max_depth);
}

// The same limits and error texts as parse, without the simdjson attempt.
Result<Json> parse_by_library(std::string_view text, DuplicateKeys duplicates, int max_depth) {
    return parse_by_library_as<Json>(text, duplicates, max_depth);
}

std::string dump(const Json& value, int indent) {
    return dump_as(value, indent);
}
std::string dump(const OrderedJson& value, int indent) {
    return dump_as(value, indent);
}

std::string_view type_name(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "boolean";
    // Signed or unsigned is a matter of storage, so both have one name in messages.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer";
    case Json::value_t::number_float:
        return "floating point";
    case Json::value_t::string:
        return "string";
    case Json::value_t::array:
        return "array";
    case Json::value_t::object:
        return "object";
    default:
        return "binary";
    }
}

namespace {

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + std::string(type_name(value)) + ", expected " + std::string(expected);
}

} // namespace

// A constructor cannot return an error, so a wrong type is stored and comes back from the first
// lookup or from finish. Both test for it before they touch the value as an object.
RecordReader::RecordReader(const Json& value, UnknownKeys unknown) : m_value(value), m_unknown(unknown) {
    if (!value.is_object())
        m_error = invalid_type(value, "an object");
}

// Stores the error and returns it for the caller's own result. It is called while no error is
// stored, so the first one stays and later calls repeat it.
Error RecordReader::fault(Error text) {
    m_error = text;
    return text;
}

// Common path of the field readers. Success with a null pointer means absent, which only an
// optional field can give. Any other pointer leads into m_value, is no copy, and lasts as long as
// that value stays unchanged.
Result<const Json*> RecordReader::lookup(std::string_view key, Need need, NullIs null,
                                         std::string_view expected, bool (*is_type)(const Json&)) {
    if (m_error)
        return fail(*m_error);
    // Noted before the search, so that finish also knows the optional fields that are absent.
    m_fields.emplace_back(key);
    const auto it = m_value.find(key);
    if (it == m_value.end()) {
        if (need == Need::Required)
            return fail(fault("missing field " + quoted_key(key)));
        return nullptr;
    }
    // Where null does not stand for absent it goes on to the type check, giving for example
    // "invalid type: null, expected a string".
    if (it->is_null() && need == Need::Optional && null == NullIs::Absent)
        return nullptr;
    if (!is_type(*it))
        return fail(fault(invalid_type(*it, expected)));
    return &*it;
}

namespace {

constexpr std::string_view kString = "a string", kBool = "a boolean", kInt = "an integer",
                           kUint = "a non-negative integer", kNumber = "a number", kArray = "an array",
                           kObject = "an object", kValue = "a value";

bool is_string(const Json& v) {
    return v.is_string();
}
bool is_bool(const Json& v) {
    return v.is_boolean();
}
bool is_integer(const Json& v) {
    // True for signed and unsigned storage alike, but not for 1.0, which is floating point.
    return v.is_number_integer();
}
bool is_number(const Json& v) {
    // Integers count too, so a number field accepts 3 as well as 3.5.
    return v.is_number();
}
bool is_array(const Json& v) {
    return v.is_array();
}
bool is_object(const Json& v) {
    return v.is_object();
}
bool is_not_null(const Json& v) {
    return !v.is_null();
}

// Parsed non-negative integers are stored unsigned and may exceed the signed range:
// 9223372036854775807 passes, 9223372036854775808 does not. A signed value fits by its type.
bool fits_int(const Json& v) {
    return !v.is_number_unsigned() ||
           v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}
// A value built in code may be signed and still not negative, so the sign decides. The unsigned
// test comes first because a large unsigned value read as signed would turn negative.
bool fits_uint(const Json& v) {
    return v.is_number_unsigned() || v.get<std::int64_t>() >= 0;
}

constexpr std::string_view kIntRange = "invalid value: integer out of range, expected a 64-bit integer";
constexpr std::string_view kNegative = "invalid value: negative integer, expected a non-negative integer";

} // namespace

Result<std::string> RecordReader::required_string(std::string_view key) {
    TRY(const Json* v, lookup(key, Need::Required, NullIs::Refused, kString, is_string));
    // The text is copied, so the result does not depend on the parsed value's lifetime.
    return v->get<std::string>();
}

Result<std::optional<std::string>> RecordReader::optional_string(std::string_view key, NullIs null) {
    TRY(const Json* v, lookup(key, Need::Optional, null, kString, is_string));
    if (v == nullptr)
        return std::nullopt;
    return v->get<std::string>();
}

Result<bool> RecordReader::required_bool(std::string_view key) {
    TRY(const Json* v, lookup(key, Need::Required, NullIs::Refused, kBool, is_bool));
    return v->get<bool>();
}

Result<std::optional<bool>> RecordReader::optional_bool(std::string_view key, NullIs null) {
    TRY(const Json* v, lookup(key, Need::Optional, null, kBool, is_bool));
    if (v == nullptr)
        return std::nullopt;
    return v->get<bool>();
}

Result<std::int64_t> RecordReader::required_int(std::string_view key) {
    TRY(const Json* v, lookup(key, Need::Required, NullIs::Refused, kInt, is_integer));
    // Checked before get, which converts without a range check and would turn 9223372036854775808
    // negative.
    if (!fits_int(*v))
        return fail(fault(std::string(kIntRange)));
    return v->get<std::int64_t>();
}

Result<std::optional<std::int64_t>> RecordReader::optional_int(std::string_view key, NullIs null) {
    TRY(const Json* v, lookup(key, Need::Optional, null, kInt, is_integer));
    if (v == nullptr)
        return std::nullopt;
    if (!fits_int(*v))
        return fail(fault(std::string(kIntRange)));
    return v->get<std::int64_t>();
}

Result<std::uint64_t> RecordReader::required_uint(std::string_view key) {
    // is_integer lets negative numbers through, so that they get the message about the sign and
    // not one about the type.
    TRY(const Json* v, lookup(key, Need::Required, NullIs::Refused, kUint, is_integer));
    if (!fits_uint(*v))
        return fail(fault(std::string(kNegative)));
    return v->get<std::uint64_t>();
}

Result<std::optional<std::uint64_t>> RecordReader::optional_uint(std::string_view key, NullIs null) {
    TRY(const Json* v, lookup(key, Need::Optional, null, kUint, is_integer));
    if (v == nullptr)
        return std::nullopt;
    if (!fits_uint(*v))
        return fail(fault(std::string(kNegative)));
    return v->get<std::uint64_t>();
}

Result<double> RecordReader::required_number(std::string_view key) {
    TRY(const Json* v, lookup(key, Need::Required, NullIs::Refused, kNumber, is_number));
    // Integers are converted, and above 2^53 a double may not hold them exactly: 9007199254740993
    // becomes 9007199254740992.
    return v->get<double>();
}

Result<std::optional<double>> RecordReader::optional_number(std::string_view key, NullIs null) {
    TRY(const Json* v, lookup(key, Need::Optional, null, kNumber, is_number));
    if (v == nullptr)
        return std::nullopt;
    return v->get<double>();
}

Result<const Json*> RecordReader::required_array(std::string_view key) {
    // Only the container's own type is checked; its elements are left to the caller.
    return lookup(key, Need::Required, NullIs::Refused, kArray, is_array);
}

Result<const Json*> RecordReader::optional_array(std::string_view key, NullIs null) {
    return lookup(key, Need::Optional, null, kArray, is_array);
}

Result<const Json*> RecordReader::required_object(std::string_view key) {
    return lookup(key, Need::Required, NullIs::Refused, kObject, is_object);
}

Result<const Json*> RecordReader::optional_object(std::string_view key, NullIs null) {
    return lookup(key, Need::Optional, null, kObject, is_object);
}

Result<const Json*> RecordReader::required_value(std::string_view key) {
    // Takes a value of any type but null, which fails with "invalid type: null, expected a value".
    return lookup(key, Need::Required, NullIs::Refused, kValue, is_not_null);
}

Result<const Json*> RecordReader::optional_value(std::string_view key) {
    // lookup has already turned null into absent, so is_not_null cannot fail here.
    return lookup(key, Need::Optional, NullIs::Absent, kValue, is_not_null);
}

// Call it after the last lookup: a key not asked for by then counts as unknown. With
// UnknownKeys::Ignore it still returns a stored error.
Result<void> RecordReader::finish() {
    if (m_error)
        return fail(*m_error);
    if (m_unknown == UnknownKeys::Ignore)
        return {};
    for (auto it = m_value.begin(); it != m_value.end(); ++it) {
        const std::string& key = it.key();
        // m_fields is complete here: a lookup leaves its key out only after an error, and that has
        // returned above.
        if (std::ranges::find(m_fields, key) != m_fields.end())
            continue;
        std::string text = "unknown field " + quoted_key(key);
        if (m_fields.empty()) {
            text += ", there are no fields";
        } else {
            // For a key c after lookups of a and b the text is "unknown field `c`, expected one of
            // `a`, `b`", in the order of the lookups.
            text += ", expected one of ";
            for (std::size_t i = 0; i < m_fields.size(); ++i) {
                if (i > 0)
                    text += ", ";
                // These names come from the lookups and not from the input, so they are not cut as
                // the key is.
                text += "`" + m_fields[i] + "`";
            }
        }
        return fail(fault(std::move(text)));
    }
    return {};
}

} // namespace core::json
