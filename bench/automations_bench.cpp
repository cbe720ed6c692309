// Two measurements of the automations backend:
//  1. one scheduler pass (listing, residency, due test) over 1,000 stored automations with their run files,
//     once with short run outputs and once with full run histories (budget 40 ms), and over the store's cap
//     of 100 with full run histories (budget 5 ms);
//  2. the next run of 10,000 cron expressions in a zone with clock changes, beside an npm cron library run
//  with
//     Node on the same expressions (its own time, measured inside Node, without start-up).
// Build: cmake --build <build> --target automations_bench; run: <build>/bench/automations_bench

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <date/tz.h>

#include "automations/automation_rules.h"
#include "automations/automation_store.h"
#include "automations/scheduler.h"
#include "core/json.h"
#include "core/time.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Fills stores under a temporary root through AutomationStore, times plan_tick over them, then
// times parsing and next-run search for generated cron expressions. main gives each bench_tick
// case its own home, so that no case reads another's files, and bench_next_run puts its cases file
// beside them before main removes the root. Wall time comes from the steady clock through millis,
// CPU time from process_cpu_ms. A missed budget only prints OVER and leaves the exit status at 0,
// while a failed save or pass ends the process with status 1.
double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The process clock adds up the CPU time of all threads, so a pass that works on several threads
// can show more CPU than wall time.
double process_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // 2 s and 500,000,000 ns give 2000 + 500 = 2500 ms.
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// `budget_ms` 0: no budget for this case.
void bench_tick(const fs::path& home, int automations, std::size_t output_size, double budget_ms) {
    automations::AutomationStore store({.app_home = [home]() -> core::Result<fs::path> { return home; }});
    std::vector<automations::AutomationDef> defs;
    // Picked by i % 5, while i % 3 decides whether an automation is enabled. The two cycles meet
    // only every 15 automations, so each expression occurs both enabled and disabled. Of 1,000
    // automations 666 are enabled, of 100 there are 66.
    const char* crons[] = {"*/15 * * * *", "0 * * * *", "0 */6 * * *", "0 9 * * *", "@monitor:0 9 * * *"};
    for (int i = 0; i < automations; ++i) {
        // The id takes 24 characters of prefix and 12 padded digits, 37 bytes with the terminator.
        // The number keeps ids distinct, so each automation has its own run record.
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        defs.push_back({.id = id,
                        .brisal_client_id = "client",
                        .name = "Automation " + std::to_string(i),
                        .prompt = std::string(400, 'p'),
                        .cron = crons[i % 5],
                        .backend = "claude",
                        .enabled = i % 3 != 0,
                        .notify = true,
                        .created_at = "2026-01-01T00:00:00Z"});
        automations::AutomationRun run{.session_id = "session",
                                       .last_run = "2026-06-01T08:00:00Z",
                                       .last_status = "success",
                                       .last_output = std::string(output_size, 'o')};
        // With last_output this makes eleven outputs per automation: at 2,000 bytes each, 22,000
        // bytes, or about 22 MB for 1,000 automations.
        for (int r = 0; r < 10; ++r)
            run.recent_runs.push_back({.turn_id = "turn",
                                       .at = "2026-06-01T08:00:00Z",
                                       .status = "success",
                                       .output = std::string(output_size, 'o')});
        if (!store.save_run(id, run))
            std::exit(1);
    }
    if (!store.save_definitions(defs))
        std::exit(1);
    // Taken once, so that all passes decide what is due against the same instant.
    const auto now = core::time::now_instant();
    // The median of single passes: wall time, and the CPU time of the pass (steadier on a loaded machine).
    constexpr int kPasses = 21;
    std::size_t due = 0;
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < kPasses; ++i) {
        const auto start = Clock::now();
        const double cpu_start = process_cpu_ms();
        auto plan = automations::plan_tick(store, now);
        // Both readings are taken while the plan is still alive, so freeing it is not timed.
        cpu.push_back(process_cpu_ms() - cpu_start);
        wall.push_back(millis(Clock::now() - start));
        if (!plan)
            std::exit(1);
        due = plan->due.size();
    }
    // Sorted separately, so the two medians may come from different passes. Index 21 / 2 = 10 has
    // ten values on either side.
    std::ranges::sort(wall);
    std::ranges::sort(cpu);
    std::printf("scheduler pass over %d automations, ten runs of %zu bytes each: %.2f ms wall, %.2f ms CPU "
                "(%zu due)",
                automations, output_size, wall[kPasses / 2], cpu[kPasses / 2], due);
    // Only the wall median is held against the budget; the CPU median is printed for information.
    if (budget_ms > 0)
        std::printf("; budget %.0f ms: %s", budget_ms, wall[kPasses / 2] <= budget_ms ? "within" : "OVER");
    std::printf("\n");
}

