// Writes the automation definitions and one run state in a loop through the real store until killed. Round n
// stores n + 1 definitions (at most 100) and a run output of a length that follows from n, so a reader can
// tell whole files from broken ones.
//   brisal-automation-store-loop <application home>

#include <cstdio>
#include <string>

#include "automations/automation_store.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: brisal-automation-store-loop <application home>\n");
        return 64;
    }
    const std::filesystem::path home = argv[1];
    automations::AutomationStore store(
        {.app_home = [home]() -> core::Result<std::filesystem::path> { return home; }});
    const std::string id = "6f1c2b7e-8a4d-4c3e-9b1a-2d3e4f5a6b7c";
    for (long round = 0;; ++round) {
        std::vector<automations::AutomationDef> defs;
        for (long i = 0; i <= round % 100; ++i) {
            char uuid[40];
            std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012ld", i);
            defs.push_back({.id = uuid,
                            .name = "n" + std::to_string(round),
                            .prompt = std::string(1000 + static_cast<std::size_t>(round % 50) * 100, 'p'),
                            .cron = "*/15 * * * *",
                            .backend = "claude",
                            .enabled = true,
                            .created_at = "2026-01-01T00:00:00Z"});
        }
        automations::AutomationRun run{.last_output =
                                           std::string(static_cast<std::size_t>(round % 5000), 'o')};
        if (auto saved = store.save_definitions(defs); !saved) {
            std::fprintf(stderr, "%s\n", saved.error().c_str());
            return 1;
        }
        if (auto saved = store.save_run(id, run); !saved) {
            std::fprintf(stderr, "%s\n", saved.error().c_str());
            return 1;
        }
        if (round == 0) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
    }
}
