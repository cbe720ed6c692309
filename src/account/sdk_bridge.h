#pragma once

// The one client of the SDK bridge companion: one bridge process for the application, one request at a time
// under the operations lock, a line protocol over its standard input and output, every failed exchange
// reduced to three fixed texts. Also the three account commands built on it: credentials, portfolio and the
// account-change link.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/brisal_sdk_state.h"
#include "core/json.h"
#include "core/line_reader.h"
#include "core/process.h"
#include "core/result.h"
#include "core/runtime.h"

namespace account {

namespace fs = std::filesystem;

inline constexpr std::string_view kStaleRequest = "stale_brisal_request";
inline constexpr std::string_view kAuthenticationRequired = "brisal_authentication_required";
inline constexpr std::string_view kDataUnavailable = "Brisal data is unavailable";
inline constexpr std::string_view kInvalidManageLink = "Brisal returned an invalid account-management link";

struct SdkBridgeConfig {
    std::function<std::optional<fs::path>()> program; // the bridge executable, nothing when missing
    std::function<core::Result<fs::path>()> home;     // its working directory (the application home)
    std::chrono::steady_clock::duration line_timeout = std::chrono::seconds(60);
    std::size_t max_lines = 20;
    std::size_t max_line_bytes = 8 * 1024 * 1024; // a longer reply line is a read failure
};
// The bridge beside the application, started in the application home.
SdkBridgeConfig default_sdk_bridge_config();

// The running bridge: its process, the write end of its input and a line reader over its output whose unread
// lines stay for the next request. Destroying it kills the process first (it is reaped in the background).
class SdkBridge {
  public:
    SdkBridge(core::Child child, core::asio::posix::stream_descriptor input, core::LineReader output);
    ~SdkBridge();
    SdkBridge(const SdkBridge&) = delete;
    SdkBridge& operator=(const SdkBridge&) = delete;

    pid_t pid() const { return m_child.pid(); }
    core::asio::posix::stream_descriptor& input() { return m_input; }
    core::LineReader& output() { return m_output; }

  private:
    core::asio::posix::stream_descriptor m_input;
    core::LineReader m_output;
    core::Child m_child;
};

namespace sdk_bridge {

// "stale_brisal_request", "brisal_authentication_required" or "Brisal data is unavailable"; never `text`.
std::string safe_sdk_error(std::string_view text);
// The request line: {"args":…,"id":…,"method":…} compact, keys sorted at every depth, and a line feed.
std::string request_line(std::string_view id, std::string_view method, const core::json::Json& args);

core::Task<core::Result<std::shared_ptr<SdkBridge>>> start_bridge(const SdkBridgeConfig& config);
core::Task<core::Result<core::json::Json>> call_process(SdkBridge& bridge, const std::string& id,
                                                        const std::string& method,
                                                        const core::json::Json& args,
                                                        const SdkBridgeConfig& config);

// One request; a failed exchange ends the bridge and is reduced by safe_sdk_error.
core::Task<core::Result<core::json::Json>> call_sdk(BrisalSdkState& state, const SdkBridgeConfig& config,
                                                    std::string method, core::json::Json args);
// call_sdk, repeated once at once after "Brisal data is unavailable" or "brisal_authentication_required".
core::Task<core::Result<core::json::Json>> call_sdk_read(BrisalSdkState& state, const SdkBridgeConfig& config,
                                                         std::string method, core::json::Json args);

// ---- the account views ----

core::json::Json safe_credential_metadata(std::string_view type, const core::json::Json& metadata);
// {"credentials": [...], "ungranted": [...]}: only items that pass every rule, at most 500 each.
core::json::Json safe_credentials(const core::json::Json& result);
// A total in US dollars from a JSON number or a decimal text; nullopt unless finite and not negative.
std::optional<double> portfolio_total(const core::json::Json& total);

struct AccountChangeInput {
    std::string note;
    std::optional<std::vector<std::string>> add;
    std::optional<std::vector<std::string>> create; // the kinds of the credentials to create
};
// The command layer's readers: unknown keys refused, errors in core::json's record words.
core::Result<std::string> read_portfolio_input(const core::json::Json& input);
core::Result<AccountChangeInput> read_account_change_input(const core::json::Json& input);

core::Task<core::Result<core::json::Json>> list_credentials(BrisalSdkState& state,
                                                            const SdkBridgeConfig& config);
core::Task<core::Result<core::json::Json>> get_portfolio(BrisalSdkState& state, const SdkBridgeConfig& config,
                                                         std::string address);
core::Task<core::Result<core::json::Json>>
request_account_change(BrisalSdkState& state, const SdkBridgeConfig& config, AccountChangeInput input);

} // namespace sdk_bridge

} // namespace account
