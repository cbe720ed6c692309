#pragma once

// The updater add-on behind the page's "plugin:updater|…" commands. `check` reads the endpoint's manifest
// and, when it offers a newer version for this platform, holds it as the one pending update (a new check
// replaces it) and answers {rid, currentVersion, version, date, body}, else null. `download_and_install`
// {rid} downloads the archive into a private folder beside the installation, sending "updater-progress"
// events {rid, event, data} ("Started" with the content length, "Progress" with chunk lengths, "Finished"),
// verifies its minisign signature with the configured public key, and only then unpacks it and swaps it in.
// `download` {rid} does the first half and keeps the verified archive with the pending update; `install`
// {rid} does the second half. A failure at any step leaves the installation as it was and removes the private
// folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "platform/bridge.h"
#include "platform/event_sink.h"
#include "platform/updater_download.h"
#include "platform/updater_install.h"
#include "platform/updater_manifest.h"
#include "platform/updater_unpack.h"

namespace platform::updater {

// The platform name that replaces "{{target}}" in the endpoint and keys the manifest's platforms.
#if defined(__x86_64__)
inline constexpr std::string_view kTarget = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kTarget = "linux-aarch64";
#else
#error "no update target for this architecture"
#endif

inline constexpr std::string_view kProgressEvent = "updater-progress";

struct Limits {
    std::size_t max_manifest_bytes = kMaxManifestBytes;
    std::uint64_t max_archive_bytes = 512ULL * 1024 * 1024;
    UnpackLimits unpack;
};

struct Settings {
    std::string endpoint; // HTTPS; "{{target}}" is replaced by `target`
    std::string public_key;
    std::string target = std::string(kTarget);
    std::string current_version;
    TransferSettings transfer;
    Limits limits;
    std::chrono::milliseconds progress_interval{100}; // least time between two "Progress" events
};

// The static configuration's settings. In test-automation builds started for WebDriver, the variables
// BRISAL_TEST_UPDATE_ENDPOINT, BRISAL_TEST_UPDATE_PUBKEY and BRISAL_TEST_UPDATE_CA_FILE replace the endpoint,
// the public key and the trusted certificates.
Settings configured_settings(bool automation);

struct Dependencies {
    EventSink& events;
    // Runs one blocking operation away from the caller's thread; false when it could not be started.
    std::function<bool(std::function<void()>)> run_in_background;
    std::function<core::Result<Installation>()> installation = locate_installation;
};

class Updater final : public UpdaterHost {
  public:
    Updater(Settings settings, Dependencies dependencies);

    // One command ("check", "download_and_install", "download", "install"), run in the background. One
    // command runs at a time; another one meanwhile is refused.
    void updater_command(std::string_view command, const core::json::Json& args,
                         std::function<void(CommandOutcome)> reply) override;

    // Removes, in the background, the work folders that earlier runs left beside the installation.
    void remove_stale_work();

    // The installed application once an update has been swapped in: what a restart must run.
    std::optional<std::filesystem::path> installed_executable() const;

  private:
    struct Pending;

    core::Result<core::json::OrderedJson> check();
    core::Result<core::json::OrderedJson> download(std::int64_t rid, bool and_install);
    core::Result<core::json::OrderedJson> install(std::int64_t rid);
    core::Result<std::shared_ptr<Pending>> pending(std::int64_t rid);
    core::Result<WorkDir> fetch_verified(const Pending& pending, const Installation& installation);
    core::Result<void> swap(Pending& pending, const Installation& installation);
    void give_up(const std::shared_ptr<Pending>& pending);
    void emit(std::int64_t rid, std::string_view event, std::optional<core::json::OrderedJson> data);

    Settings m_settings;
    Dependencies m_dependencies;
    mutable std::mutex m_mutex;
    bool m_busy = false;
    std::int64_t m_next_rid = 1;
    std::shared_ptr<Pending> m_pending;
    std::string m_current_version; // the installed update's version once there is one
    std::optional<std::filesystem::path> m_installed;
};

} // namespace platform::updater
