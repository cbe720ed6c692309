// The front matter of a SKILL.md file: the values the skill list reads from it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/agent_access.h"
#include "content/skills.h"

// The skill files' own operations need the agents' workspace; the front matter reader never does.
std::filesystem::path account::agent_access::workspace_home(const std::filesystem::path&) {
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::string_view key : {"name", "description", ""}) {
        if (auto value = content::skills::frontmatter_value(text, key); value && value->size() > text.size())
            std::abort();
    }
    return 0;
}
