// One run state text (valid UTF-8, not blank, as the store hands it on) through the quick `lastRun` reader
// and through the library's parser and read_run: a last run the quick reader gives is the full reading's, and
// the quick reader takes every text that simdjson reads and the full reading takes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "automations/records.h"
#include "core/json.h"
#include "core/quick_json.h"
#include "core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace automations;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!core::text::is_valid_utf8(text) || core::text::is_blank(text))
        return 0;
    const auto quick = quick_last_run(text);
    std::optional<OptionalText> full;
    if (auto value = core::json::parse_by_library(text)) {
        if (value->is_null()) {
            full = OptionalText();
        } else if (auto run = read_run(*value)) {
            full = run->last_run;
        }
    }
    // Texts the two parsers judge apart (a NUL byte, which ends the text for the library's parser; a leading
    // byte order mark, which it skips) are declined, and only the full reading can tell.
    if (quick ? quick != full : full && core::json::QuickParser().read(text))
        std::abort();
    return 0;
}
