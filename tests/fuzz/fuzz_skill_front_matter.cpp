// The front matter of a SKILL.md file: the values the skill list reads from it, and the quoted form the
// description is written in, which reads back as the text it was made from.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/agent_access.h"
#include "content/quoted_scalar.h"
#include "content/skills.h"
#include "core/text.h"

// The skill files' own operations need the agents' workspace; the front matter reader never does.
std::filesystem::path account::agent_access::workspace_home(const std::filesystem::path&) {
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A decoded escape is at most half again as long as its spelling ("\\L" is U+2028).
    for (std::string_view key : {"name", "description", ""}) {
        if (auto value = content::skills::frontmatter_value(text, key);
            value && value->size() > text.size() * 3 / 2)
            std::abort();
    }
    if (core::text::is_valid_utf8(text) && content::unquote_scalar(content::quote_scalar(text)) != text)
        std::abort();
    return 0;
}
