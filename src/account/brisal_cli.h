#pragma once

// One bounded run of the runtime tool under the operations lock, and the two listings built on it: the plugin
// catalogue page and the tool's command names.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async_mutex.h"
#include "core/json.h"
#include "core/process.h"
#include "core/result.h"
#include "core/runtime.h"

namespace account::brisal_cli {

namespace fs = std::filesystem;

struct RunnerLimits {
    std::chrono::steady_clock::duration time_limit = std::chrono::seconds(12); // process start to exit status
    std::size_t max_stdout = 2'097'152;
    std::size_t max_stderr = 65'536;
};

// Where the runtime tool is found and how long it may run.
struct Runner {
    std::function<core::Result<fs::path>()> program; // "bundled Brisal runtime is missing" when absent
    RunnerLimits limits;
};
// The runtime tool beside the application, with the standard limits.
Runner default_runner();

inline constexpr std::string_view kResponseTooLarge = "Brisal response is too large";

// Runs the tool with `args` (no shell), standard input empty, both outputs collected within their caps. A
// non-zero exit status is a result, not an error; the bytes are returned undecoded. Holds the operations lock
// from before the tool is located until it returns. Errors: the locator's text, "Brisal {label} could not
// start: {e}" (a start, read or wait failure, or kResponseTooLarge) and "Brisal {label} timed out"; a run
// that does not finish is killed and reaped in the background.
core::Task<core::Result<core::CapturedOutput>> cli_output(const Runner& runner, std::vector<std::string> args,
                                                          std::string label);

// ---- listings ----

inline constexpr std::string_view kInvalidPluginCursor = "Invalid plugin cursor";
inline constexpr std::string_view kPluginsNotLoaded =
    "Plugins couldn\u2019t be loaded. Check your Brisal connection and try again.";
inline constexpr std::string_view kInvalidPluginList = "Brisal returned an invalid plugin list";
inline constexpr std::string_view kCapabilitiesNotLoaded = "Brisal capabilities could not be loaded";
inline constexpr std::size_t kPluginPageSize = 25;

// The tool's plugin answer as a checked page {plugins:[{id,name,description,enabled}], has_more,
// next_cursor}, absent optional values as null and unknown members dropped; kInvalidPluginList for any broken
// rule.
core::Result<core::json::OrderedJson> parse_plugins(std::string_view bytes);
// Command names listed below the "Commands:" line of a help text, in order, without "help" and repeats.
std::vector<std::string> parse_commands(std::string_view text);

// One catalogue page; `cursor` asks for a later page.
core::Task<core::Result<core::json::OrderedJson>> list_plugins(const Runner& runner,
                                                               std::optional<std::string> cursor);
core::Task<core::Result<std::vector<std::string>>> list_commands(const Runner& runner);

// ---- sign-out ----

inline constexpr std::string_view kSignOutFailed = "Brisal sign-out failed";
inline constexpr std::string_view kStillActive = "Brisal authentication or signing key is still active";

struct LogoutServices {
    // Returns the session gate held after stopping every run and turn.
    std::function<core::Task<core::Result<core::AsyncLock>>()> account_change;
    Runner runner;
    // Signed in, signing ready (each takes the operations lock itself).
    std::function<core::Task<std::pair<bool, bool>>()> identity;
};

// The account change, the runtime tool's "logout", then the identity must read neither signed in nor ready.
core::Task<core::Result<void>> logout_brisal(const LogoutServices& services);

} // namespace account::brisal_cli
