// One history file's text through both line formats.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content/history_formats.h"
#include "core/text.h"

namespace {

void check(const std::vector<content::native_sessions::NativeMessage>& messages) {
    using namespace content::native_sessions;
    if (messages.size() > kMaxMessagesPerHistory)
        std::abort();
    for (const auto& message : messages) {
        if (core::text::count_code_points(message.text) > kAssistantTextLimit + 1 ||
            message.parts.size() > kMaxPartsPerMessage || !core::text::is_valid_utf8(message.text))
            std::abort();
        for (const auto& part : message.parts) {
            if (core::text::count_code_points(part.text) > kPartTextLimit + 1)
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(content::native_sessions::parse_codex_messages(text));
    check(content::native_sessions::parse_claude_messages(text));
    return 0;
}
