#include "content/lower_case.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include <climits>

#include "core/text.h"

namespace content {

std::string lower_case(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX))
        return core::text::to_lower(text);
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale; a null locale would take the process's language rules.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                              nullptr, status);
    if (U_FAILURE(status))
        return core::text::to_lower(text);
    return out;
}

} // namespace content
