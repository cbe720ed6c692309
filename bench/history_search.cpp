// History search over 100 stored sessions of about 1 MB each (50 per agent), beside `rg -i` on the same
// files. Prints the median wall time of each and the peak resident memory of the scan.
//
//   history_search_bench [--keep DIR]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "content/history_commands.h"
#include "core/json.h"

namespace {

namespace fs = std::filesystem;
using namespace content::native_sessions;
using Clock = std::chrono::steady_clock;

// Writes generated session files for two agents into a temporary home, searches them through the
// application's own scan, then runs rg over the same directories. The order in main matters: the
// process's peak memory never falls, so it is read around the very first search, before the timed
// repeats. Cold searches get a new NativeSessionCache each, warm ones share a filled one. run_rg
// adds its CPU time to a shared total, which main clears after a trial run and reads before the
// single-threaded runs.
constexpr int kSessionsPerAgent = 50;
// A lower bound: whole turns are appended until a session reaches it, so files end slightly above
// 1,000,000 bytes.
constexpr std::size_t kSessionBytes = 1'000'000;
// Capitalised here but lower case in the files, so a match depends on ignoring case. It is not
// among kWords, so only the planted text matches.
constexpr std::string_view kQuery = "Zebrafish";

// Includes accented, Chinese and Japanese words, so that the scan and the case folding meet
// multi-byte UTF-8 as well as ASCII.
const std::vector<std::string> kWords = {
    "the",   "portfolio", "balance", "order",  "wallet", "deploy", "check", "strategy", "market", "price",
    "daily", "report",    "token",   "swap",   "fee",    "review", "plan",  "signal",   "risk",   "limit",
    "café",  "Übersicht", "naïve",   "résumé", "東京",   "数据",   "—",     "USDC",     "ETH",    "BTC",
};

std::string sentence(std::mt19937& random, std::size_t words) {
    std::string out;
    for (std::size_t i = 0; i < words; ++i) {
        if (i > 0)
            out.push_back(' ');
        out += kWords[random() % kWords.size()];
    }
    return out;
}

// One JSON value per line; line breaks inside strings are escaped by the dump, so the newline
// marks the end of a record.
std::string line(const core::json::Json& value) {
    return core::json::dump(value) + "\n";
}

// One conversation turn in the agent's own format, about 5 KB.
std::string claude_turn(std::mt19937& random, bool needle) {
    using core::json::Json;
    std::string user = sentence(random, 40);
    if (needle)
        user += " zebrafish";
    // Three records: the user's message, the assistant's reply with thinking, text and a tool
    // call, and the tool's result, which again has the type "user". Only the first can hold the
    // needle.
    return line({{"type", "user"}, {"message", {{"role", "user"}, {"content", user}}}}) +
           line({{"type", "assistant"},
                 {"message",
                  {{"content",
                    Json::array({{{"type", "thinking"}, {"thinking", sentence(random, 60)}},
                                 {{"type", "text"}, {"text", sentence(random, 200)}},
                                 {{"type", "tool_use"},
                                  {"id", "toolu_" + std::to_string(random())},
                                  {"name", "Bash"},
                                  {"input", {{"command", "brisal " + sentence(random, 6)}}}}})}}}}) +
           line({{"type", "user"},
                 {"message",
                  {{"content",
                    Json::array({{{"type", "tool_result"}, {"content", sentence(random, 300)}}})}}}});
}

// Uses the same sentence lengths as claude_turn, so that both agents' files carry similar amounts
// of text, but spreads them over five records, each wrapped as the payload of a "response_item".
std::string codex_turn(std::mt19937& random, bool needle) {
    using core::json::Json;
    std::string user = sentence(random, 40);
    if (needle)
        user += " zebrafish";
    const auto item = [](Json payload) {
        return line({{"type", "response_item"}, {"payload", std::move(payload)}});
    };
    return item({{"type", "message"},
                 {"role", "user"},
                 {"content", {{{"type", "input_text"}, {"text", user}}}}}) +
           item({{"type", "reasoning"},
                 {"summary", {{{"type", "summary_text"}, {"text", sentence(random, 60)}}}}}) +
           item({{"type", "function_call"},
                 {"call_id", "call_" + std::to_string(random())},
                 {"name", "shell"},
                 {"arguments", core::json::dump(Json{{"cmd", "brisal " + sentence(random, 6)}})}}) +
           item({{"type", "function_call_output"}, {"output", sentence(random, 300)}}) +
           item({{"type", "message"},
                 {"role", "assistant"},
                 {"content", {{{"type", "output_text"}, {"text", sentence(random, 200)}}}}});
}

void write_sessions(const Places& places, const fs::path& codex_root) {
    // One fixed-seed generator feeds all sessions, so changing the number of draws in one turn
    // changes all the text after it.
    std::mt19937 random(42);
    fs::create_directories(places.claude_project_dir);
    fs::create_directories(codex_root);
    for (int i = 0; i < kSessionsPerAgent; ++i) {
        // The query occurs once, near the end of the oldest session of each agent.
        const bool oldest = i == 0;
        std::string claude;
        // The needle is on for turns begun past 1,000,000 * 9 / 10 = 900,000 bytes of session 0;
        // the other sessions never get it.
        while (claude.size() < kSessionBytes)
            claude += claude_turn(random, oldest && claude.size() > kSessionBytes * 9 / 10);
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file.
        std::ofstream(places.claude_project_dir / ("session-" + std::to_string(i) + ".jsonl")) << claude;

        // The session starts with a metadata record naming its id and the workspace as its
        // directory; its bytes count towards the size limit.
        std::string codex =
            line({{"type", "session_meta"},
                  {"payload", {{"id", "codex-" + std::to_string(i)}, {"cwd", places.workspace_text}}}});
        while (codex.size() < kSessionBytes)
            codex += codex_turn(random, oldest && codex.size() > kSessionBytes * 9 / 10);
        std::ofstream(codex_root / ("rollout-" + std::to_string(i) + ".jsonl")) << codex;
    }
}

// Takes a copy, so the caller's order stays as it was. The seven samples used here give index 3,
// the true middle; an even count would give the upper of the two middle values. The list must not
// be empty.
double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

template <typename Fn> double time_ms(Fn fn) {
    const auto start = Clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpu_ms(const struct rusage& usage) {
    // User and system time are added after conversion: 1 s and 250,000 us give 1250 ms.
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double rg_cpu_total = 0; // CPU time of every rg run so far

// Runs the command in a child and waits for it. Returns its exit status, 127 when it could not be
// executed, or -1 when a signal ended it.
int run_rg(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        // execvp takes pointers to mutable characters but does not change them; they point into
        // args, which outlives the call.
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // Discarded in the child only, so that the parent's report still reaches the terminal.
        std::freopen("/dev/null", "w", stdout);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // wait4 fills in the usage of this one child, where RUSAGE_CHILDREN would add up all children
    // waited for so far.
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    rg_cpu_total += cpu_ms(usage);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long peak_rss_kib() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives this in KiB, as the highest value since the process started.
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    std::string root_text = (fs::temp_directory_path() / "brisal-history-bench-XXXXXX").string();
    if (::mkdtemp(root_text.data()) == nullptr)
        return 1;
    const fs::path home = root_text;
    const bool keep = argc > 1 && std::string_view(argv[1]) == "--keep";

    const Places places = places_for(home);
    // The Codex files lie one directory below the root, so both searches have to descend to find
    // them.
    const fs::path codex_root = places.codex_roots.at(0) / "2026";
    write_sessions(places, codex_root);

    core::Runtime runtime;
    // Blocks until the scan coroutine has finished, then searches its records and returns the
    // number of hits. The caller's cache decides whether the search is cold or warm; the kernel's
    // file cache is not cleared in either case.
    const auto search_once = [&](NativeSessionCache& cache) {
        const Context context{.runtime = runtime,
                              .user_home = [home]() -> core::Result<fs::path> { return home; },
                              .cache = cache};
        auto records = boost::asio::co_spawn(runtime.executor(), collect_native_session_records(context),
                                             boost::asio::use_future)
                           .get();
        return search_records(**records, *search_query(kQuery)).size();
    };

    // Peak memory of one scan and search (later scans on other threads keep their own malloc arenas).
    const long rss_before = peak_rss_kib();
    std::size_t hits = 0;
    {
        NativeSessionCache cache;
        hits = search_once(cache);
    }
    const long rss_after = peak_rss_kib();

    std::vector<double> cold;
    struct rusage cpu_before {};
    ::getrusage(RUSAGE_SELF, &cpu_before);
    for (int i = 0; i < 7; ++i) {
        NativeSessionCache cache;
        cold.push_back(time_ms([&] { search_once(cache); }));
    }
    struct rusage cpu_after {};
    ::getrusage(RUSAGE_SELF, &cpu_after);
    // A mean over the seven runs, unlike the wall median. It also covers creating and destroying
    // each cache, which time_ms leaves out.
    const double cold_cpu = (cpu_ms(cpu_after) - cpu_ms(cpu_before)) / 7;

    NativeSessionCache warm_cache;
    // Fills the cache outside the timing, so that the first warm sample is not a cold one.
    search_once(warm_cache);
    std::vector<double> warm;
    for (int i = 0; i < 7; ++i)
        warm.push_back(time_ms([&] { search_once(warm_cache); }));

    std::vector<double> rg;
    std::vector<double> rg_single;
    const std::vector<std::string> rg_args = {"rg",
                                              "-i",
                                              "--count",
                                              std::string(kQuery),
                                              places.claude_project_dir.string(),
                                              places.codex_roots.at(0).string()};
    std::vector<std::string> rg_single_args = rg_args;
    // Inserted after the program name, which must stay first: "rg -j1 -i --count ...".
    rg_single_args.insert(rg_single_args.begin() + 1, "-j1");
    // rg exits with 0 only when something matched, so this also checks that the needle is in the
    // files. Its time is not among the samples.
    if (run_rg(rg_args) != 0) {
        std::fprintf(stderr, "rg is not available or found nothing\n");
        return 1;
    }
    // Drops the trial run's CPU time, so that dividing by 7 covers the timed runs alone.
    rg_cpu_total = 0;
    for (int i = 0; i < 7; ++i)
        rg.push_back(time_ms([&] { run_rg(rg_args); }));
    // Read before the -j1 runs, which add to the same total.
    const double rg_cpu = rg_cpu_total / 7;
    for (int i = 0; i < 7; ++i)
        rg_single.push_back(time_ms([&] { run_rg(rg_single_args); }));

    std::printf("sessions: %d x ~%zu bytes per agent, hits: %zu\n", kSessionsPerAgent, kSessionBytes, hits);
    std::printf("search, cold cache (scan + search): %8.1f ms\n", median(cold));
    std::printf("search, warm cache (search only):   %8.1f ms\n", median(warm));
    std::printf("rg -i:                              %8.1f ms\n", median(rg));
    std::printf("rg -i -j1:                          %8.1f ms\n", median(rg_single));
    std::printf("cold / rg -i: %.2fx   warm / rg -i: %.2fx\n", median(cold) / median(rg),
                median(warm) / median(rg));
    std::printf("CPU time per run: cold search %.1f ms, rg -i %.1f ms\n", cold_cpu, rg_cpu);
    // The wall ratio compares medians, the CPU ratio means. A cold search of 150 ms beside 100 ms
    // for rg gives 1.50x, within the budget of 2x; going over only changes the printed word, not
    // the exit status.
    const double wall_ratio = median(cold) / median(rg);
    const double cpu_ratio = cold_cpu / rg_cpu;
    std::printf("cold search / rg -i: wall %.2fx (budget 2x: %s), CPU %.2fx (budget 4x: %s)\n", wall_ratio,
                wall_ratio <= 2 ? "within" : "OVER", cpu_ratio, cpu_ratio <= 4 ? "within" : "OVER");
    std::printf(
        "peak resident memory: %ld KiB before the first scan, %ld KiB after it (budget: 2 x 64 MiB read)\n",
        rss_before, rss_after);

    if (!keep)
        fs::remove_all(home);
    else
        std::printf("files kept in %s\n", home.c_str());
    return 0;
}
