/*
 * Turns the update endpoint's JSON into a Manifest for one target and fills a target into an
 * endpoint's address. parse_manifest limits the size and parses the text, read_manifest takes the
 * common fields and picks the target's entry, and read_release adds that entry's fields to the
 * same Manifest. The signature is only carried along here as text.
 */
#include "platform/updater_manifest.h"

#include "core/json.h"
#include "core/time.h"

namespace platform::updater {

namespace {

using core::json::Json;
using core::json::RecordReader;

core::Result<void> read_release(const Json& value, Manifest& manifest) {
    RecordReader reader(value);
    TRY(manifest.url, reader.required_string("url"));
    TRY(manifest.signature, reader.required_string("signature"));
    return reader.finish();
}

core::Result<Manifest> read_manifest(const Json& value, std::string_view target) {
    RecordReader reader(value);
    Manifest manifest;
    TRY(manifest.version, reader.required_string("version"));
    TRY(manifest.notes, reader.optional_string("notes"));
    TRY(manifest.pub_date, reader.optional_string("pub_date"));
    TRY(const Json* platforms, reader.required_object("platforms"));
    // Each known key must be read before this call, because keys that nobody asked for are refused
    // here.
    TRY_VOID(reader.finish());

    auto parsed = parse_version(manifest.version);
    if (!parsed)
        return core::fail("invalid version");
    manifest.parsed_version = std::move(*parsed);
    if (manifest.pub_date && !core::time::is_rfc3339(*manifest.pub_date))
        return core::fail("invalid pub_date");

    // A malformed entry for another platform therefore does not fail this one.
    auto entry = platforms->find(target);
    if (entry == platforms->end())
        return core::fail("no update for the platform " + std::string(target));
    auto release = read_release(*entry, manifest);
    if (!release)
        return core::fail("platforms." + std::string(target) + ": " + release.error());
    return manifest;
}

} // namespace

core::Result<Manifest> parse_manifest(std::string_view text, std::string_view target) {
    if (text.size() > kMaxManifestBytes)
        return core::fail("the update manifest is too large");
    auto value = core::json::parse(text);
    if (!value)
        return core::fail("invalid update manifest: " + value.error());
    auto manifest = read_manifest(*value, target);
    if (!manifest)
        return core::fail("invalid update manifest: " + manifest.error());
    return manifest;
}

std::string endpoint_url(std::string_view endpoint, std::string_view target) {
    constexpr std::string_view kPlaceholder = "{{target}}";
    std::string url;
    for (;;) {
        const auto at = endpoint.find(kPlaceholder);
        // With "a/{{target}}/b" and target "x", the first pass appends "a/" and "x", the second
        // appends "/b" and returns. Inserted text is not searched again, so the loop ends whatever
        // the target holds.
        url += endpoint.substr(0, at);
        if (at == std::string_view::npos)
            return url;
        url += target;
        endpoint.remove_prefix(at + kPlaceholder.size());
    }
}

} // namespace platform::updater
