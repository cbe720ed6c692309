// One agent output line through the parser and the text rules.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agents/agent_stream.h"
#include "core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto parsed = agents::parse("claude", line);
    for (const auto& event : parsed.events) {
        // Tool details are cut to 2000 characters plus the mark.
        if (event.kind == "tool" && event.text && core::text::count_code_points(*event.text) > 2001)
            std::abort();
    }
    (void)agents::friendly_error("codex", line);
    if (core::text::count_code_points(agents::bounded(line)) > 2001)
        std::abort();
    (void)agents::contains_sensitive_detail(line);
    return 0;
}
