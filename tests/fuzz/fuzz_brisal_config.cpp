// The Brisal configuration file, read from disk by both readers, and the client id in its access token.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "account/brisal_config.h"

namespace {

// The first call creates the file, and later calls return the same path, so all inputs of a
// process share one file. mkstemp fills in the X characters in place, which leaves the real name
// in `pattern`.
const std::string& config_file() {
    static const std::string path = [] {
        std::string pattern = "/tmp/fuzz-brisal-config-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            std::abort();
        ::close(fd);
        return pattern;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without O_TRUNC a short input would keep the tail of a longer one before it.
    const int fd = ::open(config_file().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    // The write must be whole and the file closed before either reader opens it.
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size) || ::close(fd) != 0)
        std::abort();
    auto links = account::brisal_links::read_config_file(config_file());
    auto signing = account::brisal_signing::read_config_file(config_file());
    // The two readers must agree on whether the file is usable.
    if (links.has_value() != signing.has_value())
        std::abort();
    if (links) {
        // The id may be absent, but one that is given must pass the id rule.
        if (auto id = account::brisal_links::config_client_id(*links);
            id && !account::brisal_links::safe_brisal_id(*id))
            std::abort();
    }
    (void)account::decode_base64url(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
