// One application-server output line through the router's classification, the response outcome, the id
// readers and the notification parser, and one error line through its report.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agents/codex_protocol.h"
#include "core/json.h"
#include "core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace agents::codex;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    // Error lines: at most 2000 characters and the cut mark, each control character escaped in 6.
    if (core::text::count_code_points(stderr_report(line)) > 2001 * 6)
        std::abort();
    auto message = core::json::parse(line, core::json::DuplicateKeys::Allow);
    if (!message)
        return 0;
    switch (classify(*message)) {
    case MessageKind::Response:
        (void)response_outcome(*message);
        break;
    case MessageKind::ServerRequest:
        (void)refusal_line((*message)["id"]);
        break;
    default:
        break;
    }
    (void)extract_thread_id_from_notification(*message);
    (void)extract_turn_id_from_notification(*message);
    (void)extract_thread_id_from_result(*message);
    (void)extract_turn_id_from_result(*message);
    NotificationParser parser;
    (void)parser.parse(*message);
    (void)parser.parse(*message);
    return 0;
}
