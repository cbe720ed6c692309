/*
 * Validates a signing key and stores it in the configuration file, leaving the other members as
 * they were. save_signing_key checks the session and the key before it takes the operations lock,
 * then reads, changes and writes the file under that lock. write_config replaces the file through
 * a temporary one, so a reader finds either the old content or the new.
 */
#include "account/brisal_signing.h"

#include <cerrno>
#include <unistd.h>

#include "account/brisal_config.h"
#include "account/brisal_gate.h"
#include "account/private_dirs.h"
#include "agents/agent_stream.h"
#include "agents/session_lifecycle.h"
#include "core/files.h"
#include "core/text.h"

namespace account::brisal_signing {

namespace {

using core::json::Json;

constexpr std::size_t kKeyHalfDigits = 64;

// A member that is absent or not a string leaves half empty, and the length test then refuses it.
// The "0x" is optional and not counted: 66 characters with it and 64 without are both valid.
bool valid_half(const Json& payload, const char* key) {
    std::string_view half;
    if (auto found = payload.find(key); found != payload.end() && found->is_string())
        half = found->get_ref<const std::string&>();
    if (half.starts_with("0x") || half.starts_with("0X"))
        half.remove_prefix(2);
    return half.size() == kKeyHalfDigits && std::ranges::all_of(half, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

} // namespace

// Returns the trimmed key still encoded, which is the form the file stores; the decoded JSON
// serves only for the check. It proves the shape of "p" and "s", not that the two belong together.
core::Result<std::string> validate_signing_key(std::string_view text) {
    const std::string_view key = core::text::trim(text);
    if (!key.starts_with(agents::kSigningKeyPrefix))
        return core::fail("signing key must start with " + std::string(agents::kSigningKeyPrefix));
    TRY(std::string decoded, decode_base64url(key.substr(agents::kSigningKeyPrefix.size())));
    auto payload = core::json::parse(decoded, core::json::DuplicateKeys::Allow);
    if (!payload)
        return core::fail("invalid encoded JSON");
    if (!payload->is_object() || !valid_half(*payload, "p") || !valid_half(*payload, "s"))
        return core::fail("signing key does not contain a valid keypair");
    return std::string(key);
}

bool config_has_valid_signing_key(const Json& config) {
    if (!config.is_object())
        return false;
    auto key = config.find("signingKey");
    return key != config.end() && key->is_string() &&
           validate_signing_key(key->get_ref<const std::string&>()).has_value();
}

std::string written_form(const Json& config) {
    return core::json::dump(config, 2) + "\n";
}

core::Result<void> write_config(const fs::path& path, const Json& config) {
    const fs::path dir = path.parent_path();
    // A bare file name has no parent to create, and a path ending in a slash has no file to write.
    if (dir.empty() || !path.has_filename())
        return core::fail("Brisal config path is invalid");
    if (int error = create_directories_private(dir); error != 0)
        return core::fail("create Brisal config directory: " + core::files::system_error_text(error));

    // replace_extension supplies the dot: "config.json" in process 4242 becomes "config.tmp.4242".
    // It stands in the target's own directory, as the final rename must stay on one file system to
    // be atomic.
    const std::string temp = fs::path(path.filename()).replace_extension("tmp." + std::to_string(::getpid()));
    // A file of that name can only be a leftover of this process id; the new one must be created fresh.
    (void)::unlink((dir / temp).c_str());
    core::files::WriteOptions options{
        .durability = core::files::Durability::Flush,
        .temp_name = [temp](std::string_view, std::string_view) { return temp; },
    };
    auto written = core::files::write_private_atomic(path, written_form(config), options);
    if (written)
        return {};
    using Step = core::files::FileError::Step;
    switch (written.error().step) {
    case Step::Secure:
        return core::fail("secure Brisal config: " + written.error().text);
    case Step::Activate:
        return core::fail("activate Brisal config: " + written.error().text);
    default:
        return core::fail("write Brisal config: " + written.error().text);
    }
}

core::Task<core::Result<void>> save_signing_key(const SigningKeySave& save, std::string key) {
    // try_lock does not wait: when the session gate is taken, the save fails at once. The guard
    // lives to the end of the coroutine, so the gate covers the write too.
    CO_TRY(core::AsyncLock session, save.gate.try_lock());
    // Called for its failure only: a key is not saved unless the file holds an access token with a
    // usable client id.
    CO_TRY(std::string client_id, co_await brisal_links::current_client_id(save.runtime, save.config_path));
    (void)client_id;
    CO_TRY(std::string trimmed, validate_signing_key(key));
    CO_TRY(fs::path path, save.config_path);

    // Taken before the read, not just before the write. Another operation under this lock could
    // otherwise change the file in between, and writing back the older copy would lose that
    // change.
    core::AsyncLock operations = co_await brisal_gate::lock();
    // Reads the file again, since the copy used for the client id was read before the lock was
    // held and may be out of date.
    CO_TRY(Json config, co_await read_config(save.runtime, path));
    if (!config.is_object())
        co_return core::fail("Brisal config must be a JSON object");
    config["signingKey"] = std::move(trimmed);
    // The closure owns the path and the changed document, so the blocking job does not depend on
    // this coroutine's locals.
    auto write = [path, config = std::move(config)] { return write_config(path, config); };
    CO_TRY_VOID(co_await core::run_blocking(save.runtime, std::move(write)));
    operations.release();
    co_return core::Result<void>{};
}

} // namespace account::brisal_signing
