// Data URLs and file names sent by the page for staging.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "attachments/attachments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto bytes = content::attachments::decode_data_url(text)) {
        // Strict Base64 has one spelling per content: encoding the bytes again gives the payload back.
        if (content::attachments::encode_base64(*bytes) != text.substr(text.find(',') + 1))
            std::abort();
    }
    const std::string name = content::attachments::safe_filename(text);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        std::abort();
    return 0;
}
