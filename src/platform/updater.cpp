/*
 * Carries out the page's update commands one at a time in a background task. A check reads the
 * manifest and leaves one pending update under a new rid; download fetches and verifies its
 * archive; install unpacks that archive and swaps it in. The later commands must name the rid of
 * the current pending update, and once their work fails that update is dropped and a new check is
 * needed. The mutex guards the busy flag and the state shared between commands, and is not held
 * during transfers or unpacking.
 */
#include "platform/updater.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>

#include "core/files.h"
#include "core/unique_fd.h"
#include "platform/app_config.h"
#include "platform/updater_signature.h"

namespace platform::updater {

namespace {

using core::json::Json;
using core::json::OrderedJson;

// The manifest is small: its transfer gets less time in all than the archive's.
constexpr std::chrono::seconds kManifestTimeout{120};

enum class Command { Check, DownloadAndInstall, Download, Install };

// Takes the bare name, without the "plugin:updater|" that the page's command carries.
std::optional<Command> command_named(std::string_view name) {
    if (name == "check")
        return Command::Check;
    if (name == "download_and_install")
        return Command::DownloadAndInstall;
    if (name == "download")
        return Command::Download;
    if (name == "install")
        return Command::Install;
    return std::nullopt;
}

// Coalesces received chunks into "Progress" events at most once per interval; `flush` sends the rest.
class ProgressBatcher {
  public:
    ProgressBatcher(std::chrono::milliseconds interval, std::function<void(std::uint64_t)> send)
        : m_interval(interval), m_send(std::move(send)) {}

    void add(std::uint64_t length) {
        m_unsent += length;
        const auto now = std::chrono::steady_clock::now();
        // The first chunk goes out at once, as there is no earlier send. With an interval of 100
        // ms and 10 bytes each at 0, 40, 90 and 120 ms, it sends 10 at 0 and 30 at 120.
        if (!m_last || now - *m_last >= m_interval) {
            m_last = now;
            flush();
        }
    }
    void flush() {
        // With nothing unsent no event is made, so a closing flush right after a send adds no
        // empty one.
        if (m_unsent > 0)
            m_send(std::exchange(m_unsent, 0));
    }

