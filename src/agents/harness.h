#pragma once

// The two agent kinds and their private state homes: preparing a home (modes, sign-in files, the ChatGPT
// policy files), the turn-setting and sign-in text rules, and removal of a stale ChatGPT sign-in. Starting
// agent programs is in harness_launch.h.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace agents {

namespace fs = std::filesystem;

enum class Harness { Claude, Codex };

inline constexpr Harness kHarnesses[] = {Harness::Claude, Harness::Codex};

// The interface's backend id ("claude", "codex"); exact comparison.
std::optional<Harness> harness_for_backend(std::string_view backend);
std::string_view backend_id(Harness kind);
std::string_view display_name(Harness kind);  // "Claude" / "ChatGPT"
std::string_view program_name(Harness kind);  // "claude" / "codex"
std::string_view home_dir_name(Harness kind); // "claude-home" / "codex-home"

// The permission profile in the ChatGPT configuration; the application-server client names the same profile.
inline constexpr std::string_view kCodexPermissionProfile = "brisal-desktop";
// The fixed part of the ChatGPT configuration; `codex_config` adds the profile's read access to the program's
// own sandbox helpers.
extern const std::string_view kCodexConfigToml;
extern const std::string_view kCodexRules;

// What the harness needs from the application, passed in so that tests can replace it.
struct HarnessPaths {
    std::function<core::Result<fs::path>()> app_home; // "HOME is not set" when unknown
    std::function<std::optional<fs::path>(std::string_view)> bundled_sidecar; // companion lookup
};

// The private state home under the application home; nothing when the application home is unknown.
std::optional<fs::path> state_home(const HarnessPaths& paths, Harness kind);

// The shipped agent program, or "bundled {name} runtime is missing".
core::Result<fs::path> program(const HarnessPaths& paths, Harness kind);

// Serialises the ChatGPT policy step of every preparation in the process.
std::mutex& policy_lock();

// Creates and secures the state home before each use of an agent; for ChatGPT also rewrites its configuration
// and command rules. Synchronous: file-system calls only.
core::Result<void> prepare(const HarnessPaths& paths, Harness kind);

// The ChatGPT configuration for the state home `home`: the fixed part, then in the profile's file-system
// table read access to "<home>/tmp/arg0-linux" (where the program links its sandbox helper) and to the
// program's resolved executable (the link's target), that file alone. Fails on a path that is not valid
// UTF-8.
core::Result<std::string> codex_config(const fs::path& home, const HarnessPaths& paths);

// Atomic private write used by prepare: a fresh ".policy-<uuid>.tmp" beside `path`, mode 0600, renamed over
// it.
core::Result<void> write_private_file(const fs::path& path, std::string_view bytes);

// Removes ChatGPT's stored sign-in (auth.json); a missing file is success.
core::Result<void> clear_authentication(const HarnessPaths& paths, Harness kind);

struct RunSettings {
    std::optional<std::string> model;
    std::optional<std::string> effort;
    friend bool operator==(const RunSettings&, const RunSettings&) = default;
};

// Trimmed model and effort, or "model id contains unsupported characters" / "effort must be low, medium, or
// high".
core::Result<RunSettings> validate_run_settings(std::optional<std::string_view> model,
                                                std::optional<std::string_view> effort);

// A session id placed after --resume: not empty, at most 200 bytes, no leading "-", no control characters.
core::Result<void> validate_session_id(std::string_view session_id);

// A Claude prompt whose first word is "/" and a name (letters, digits, "-", "_", ":") is run by the program
// as its own command when it knows the name, however the prompt is passed: such a prompt is refused with a
// text that says so.
core::Result<void> validate_claude_prompt(std::string_view prompt);

// Reads the output of an agent's sign-in status command: signed in or not, or one error text.
core::Result<bool> parse_authentication_status(Harness kind, bool exited_successfully, std::string_view out,
                                               std::string_view err);

// True when an error text says that the ChatGPT sign-in expired and cannot be refreshed.
bool codex_authentication_failed(std::string_view text);

} // namespace agents
