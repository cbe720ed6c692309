// An automation's cron text; a schedule it accepts must give a later time than the one it starts from.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <date/tz.h>

#include "automations/cron.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto schedule = automations::cron::parse(text);
    if (!schedule)
        return 0;
    static const date::time_zone* const zone = date::locate_zone("Europe/Berlin");
    const auto start = automations::cron::Instant(std::chrono::seconds(1'790'000'000));
    if (auto next = automations::cron::next_after(*schedule, *zone, start); next && *next <= start)
        std::abort();
    return 0;
}
