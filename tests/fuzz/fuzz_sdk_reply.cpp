// A reply line of the SDK bridge, read as JSON as the bridge reads it, then through the account views that
// keep only what passes their rules.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/sdk_bridge.h"
#include "core/json.h"

// The views' requests go through the bridge process; the reply reading never does.
core::Task<core::Result<core::json::Json>>
account::sdk_bridge::call_sdk(BrisalSdkState&, const SdkBridgeConfig&, std::string, core::json::Json) {
    std::abort();
}
core::Task<core::Result<core::json::Json>>
account::sdk_bridge::call_sdk_read(BrisalSdkState&, const SdkBridgeConfig&, std::string, core::json::Json) {
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace account::sdk_bridge;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto line = core::json::parse(text, core::json::DuplicateKeys::Refuse);
    if (!line || !line->is_object())
        return 0;
    const core::json::Json result = line->contains("result") ? (*line)["result"] : core::json::Json();
    const core::json::Json kept = safe_credentials(result);
    if (kept.at("credentials").size() > 500 || kept.at("ungranted").size() > 500)
        std::abort();
    if (result.is_object() && result.contains("total")) {
        if (auto total = portfolio_total(result["total"]); total && !(*total >= 0))
            std::abort();
    }
    if (result.is_object() && result.contains("metadata"))
        (void)safe_credential_metadata(result.value("type", ""), result["metadata"]);
    return 0;
}
