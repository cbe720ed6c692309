#pragma once

// Signing Claude, ChatGPT and the Brisal account in: one attempt per backend, the account's own login tool as
// a child process in its own group, its output watched for the sign-in address, the result confirmed by the
// account's status, progress sent as "signin-event".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/signin_state.h"
#include "agents/harness_launch.h"
#include "core/async_mutex.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"

namespace platform {
class Opener;
}

namespace account::signin {

namespace fs = std::filesystem;

inline constexpr std::string_view kEventName = "signin-event";
inline constexpr std::string_view kNotSupported = "That agent is not supported.";
inline constexpr std::string_view kCancelled = "Sign-in was cancelled.";
inline constexpr std::string_view kTimedOut = "Sign-in timed out. Try again.";
inline constexpr std::string_view kNotCompleted = "Sign-in wasn\u2019t completed. Try again.";
inline constexpr std::string_view kCouldNotStart = "Could not start sign-in.";

struct SigninLimits {
    std::chrono::steady_clock::duration login = std::chrono::seconds(300); // login process start to exit
    int auth_checks = 8;
    std::chrono::steady_clock::duration auth_pause = std::chrono::milliseconds(250);
    std::uint16_t login_port = 1455; // ChatGPT's login callback, tested on 127.0.0.1
    // After the login process has exited, its output watchers get this long before the pipes are closed, so
    // that a helper the tool left holding them cannot keep the attempt (and its locks) open.
    std::chrono::steady_clock::duration reader_grace = std::chrono::seconds(2);
    std::size_t max_line = 64 * 1024; // longer output lines are skipped
};

struct SigninServices {
    SigninState& state;
    std::function<void(const core::json::OrderedJson& event)> emit; // sends one "signin-event"
    platform::Opener& opener;                                       // opens ChatGPT's sign-in address
    agents::AgentLaunch launch;
    std::function<core::Result<fs::path>()> brisal_program;
    std::function<core::Task<bool>()> brisal_signed_in;
    // Both return the session gate held.
    std::function<core::Task<core::Result<core::AsyncLock>>()> account_change;
    std::function<core::Task<core::Result<core::AsyncLock>>()> provider_guard;
    SigninLimits limits;
};

// {"backend", "kind", "message"?}; the message only when there is one.
core::json::OrderedJson event(std::string_view backend, std::string_view kind,
                              std::optional<std::string_view> message = std::nullopt);

// The allowed sign-in address in one output line of the backend's login tool, exactly as printed.
std::optional<std::string> extract_url(std::string_view backend, std::string_view line);
// Whether a TCP listener can be bound on 127.0.0.1:port (closed again at once).
bool login_port_available(std::uint16_t port);

// Takes the backend's attempt away (killing its login process group) and returns null; never fails.
core::Task<void> cleanup_existing(SigninState& state, std::string backend);

// The login processes of the running attempts, for the application's end (which ends them); nothing when the
// attempts stay locked for a second. Sleeps while it waits: not for a coroutine of the runtime.
std::vector<core::ChildHandle> logins_at_exit(SigninState& state);

// One sign-in attempt from start to end; null when the backend is signed in at the end.
core::Task<core::Result<void>> signin_agent(const SigninServices& services, std::string backend);

} // namespace account::signin