// Joins five independently drawn fields, each with an equal chance of being a star, a number, a
// step, a range or a two-value list.
std::string random_expression(std::mt19937& random) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto field = [&](int lo, int hi) -> std::string {
        switch (pick(0, 4)) {
        case 0:
            return "*";
        case 1:
            return std::to_string(pick(lo, hi));
        case 2:
            // Steps run up to half the field's span: 2 to 29 for minutes, 2 to 3 for weekdays. The
            // inner max keeps the upper bound from falling below 2, since the distribution needs
            // lo <= hi.
            return "*/" + std::to_string(pick(2, std::max(2, (hi - lo) / 2)));
        case 3: {
            // b is drawn from a upwards, so a range never runs backwards, though it may hold a
            // single value such as 5-5.
            int a = pick(lo, hi), b = pick(a, hi);
            return std::to_string(a) + "-" + std::to_string(b);
        }
        default:
            // The two values are neither ordered nor distinct: "40,7" and "3,3" can both occur.
            return std::to_string(pick(lo, hi)) + "," + std::to_string(pick(lo, hi));
        }
    };
    // Days stop at 28, so that a drawn day exists in every month.
    return field(0, 59) + " " + field(0, 23) + " " + field(1, 28) + " " + field(1, 12) + " " + field(0, 6);
}

void bench_next_run(const fs::path& dir, const char* crosscheck_dir) {
    // A fixed seed, so that repeated runs of one build measure the same expressions.
    std::mt19937 random(7);
    const date::time_zone* zone = date::locate_zone("Europe/Berlin");
    // Nine days before the zone's clocks go forward on 29 March 2026, so that many searches have
    // to cross the change.
    const auto after = core::time::parse_rfc3339("2026-03-20T10:00:00Z").value();
    std::vector<std::string> expressions;
    for (int i = 0; i < 10000; ++i)
        expressions.push_back(random_expression(random));

    const auto start = Clock::now();
    std::size_t found = 0;
    for (const auto& expression : expressions) {
        auto schedule = automations::automation_store::schedule(expression);
        // An expression that does not parse and one without a next run are both left out of the
        // count.
        if (schedule && automations::cron::next_after(*schedule, *zone, after))
            ++found;
    }
    std::printf("next run of 10,000 cron expressions (parse + next): %.1f ms (%zu with a next run)\n",
                millis(Clock::now() - start), found);

    core::json::Json input = core::json::Json::array();
    // The library's input gets a sixth field in front: "0 9 * * *" becomes "0 0 9 * * *".
    for (const auto& expression : expressions)
        input.push_back({{"expression", "0 " + expression},
                         {"zone", "Europe/Berlin"},
                         {"after", "2026-03-20T10:00:00Z"}});
    const fs::path file = dir / "cases.json";
    std::FILE* out = std::fopen(file.c_str(), "w");
    const std::string text = core::json::dump(input);
    std::fwrite(text.data(), 1, text.size(), out);
    // Closing flushes the buffered text, which must be in the file before node reads it.
    std::fclose(out);
    // The order of the redirections matters: standard error is pointed at the pipe first, then
    // standard output is dropped. The other way round both would be dropped and the pipe would
    // stay empty.
    const std::string command = std::string("node ") + crosscheck_dir + "/next_runs.mjs '" + file.string() +
                                "' --time 2>&1 >/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    char line[128] = {};
    if (pipe && std::fgets(line, sizeof line, pipe))
        std::printf("the npm cron library on the same 10,000 expressions: %.1f ms\n", std::atof(line));
    else
        std::printf("the npm cron library: not available (run scripts/bootstrap)\n");
    if (pipe)
        ::pclose(pipe);
}

} // namespace

int main() {
    // mkdtemp writes the unique suffix over the X characters in place, so it needs a mutable
    // string, which afterwards holds the real path.
    std::string pattern = (fs::temp_directory_path() / "brisal-automations-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path dir = pattern;
    // Short outputs, then every automation with ten recorded runs of nearly the longest kept output.
    bench_tick(dir / "short" / ".brisal-desktop", 1000, 40, 0);
    bench_tick(dir / "full" / ".brisal-desktop", 1000, 2000, 40);
    // The store's cap.
    bench_tick(dir / "cap" / ".brisal-desktop", static_cast<int>(automations::kMaxAutomations), 2000, 5);
    bench_next_run(dir, BRISAL_CRON_CROSSCHECK_DIR);
    fs::remove_all(dir);
    return 0;
}
