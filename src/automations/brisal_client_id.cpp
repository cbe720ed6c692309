/*
 * Finds the client id of the signed-in Brisal account in the configuration file under the user's
 * home. read_brisal_client_id() loads and parses the file, then config_client_id() takes the
 * access token, decodes its second dot-separated part and reads the "cid" claim. The first step
 * that fails ends the search with its own text.
 */
#include "automations/brisal_client_id.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include <sodium.h>

#include "core/files.h"
#include "core/text.h"

namespace automations {

namespace {

// 16 MiB, the figure that the error text in read_brisal_client_id() repeats; change both together.
constexpr std::size_t kConfigLimit = 16 * 1024 * 1024;

// Decodes the whole text or nothing. Decoded data is shorter than its base64 form, so the buffer
// always suffices, and the extra byte keeps it from being empty for empty text.
std::optional<std::string> decode_base64url(std::string_view text, int variant) {
    std::vector<unsigned char> out(text.size() + 1);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, sodium reports success even when it stops at a foreign character,
    // hence the comparison with the end of the text: "YWJj" gives "abc", while "YWJj!" stops
    // before the "!" and gives nothing.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          variant) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out.data()), length);
}

// Accepts 1 to 200 ASCII letters, digits, "_" and "-".
bool safe_brisal_id(std::string_view text) {
    if (text.empty() || text.size() > 200)
        return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

core::Result<std::string> config_client_id(const core::json::Json& config) {
    const auto pointer = core::json::Json::json_pointer("/oauth/accessToken");
    if (!config.contains(pointer) || !config.at(pointer).is_string())
        return core::fail("Brisal OAuth session is missing \u2014 sign in again");
    const std::string token = config.at(pointer).get<std::string>();
    const auto first = token.find('.');
    if (first == std::string::npos)
        return core::fail("Brisal access token is malformed");
    // The second dot may be missing; the part then runs to the end. In "a.b.c" the dots are at 1
    // and 3, so one character, "b", is taken from position 2.
    const auto second = token.find('.', first + 1);
    const std::string_view piece = std::string_view(token).substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    // The unpadded form is tried first, and the padded one only if that fails.
    auto decoded = decode_base64url(piece, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    if (!decoded)
        decoded = decode_base64url(piece, sodium_base64_VARIANT_URLSAFE);
    if (!decoded)
        return core::fail("invalid base64url data");
    auto claims = core::json::parse(*decoded, core::json::DuplicateKeys::Allow);
    if (!claims)
        return core::fail("invalid encoded JSON");
    if (!claims->is_object() || !claims->contains("cid") || !(*claims)["cid"].is_string())
        return core::fail("Brisal access token has no client id");
    std::string cid = (*claims)["cid"].get<std::string>();
    if (!safe_brisal_id(cid))
        return core::fail("Brisal client id is invalid");
    return cid;
}

core::Result<std::string> read_brisal_client_id() {
    const char* home = std::getenv("HOME");
    // A home path that is not valid UTF-8 is reported just like a missing one.
    if (!home || !core::text::is_valid_utf8(home))
        return core::fail("HOME is not set");
    const std::filesystem::path path = std::filesystem::path(home) / ".config/brisal/config.json";
    auto text = core::files::read_regular_file(path, kConfigLimit);
    if (!text) {
        using Kind = core::files::ReadError::Kind;
        std::string reason = text.error().text;
        // A missing file gets the system's own wording. An error without text is taken to mean
        // that the file was refused for its type or size.
        if (text.error().kind == Kind::NotFound)
            reason = core::files::system_error_text(ENOENT);
        else if (reason.empty())
            reason = "not a regular file of at most 16 MiB";
        return core::fail("read Brisal config: " + reason);
    }
    // Checked before parsing, so bad encoding is reported as a read error and not as a JSON error.
    if (!core::text::is_valid_utf8(*text))
        return core::fail("read Brisal config: stream did not contain valid UTF-8");
    auto config = core::json::parse(*text, core::json::DuplicateKeys::Allow);
    if (!config)
        return core::fail("parse Brisal config: " + config.error());
    return config_client_id(*config);
}

} // namespace automations