  private:
    std::chrono::milliseconds m_interval;
    std::function<void(std::uint64_t)> m_send;
    std::uint64_t m_unsent = 0;
    std::optional<std::chrono::steady_clock::time_point> m_last;
};

} // namespace

// Shared between m_pending and the command at work, so it outlives a reset of m_pending. Its
// archive is changed without the mutex, which holds only because the busy flag lets one command
// run at a time.
struct Updater::Pending {
    std::int64_t rid = 0;
    Manifest manifest;
    std::optional<WorkDir> downloaded; // the verified archive, after `download`
};

Settings configured_settings(bool automation) {
    const config::UpdaterSettings configured = config::updater_settings();
    Settings settings{
        .endpoint = std::string(configured.endpoint),
        .public_key = std::string(configured.public_key),
        .current_version = std::string(config::kVersion),
    };
#ifdef BRISAL_TEST_AUTOMATION
    // Only builds with BRISAL_TEST_AUTOMATION read these variables, and then only when asked to;
    // each one that is unset leaves its configured value.
    if (automation) {
        if (const char* endpoint = std::getenv("BRISAL_TEST_UPDATE_ENDPOINT"))
            settings.endpoint = endpoint;
        if (const char* key = std::getenv("BRISAL_TEST_UPDATE_PUBKEY"))
            settings.public_key = key;
        if (const char* certificates = std::getenv("BRISAL_TEST_UPDATE_CA_FILE"))
            settings.transfer.ca_file = certificates;
    }
#else
    (void)automation;
#endif
    return settings;
}

// The version is read from m_settings because the parameter has been moved from by then, so
// m_settings must be declared before it in the class.
Updater::Updater(Settings settings, Dependencies dependencies)
    : m_settings(std::move(settings)), m_dependencies(std::move(dependencies)),
      m_current_version(m_settings.current_version) {}

// Each path calls reply once: directly for a command refused here, inside the background task for
// one that ran.
void Updater::updater_command(std::string_view name, const Json& args,
                              std::function<void(CommandOutcome)> reply) {
    const std::optional<Command> command = command_named(name);
    if (!command)
        return reply(core::fail("unknown updater command " + std::string(name)));
    std::int64_t rid = 0;
    if (*command != Command::Check) {
        auto found = args.find("rid");
        if (found == args.end() || !found->is_number_integer())
            return reply(
                core::fail("command plugin:updater|" + std::string(name) + " missing required key rid"));
        rid = found->get<std::int64_t>();
    }
    {
        // The flag is tested and set under one lock, so two commands arriving together cannot both
        // go on.
        std::lock_guard lock(m_mutex);
        if (m_busy)
            return reply(core::fail("an update is already being checked or installed"));
        m_busy = true;
    }
    // The reply is shared because it is needed here as well when the task does not start; moved
    // into the task alone, it would be lost.
    auto shared_reply = std::make_shared<std::function<void(CommandOutcome)>>(std::move(reply));
    const bool started = m_dependencies.run_in_background([this, command, rid, shared_reply] {
        core::Result<OrderedJson> outcome = OrderedJson(nullptr);
        switch (*command) {
        case Command::Check:
            outcome = check();
            break;
        case Command::DownloadAndInstall:
            outcome = download(rid, true);
            break;
        case Command::Download:
            outcome = download(rid, false);
            break;
        case Command::Install:
            outcome = install(rid);
            break;
        }
        {
            // The flag is cleared before the reply, so a page that answers the reply with its next
            // command is not refused as busy.
            std::lock_guard lock(m_mutex);
            m_busy = false;
        }
        (*shared_reply)(std::move(outcome));
    });
    // The task will not clear the flag in this case; left set, it would refuse every later
    // command.
    if (!started) {
        {
            std::lock_guard lock(m_mutex);
            m_busy = false;
        }
        (*shared_reply)(core::fail(std::string(core::kBackgroundTaskFailed)));
    }
}

// The task captures a copy of the installation function and not the updater, so it does not depend
// on the updater's lifetime.
void Updater::remove_stale_work() {
    (void)m_dependencies.run_in_background([installation = m_dependencies.installation] {
        // The qualified name picks the free function; unqualified, it would find this method.
        if (auto found = installation())
            platform::updater::remove_stale_work(*found);
    });
}

std::optional<std::filesystem::path> Updater::installed_executable() const {
    std::lock_guard lock(m_mutex);
    return m_installed;
}

// Gives null when there is nothing newer, else the update's description with the rid for the later
// commands. In both cases, and on failure, the previous rid is no longer valid.
core::Result<OrderedJson> Updater::check() {
    std::string current_version;
    {
        std::lock_guard lock(m_mutex);
        m_pending.reset(); // the previous update is given up
        current_version = m_current_version;
    }
    const auto current = parse_version(current_version);
    if (!current)
        return core::fail("invalid current version");
    TRY(Installation installation, m_dependencies.installation());
    // An installation refused here ends the check before any request is made.
    TRY_VOID(check_replaceable(installation));

    TransferSettings transfer = m_settings.transfer;
    // The shorter limit wins: 600 s becomes 120 s, while 30 s stays 30 s.
    transfer.total_timeout = std::min(transfer.total_timeout, kManifestTimeout);
    auto text = fetch_text(endpoint_url(m_settings.endpoint, m_settings.target),
                           m_settings.limits.max_manifest_bytes, transfer);
    if (!text)
        return core::fail("check for updates: " + text.error());
    TRY(Manifest manifest, parse_manifest(*text, m_settings.target));
    // An equal or older version counts as no update, and its URL is not looked at.
    if (compare_versions(manifest.parsed_version, *current) <= 0)
        return OrderedJson(nullptr);
    if (auto https = require_https(manifest.url); !https)
        return core::fail("invalid update manifest: url: " + https.error());

    OrderedJson found = OrderedJson::object();
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(m_mutex);
        // The counter moves on with each update found, so a rid from an earlier check does not
        // match the new one.
        pending->rid = m_next_rid++;
        found["rid"] = pending->rid;
    }
    found["currentVersion"] = current_version;
    found["version"] = manifest.version;
    found["date"] = manifest.pub_date ? OrderedJson(*manifest.pub_date) : OrderedJson(nullptr);
    found["body"] = manifest.notes ? OrderedJson(*manifest.notes) : OrderedJson(nullptr);
    // The manifest is moved only after the reply's fields have been read from it, and the update
    // is published only once it is complete.
    pending->manifest = std::move(manifest);
    std::lock_guard lock(m_mutex);
    m_pending = std::move(pending);
    return found;
}

core::Result<std::shared_ptr<Updater::Pending>> Updater::pending(std::int64_t rid) {
    std::lock_guard lock(m_mutex);
    if (!m_pending || m_pending->rid != rid)
        return core::fail("no pending update " + std::to_string(rid));
    return m_pending;
}

core::Result<OrderedJson> Updater::download(std::int64_t rid, bool and_install) {
    TRY(std::shared_ptr<Pending> pending, this->pending(rid));
    // The steps run in a lambda so that a failure in any of them comes back here and reaches
    // give_up; used directly in the method, TRY would return past it.
    auto done = [&]() -> core::Result<void> {
        TRY(Installation installation, m_dependencies.installation());
        TRY_VOID(check_replaceable(installation));
        // An archive already verified is used again: download followed by download_and_install
        // fetches it once.
        if (!pending->downloaded) {
            TRY(WorkDir work, fetch_verified(*pending, installation));
            pending->downloaded.emplace(std::move(work));
        }
        if (!and_install)
            return {};
        return swap(*pending, installation);
    }();
    if (!done) {
        give_up(pending);
        return core::fail(done.error());
    }
    return OrderedJson(nullptr);
}

