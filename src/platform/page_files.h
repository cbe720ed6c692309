#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace platform {

// One embedded page file: its absolute page path and its Brotli-compressed bytes.
struct PageFile {
    std::string_view key;
    std::span<const std::uint8_t> compressed;
};

// The page files of this build with the policy's script hashes ("'sha256-…'", one per shipped script).
struct PageTable {
    std::span<const PageFile> files;
    std::span<const std::string_view> script_hashes;
};

// The table compiled into the executable by the build.
const PageTable& embedded_page();

std::string_view mime_type_for(std::string_view path);

core::Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

struct PageResponse {
    const std::string* body; // owned by the server, alive as long as it
    std::string_view mime_type;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Serves the page files by path: "/" is the shell "/index.html", which carries the content security policy.
// Files are decompressed on first request and kept. Thread-safe.
class PageServer {
  public:
    PageServer(const PageTable& table, std::string content_security_policy);

    // Fails with "not found" for a path outside the table, or with the decoder's text.
    core::Result<PageResponse> serve(std::string_view path);

  private:
    const PageTable& m_table;
    std::string m_policy;
    std::mutex m_mutex;
    std::map<std::string, std::string, std::less<>> m_decoded;
};

} // namespace platform
