#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace core::json {

// Json keeps object keys in ascending byte order (dynamic objects); OrderedJson keeps insertion order
// (records whose key order is fixed).
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr int kMaxDepth = 256;

enum class DuplicateKeys { Allow, Refuse }; // Allow keeps the last value of a key given twice

// Parses one JSON value from outside; white space may surround it, nothing else. Invalid JSON (invalid UTF-8
// and lone surrogate escapes included), nesting deeper than `max_depth` arrays/objects and (when refused) a
// key given twice in one object each give one error text. Texts never quote the input except object keys:
//   "syntax error while parsing value - invalid literal at line 1 column 3"
//   "nesting is deeper than 256 levels"
//   "duplicate field `id`"
Result<Json> parse(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::Refuse,
                   int max_depth = kMaxDepth);
Result<OrderedJson> parse_ordered(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::Refuse,
                                  int max_depth = kMaxDepth);
// What parse gives, read by the library's parser alone (parse first tries simdjson, core/quick_json.h): the
// reference that tests and fuzz targets compare the quick readers with.
Result<Json> parse_by_library(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::Refuse,
                              int max_depth = kMaxDepth);

// Serialises compactly (indent < 0) or pretty-printed with `indent` spaces per level, no final line feed;
// invalid UTF-8 in strings is replaced by U+FFFD. Never throws.
std::string dump(const Json& value, int indent = -1);
std::string dump(const OrderedJson& value, int indent = -1);

// Name of a value's JSON type as used in error texts: "null", "boolean", "integer", "floating point",
// "string", "array", "object".
std::string_view type_name(const Json& value);

enum class UnknownKeys { Refuse, Ignore };
enum class NullIs { Absent, Refused };

// Reads one JSON object as a record by field name. Accessors are called in the record's declared order.
// `required_*` refuses a missing key and null; `optional_*` reads a missing key as absent and null as absent
// (or, with NullIs::Refused, refuses null); every accessor refuses a wrong type. `finish()` refuses, with
// UnknownKeys::Refuse, any key no accessor asked for. Duplicate keys are refused by `parse`, before reading.
// The first failure is kept: it is returned by that accessor, by every later one, and by `finish()`.
//
// Error texts (callers add their own prefix, e.g. the command and argument name):
//   "missing field `turnId`"
//   "unknown field `extra`, expected one of `turnId`, `conversationId`"   (`, there are no fields` when none)
//   "invalid type: string, expected a boolean"          (also "invalid type: null, expected a string")
//   "invalid value: negative integer, expected a non-negative integer"
//   "invalid type: array, expected an object"           (the value itself is not an object)
class RecordReader {
  public:
    explicit RecordReader(const Json& value, UnknownKeys unknown = UnknownKeys::Refuse);
    // The reader refers to the value: it must outlive the reader.
    explicit RecordReader(Json&& value, UnknownKeys unknown = UnknownKeys::Refuse) = delete;

    Result<std::string> required_string(std::string_view key);
    Result<std::optional<std::string>> optional_string(std::string_view key, NullIs null = NullIs::Absent);
    Result<bool> required_bool(std::string_view key);
    Result<std::optional<bool>> optional_bool(std::string_view key, NullIs null = NullIs::Absent);
    // Integers only: 1.0 is refused.
    Result<std::int64_t> required_int(std::string_view key);
    Result<std::optional<std::int64_t>> optional_int(std::string_view key, NullIs null = NullIs::Absent);
    Result<std::uint64_t> required_uint(std::string_view key);
    Result<std::optional<std::uint64_t>> optional_uint(std::string_view key, NullIs null = NullIs::Absent);
    // Any number.
    Result<double> required_number(std::string_view key);
    Result<std::optional<double>> optional_number(std::string_view key, NullIs null = NullIs::Absent);
    // Pointers into the read value; nullptr when absent.
    Result<const Json*> required_array(std::string_view key);
    Result<const Json*> optional_array(std::string_view key, NullIs null = NullIs::Absent);
    Result<const Json*> required_object(std::string_view key);
    Result<const Json*> optional_object(std::string_view key, NullIs null = NullIs::Absent);
    Result<const Json*> required_value(std::string_view key); // any type; missing or null refused
    Result<const Json*> optional_value(std::string_view key); // any type; missing or null read as absent

    Result<void> finish();

  private:
    enum class Need { Required, Optional };
    Result<const Json*> lookup(std::string_view key, Need need, NullIs null, std::string_view expected,
                               bool (*is_type)(const Json&));
    Error fault(Error text);

    const Json& m_value;
    UnknownKeys m_unknown;
    std::vector<std::string> m_fields;
    std::optional<Error> m_error;
};

} // namespace core::json
