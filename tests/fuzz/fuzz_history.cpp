// One history file's text through both line formats; the quick reader must give what the document parser
// gives, and the file gives messages exactly when one of its lines does.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content/history_formats.h"
#include "core/text.h"

namespace {

// Aborts when the messages exceed the reader's limits. Text is measured in code points, not bytes,
// and may run one code point over its limit. The message and part counts have no such allowance.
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
    using namespace content::native_sessions;
    for (const auto format : {HistoryFormat::Codex, HistoryFormat::Claude}) {
        const auto messages = parse_messages(text, format, LineParsing::Quick);
        check(messages);
        // The whole lists are compared, so a difference in one part of one message is enough to
        // abort.
        if (messages != parse_messages(text, format, LineParsing::Document))
            std::abort();
        // Equality here is the failing case: a line gives a message while the list is empty (true
        // == true), or no line does while the list has entries (false == false). Input that is not
        // valid UTF-8 skips this check.
        if (core::text::is_valid_utf8(text) &&
            std::ranges::any_of(history_lines(text), [format](std::string_view line) {
                return line_gives_message(line, format);
            }) == messages.empty())
            std::abort();
    }
    return 0;
}
