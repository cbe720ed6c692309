/*
 * Gives the automation tests their shared constants, a valid sample definition, a clock that moves
 * only when told to, and a store that works on real files in a temporary directory. StoreWorld
 * ties these together: its options point the store at the directory and the clock it owns, so
 * moving the clock or writing a file by hand affects what the store sees next.
 */
#pragma once

// Automation records and a store in a temporary application home, with a fixed clock and time zone.

#include <date/tz.h>

#include <atomic>
#include <memory>
#include <string>

#include "app/app_test_support.h"
#include "automations/automation_store.h"
#include "core/time.h"

namespace automations_test {

namespace fs = std::filesystem;
using automations::AutomationDef;
using automations::AutomationRun;

// The error text, or "" on success.
template <typename R> std::string error_of(const R& result) {
    return result ? std::string() : result.error();
}

inline core::time::Instant at(std::string_view text) {
    return core::time::parse_rfc3339(text).value();
}

inline constexpr std::string_view kId = "6f1c2b7e-8a4d-4c3e-9b1a-2d3e4f5a6b7c";
inline constexpr std::string_view kId2 = "7a2d3c8f-9b5e-4d4f-8c2b-3e4f5a6b7c8d";
inline constexpr std::string_view kConversation = "11111111-2222-4333-8444-555555555555";

// Passes the definition rules as it stands, so a test can break one field and know that any error
// comes from it.
inline AutomationDef definition(std::string_view id = kId) {
    return AutomationDef{.id = std::string(id),
                         .conversation_id = std::nullopt,
                         .brisal_client_id = "client-1",
                         .name = "Daily check",
                         .prompt = "Check the balance",
                         .cron = "0 9 * * *",
                         .backend = "claude",
                         .model = std::nullopt,
                         .effort = std::nullopt,
                         .enabled = true,
                         .notify = true,
                         .created_at = "2026-01-01T00:00:00.000Z"};
}

// A clock the test moves; the zone is UTC unless set.
struct TestClock {
    // Atomic because the time may be read on another thread while a test sets it.
    std::atomic<std::int64_t> nanos{at("2026-06-01T12:00:00Z").time_since_epoch().count()};
    const date::time_zone* zone = date::locate_zone("UTC");

    void set(std::string_view text) { nanos = at(text).time_since_epoch().count(); }
    automations::TimeSource source() {
        // Both functions hold a pointer to this clock and read it at each call. A later set or
        // change of zone is therefore seen at once, and the clock must stay in place for as long
        // as the source is used.
        return {.now = [this] { return core::time::Instant(std::chrono::nanoseconds(nanos.load())); },
                .zone = [this] { return zone; }};
    }
};

class StoreWorld {
  public:
    StoreWorld() : store(options()) {}

    automations::StoreOptions options(std::size_t limit = automations::kStoreSizeLimit) {
        // The path is copied into the function, while the time source still refers to this world's
        // clock. A second store built from these options shares the same home.
        return {.app_home = [home = app_home()]() -> core::Result<fs::path> { return home; },
                .time = clock.source(),
                .size_limit = limit};
    }
    fs::path app_home() const { return dir.path() / ".brisal-desktop"; }
    fs::path definitions_path() const { return app_home() / "automations.json"; }
    fs::path run_path(std::string_view id) const {
        return app_home() / "automation-runs" / (std::string(id) + ".json");
    }
    void write_definitions(std::string_view text) const { app_test::write_file(definitions_path(), text); }

    // The order matters: members are built from top to bottom, and the store's options read dir
    // and clock. Placed above them, the store would be built from members that do not exist yet.
    app_test::TempDir dir;
    TestClock clock;
    automations::AutomationStore store;
};

} // namespace automations_test
