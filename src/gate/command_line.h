#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gate {

using Arguments = std::vector<std::string>;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The allow-list: the raw and endpoint scans over the whole line, then the leading options, the subcommand
// and the plugin operation. Returns the refusal text, or nothing when the line is allowed.
std::optional<std::string_view> refusal_for(const Arguments& args);

} // namespace gate
