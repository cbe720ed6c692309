/*
 * Reads the configuration file and takes the client id out of the access token stored in it. Both
 * public readers share load, which reads within the size cap, then checks UTF-8, then parses, and
 * they differ in what a missing file means. The coroutine versions run the same blocking readers
 * on the runtime's pool. Nothing is cached, so each call sees the file as it is at that moment.
 */
#include "account/brisal_config.h"

#include <cerrno>

#include <sodium.h>

#include "account/text_rules.h"
#include "app/companions.h"
#include "core/files.h"
#include "core/text.h"

namespace account {

namespace {

using core::json::Json;

// The links reader needs a signed-in session, so no file is an error there. For the signing reader
// no file gives an empty object, which config_has_valid_signing_key answers with false.
enum class Missing { Fails, ReadsEmpty };

core::Result<Json> load(const fs::path& path, Missing missing) {
    auto bytes = core::files::read_regular_file(path, kConfigFileCap);
    if (!bytes) {
        using Kind = core::files::ReadError::Kind;
        switch (bytes.error().kind) {
        case Kind::NotFound:
            // Only a file that is not there can read as empty. One that is unreadable, too large
            // or malformed fails in both modes, so save_signing_key stops before writing over
            // content it could not read.
            if (missing == Missing::ReadsEmpty)
                return Json::object();
            return core::fail("read Brisal config: " + core::files::system_error_text(ENOENT));
        case Kind::NotRegular:
            return core::fail("read Brisal config: not a regular file");
        case Kind::TooLarge:
            return core::fail("read Brisal config: file is larger than " + std::to_string(kConfigFileCap) +
                              " bytes");
        case Kind::Inspect:
        case Kind::Read:
            return core::fail("read Brisal config: " + bytes.error().text);
        }
    }
    if (!core::text::is_valid_utf8(*bytes))
        return core::fail("read Brisal config: stream did not contain valid UTF-8");
    // core::json's texts give a position, never the input (the file holds the session token and the key).
    auto parsed = core::json::parse(*bytes, core::json::DuplicateKeys::Allow);
    if (!parsed)
        return core::fail("parse Brisal config: " + parsed.error());
    return std::move(*parsed);
}

} // namespace

core::Result<std::string> decode_base64url(std::string_view text) {
    // Each variant is strict about padding, so both are tried: "TQ" decodes with the first, "TQ=="
    // only with the second.
    for (int variant : {sodium_base64_VARIANT_URLSAFE_NO_PADDING, sodium_base64_VARIANT_URLSAFE}) {
        // Room for three bytes per four characters plus a margin for the rounding: 4 characters
        // get 6 bytes and need 3. The real length is set after decoding.
        std::string out(text.size() * 3 / 4 + 3, '\0');
        std::size_t length = 0;
        // The first null means no characters are skipped, so a line break fails. The second null,
        // in place of an end pointer, makes libsodium fail unless the whole text was consumed.
        if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                              text.size(), nullptr, &length, nullptr, variant) == 0) {
            out.resize(length);
            return out;
        }
    }
    return core::fail("invalid base64url data");
}

namespace brisal_links {

core::Result<fs::path> config_path_for(const char* home) {
    // The null test must come first, because the other two read the string.
    if (home == nullptr || *home == '\0' || !core::text::is_valid_utf8(home))
        return core::fail("HOME is not set");
    return fs::path(home) / ".config/brisal/config.json";
}

core::Result<fs::path> config_path() {
    return config_path_for(std::getenv("HOME"));
}

core::Result<Json> read_config_file(const fs::path& path) {
    return load(path, Missing::Fails);
}

core::Task<core::Result<Json>> read_config(core::Runtime& runtime, core::Result<fs::path> path) {
    CO_TRY(fs::path file, std::move(path));
    // The path is copied into the closure, so the job on the pool owns what it reads.
    auto read = [file] { return read_config_file(file); };
    co_return co_await core::run_blocking(runtime, std::move(read));
}

core::Result<std::string> config_client_id(const Json& config) {
    static const Json::json_pointer kToken("/oauth/accessToken");
    // Tested with contains first, because at on a const value cannot create a missing member and
    // would fail instead.
    if (!config.contains(kToken) || !config.at(kToken).is_string())
        return core::fail(std::string(kOAuthSessionMissing));

    std::string_view text = config.at(kToken).get_ref<const std::string&>();
    const std::size_t first = text.find('.');
    if (first == std::string_view::npos)
        return core::fail("Brisal access token is malformed");
    // Takes the second dot-separated part: for "aaa.bbb.ccc" first is 3 and claims ends as "bbb".
    // With no second dot, find gives npos and the rest of the text is used.
    std::string_view claims = text.substr(first + 1);
    claims = claims.substr(0, claims.find('.'));

    TRY(std::string decoded, decode_base64url(claims));
    auto payload = core::json::parse(decoded, core::json::DuplicateKeys::Allow);
    if (!payload)
        return core::fail("invalid encoded JSON");
    auto cid = payload->is_object() ? payload->find("cid") : payload->end();
    if (!payload->is_object() || cid == payload->end() || !cid->is_string())
        return core::fail("Brisal access token has no client id");
    // The character rule matters beyond this function: open_signing_setup puts the id into a query
    // string without escaping it.
    if (!safe_brisal_id(cid->get_ref<const std::string&>()))
        return core::fail("Brisal client id is invalid");
    return cid->get<std::string>();
}

core::Task<core::Result<std::string>> current_client_id(core::Runtime& runtime, core::Result<fs::path> path) {
    CO_TRY(Json config, co_await read_config(runtime, std::move(path)));
    co_return config_client_id(config);
}

core::Result<std::string> client_id() {
    TRY(fs::path path, config_path());
    TRY(Json config, read_config_file(path));
    return config_client_id(config);
}

bool safe_brisal_id(std::string_view text) {
    return text_rules::is_safe_id(text);
}

} // namespace brisal_links

namespace brisal_signing {

core::Result<Json> read_config_file(const fs::path& path) {
    return load(path, Missing::ReadsEmpty);
}

core::Task<core::Result<Json>> read_config(core::Runtime& runtime, fs::path path) {
    auto read = [path = std::move(path)] { return read_config_file(path); };
    auto config = co_await core::run_blocking(runtime, std::move(read));
    // Errors from load already name the config file; a failure of the pool itself does not, so
    // only that one gets the prefix.
    if (!config && config.error() == core::kBackgroundTaskFailed)
        co_return core::fail("read Brisal config: " + config.error());
    co_return config;
}

} // namespace brisal_signing

} // namespace account
