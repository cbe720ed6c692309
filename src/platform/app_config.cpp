#include "platform/app_config.h"

namespace platform::config {

namespace {

constexpr std::string_view kUpdaterEndpoint = "https://brisal.com/updates/{{target}}/latest.json";
// A placeholder update-signing public key (minisign key id 4E68AA4FD709BED2): it must be replaced with the
// public half of the release signing key before updates are published.
constexpr std::string_view kUpdaterPublicKey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNEU2OEFBN"
                                               "EZENzA5QkVEMgpSV1RTdmduWFQ2cG9UdExsc3ZkM1Q0TlpSQ"
                                               "UsvOVU4OW9RL2gzMkY1TWQ0OWJrbml6L3BDL2pEeAo=";

} // namespace

UpdaterSettings updater_settings() {
    return {.insecure_transport = false, .endpoint = kUpdaterEndpoint, .public_key = kUpdaterPublicKey};
}

std::string content_security_policy(std::span<const std::string_view> script_hashes, bool development) {
    std::string script_src = "script-src 'self'";
    for (std::string_view hash : script_hashes) {
        script_src += ' ';
        script_src += hash;
    }
    std::string connect_src = "connect-src 'self'";
    if (development) {
        connect_src += " http://localhost:1420 ws://localhost:1420";
    }
    // The page talks to the application through script messages and loads no assets from elsewhere, so
    // connect-src, img-src and media-src need no endpoint of their own.
    return "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; frame-src "
           "'none'; "
           "object-src 'none'; " +
           script_src + "; style-src 'self' 'unsafe-inline'; font-src 'self' data:; " + connect_src +
           "; img-src 'self' data: blob:; media-src 'self' data: blob:";
}

} // namespace platform::config
