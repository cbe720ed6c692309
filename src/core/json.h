#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace core::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr int kMaxDepth = 256;

enum class DuplicateKeys { Allow, Refuse };

// Parses outside JSON text: invalid text, nesting deeper than kMaxDepth and (when refused) a key given twice in
// one object each give one error text.
Result<Json> parse(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::Refuse);
Result<OrderedJson> parse_ordered(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::Refuse);

// Serialises with invalid UTF-8 in strings replaced by U+FFFD; never throws.
std::string dump(const Json& value);
std::string dump(const OrderedJson& value);

// Reads one JSON object as a record by field name. Each accessor refuses a wrong type; `required_*` also
// refuses a missing key and null; `optional_*` gives nullopt for a missing key or null. `finish()` refuses any
// key no accessor asked for. The first failure is kept and reported by `finish()` (and by every later call).
class RecordReader {
public:
    explicit RecordReader(const Json& value);

    Result<std::string> required_string(std::string_view key);
    Result<std::optional<std::string>> optional_string(std::string_view key);
    Result<bool> required_bool(std::string_view key);
    Result<std::optional<bool>> optional_bool(std::string_view key);
    Result<std::int64_t> required_int(std::string_view key);
    Result<std::optional<std::int64_t>> optional_int(std::string_view key);
    Result<double> required_number(std::string_view key);
    Result<const Json*> required_array(std::string_view key);
    Result<const Json*> optional_array(std::string_view key); // nullptr when missing; null refused
    Result<const Json*> required_object(std::string_view key);
    Result<const Json*> required_value(std::string_view key); // any type but missing/null refused

    Result<void> finish();

private:
    const Json& m_value;
    std::vector<std::string> m_seen;
    std::optional<Error> m_error;
};

} // namespace core::json