core::Result<OrderedJson> Updater::install(std::int64_t rid) {
    TRY(std::shared_ptr<Pending> pending, this->pending(rid));
    // This refusal keeps the pending update, so the page can still download it under the same rid.
    if (!pending->downloaded)
        return core::fail("the update has not been downloaded");
    auto done = [&]() -> core::Result<void> {
        TRY(Installation installation, m_dependencies.installation());
        return swap(*pending, installation);
    }();
    if (!done) {
        give_up(pending);
        return core::fail(done.error());
    }
    return OrderedJson(nullptr);
}

// Needs the verified archive in place. The installation is replaced last, so a failure in
// unpacking or in writing the file list ends the update before the swap begins.
core::Result<void> Updater::swap(Pending& pending, const Installation& installation) {
    const WorkDir& work = *pending.downloaded;
    TRY_VOID(unpack_archive(work.archive(), work.tree(), m_settings.limits.unpack));
    TRY_VOID(write_file_list(work.tree()));
    TRY_VOID(swap_in(installation, work.tree()));
    // The work folder now holds the previous version.
    pending.downloaded.reset();
    std::lock_guard lock(m_mutex);
    // The caller's shared pointer keeps `pending` alive past this reset; its manifest is still
    // read below.
    m_pending.reset();
    m_installed = installation.executable();
    // The running process is still the old one, but later checks compare with the version now
    // installed, so the same update is not offered twice.
    m_current_version = pending.manifest.version;
    return {};
}

// A failed update is given up with its files; the page starts again with a check.
void Updater::give_up(const std::shared_ptr<Pending>& pending) {
    pending->downloaded.reset();
    std::lock_guard lock(m_mutex);
    if (m_pending == pending)
        m_pending.reset();
}

core::Result<WorkDir> Updater::fetch_verified(const Pending& pending, const Installation& installation) {
    // Key and signature are parsed before the work folder is made, so a malformed one costs no
    // transfer.
    auto key = parse_public_key(m_settings.public_key);
    if (!key)
        return core::fail("the update public key is invalid: " + key.error());
    TRY(Signature signature, parse_signature(pending.manifest.signature));
    TRY(WorkDir work, WorkDir::create(installation));

    // O_EXCL and O_NOFOLLOW make the open fail if anything, even a link, already has this name,
    // and the mode keeps the archive to its owner.
    core::UniqueFd file(
        ::open(work.archive().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file)
        return core::fail("create the update file: " + core::files::system_error_text(errno));
    const std::int64_t rid = pending.rid;
    ProgressBatcher progress(m_settings.progress_interval, [this, rid](std::uint64_t length) {
        emit(rid, "Progress", OrderedJson{{"chunkLength", length}});
    });
    const DownloadObserver observer{
        .started =
            [this, rid](std::optional<std::uint64_t> length) {
                emit(rid, "Started",
                     OrderedJson{{"contentLength", length ? OrderedJson(*length) : OrderedJson(nullptr)}});
            },
        .received = [&progress](std::uint64_t length) { progress.add(length); },
    };
    auto fetched = fetch_to_file(pending.manifest.url, file.get(), m_settings.limits.max_archive_bytes,
                                 m_settings.transfer, observer);
    // Also sent after a failed transfer, so the reported lengths add up to what arrived, and
    // before "Finished" so that no progress follows it.
    progress.flush();
    if (!fetched)
        return core::fail("download the update: " + fetched.error());
    // A delayed write error may show only on closing, so the result is checked before the file is
    // read back.
    if (const int error = file.close(); error != 0)
        return core::fail("write the update: " + core::files::system_error_text(error));
    // Marks the end of the transfer, not of the update: the signature is checked afterwards, and
    // the command can still fail.
    emit(rid, "Finished", std::nullopt);

    // The folder is returned only when the signature matches, which is what lets `downloaded`
    // stand for a verified archive.
    TRY_VOID(verify_file(*key, signature, work.archive(), m_settings.limits.max_archive_bytes));
    return work;
}

void Updater::emit(std::int64_t rid, std::string_view event, std::optional<OrderedJson> data) {
    OrderedJson payload = OrderedJson::object();
    payload["rid"] = rid;
    payload["event"] = event;
    // An event without data has no "data" member at all, rather than a null one.
    if (data)
        payload["data"] = std::move(*data);
    m_dependencies.events.emit(kProgressEvent, payload);
}

} // namespace platform::updater
