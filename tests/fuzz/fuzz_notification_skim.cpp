// One application-server line through the notification skim and through the library's parser with the
// router's classification: a line the skim takes is a notification routed to the same thread, and every
// notification that simdjson reads is taken.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agents/codex_protocol.h"
#include "core/json.h"
#include "core/quick_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace agents::codex;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto skim = skim_notification(line);
    const auto message = core::json::parse_by_library(line, core::json::DuplicateKeys::Allow);
    const bool notification = message && classify(*message) == MessageKind::Notification;
    if (skim && (!notification || skim->thread_id != extract_thread_id_from_notification(*message)))
        std::abort();
    core::json::QuickParser parser;
    if (!skim && notification && parser.read(line))
        std::abort();
    return 0;
}
