// One JSON text through parse, which tries simdjson first, and through the library's parser alone: both must
// give the same value, number kinds and key order included, or the same error, for each duplicate-key rule
// and for a depth limit below simdjson's.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/json.h"

namespace {

using core::json::Json;

bool same(const Json& a, const Json& b) {
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    if (a.is_object()) {
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
            if (x.key() != y.key() || !same(x.value(), y.value()))
                return false;
        }
        return true;
    }
    if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same(a[i], b[i]))
                return false;
        }
        return true;
    }
    if (a.is_number_float()) {
        const double x = a.get<double>();
        const double y = b.get<double>();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    return a == b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace core::json;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto duplicates : {DuplicateKeys::Allow, DuplicateKeys::Refuse}) {
        for (const int depth : {kMaxDepth, 3}) {
            const auto quick = parse(text, duplicates, depth);
            const auto library = parse_by_library(text, duplicates, depth);
            if (quick.has_value() != library.has_value())
                std::abort();
            if (quick ? !same(*quick, *library) : quick.error() != library.error())
                std::abort();
            const auto ordered = parse_ordered(text, duplicates, depth);
            if (ordered.has_value() != library.has_value())
                std::abort();
            // The library's own parser keeps the key order, and reads a key given twice as parse allows it.
            if (ordered && duplicates == DuplicateKeys::Allow &&
                dump(*ordered) != dump(OrderedJson::parse(text, nullptr, false)))
                std::abort();
        }
    }
    return 0;
}
