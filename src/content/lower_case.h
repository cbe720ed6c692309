#pragma once

// Lower-casing for search: the full Unicode lower-case mapping, independent of the user's language.

#include <string>
#include <string_view>

namespace content {

// The full mapping of the root locale: a capital sigma at the end of a word becomes the final sigma, and
// "İ" becomes "i" followed by the combining dot above. Bytes that are not valid UTF-8 are kept as they are.
std::string lower_case(std::string_view text);

} // namespace content
