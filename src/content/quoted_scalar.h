#pragma once

// A one-line double-quoted text as both JSON and YAML read it, for values in a skill's front matter.

#include <optional>
#include <string>
#include <string_view>

namespace content {

// `text` between double quotation marks, escaped so that a JSON and a YAML reader decode the same text:
// JSON's escapes, plus \uXXXX for the characters YAML does not take raw (DEL, C1 controls, U+2028, U+2029,
// U+FEFF, U+FFFE, U+FFFF). Invalid UTF-8 is written as U+FFFD.
std::string quote_scalar(std::string_view text);

// The text of `value` when it is one double-quoted scalar with YAML's escapes (a superset of JSON's),
// white space allowed after the closing mark; nullopt otherwise (an unknown escape, an unescaped mark inside,
// no closing mark, an unpaired surrogate).
std::optional<std::string> unquote_scalar(std::string_view value);

} // namespace content
