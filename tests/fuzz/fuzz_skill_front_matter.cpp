// The front matter of a SKILL.md file: the values the skill list reads from it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content/skills.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::string_view key : {"name", "description", ""}) {
        if (auto value = content::skills::frontmatter_value(text, key); value && value->size() > text.size())
            std::abort();
    }
    return 0;
}
