// The update endpoint's manifest, the signature it carries and the versions it names.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/updater_manifest.h"
#include "platform/updater_signature.h"
#include "platform/updater_version.h"

// The input is tried as a whole manifest, then handed raw to the signature, key and version
// parsers, so these are exercised even when it is no manifest.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto manifest = platform::updater::parse_manifest(text, "linux-x86_64")) {
        // A manifest holds its version both as text and parsed. Parsing the text again must
        // succeed and compare equal to the stored form.
        auto version = platform::updater::parse_version(manifest->version);
        if (!version || platform::updater::compare_versions(*version, manifest->parsed_version) != 0)
            std::abort();
        (void)platform::updater::parse_signature(manifest->signature);
    }
    (void)platform::updater::parse_signature(text);
    (void)platform::updater::parse_public_key(text);
    if (auto version = platform::updater::parse_version(text)) {
        // Any version that parses must compare equal to itself.
        if (platform::updater::compare_versions(*version, *version) != 0)
            std::abort();
    }
    return 0;
}
