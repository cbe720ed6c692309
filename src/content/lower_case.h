#pragma once

// Lower-casing for search: the full Unicode lower-case mapping, independent of the user's language.

#include <string>
#include <string_view>
#include <vector>

namespace content {

// The full mapping of the root locale: a capital sigma at the end of a word becomes the final sigma, and
// "İ" becomes "i" followed by the combining dot above. Bytes that are not valid UTF-8 are kept as they are.
std::string lower_case(std::string_view text);
// The same into `out`, whose memory is reused.
void lower_case_into(std::string_view text, std::string& out);

// The same through ICU alone, for text of any kind (lower_case takes a faster way where it can).
std::string lower_case_by_icu(std::string_view text);

// The UTF-8 of each code point beyond ASCII whose lower case holds an ASCII character ("K" as the Kelvin sign
// becomes "k").
const std::vector<std::string>& lowering_to_ascii();

} // namespace content
