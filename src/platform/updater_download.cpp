/*
 * Runs one blocking HTTPS GET per call and hands the body to a string or to an open descriptor.
 * fetch_text and fetch_to_file differ mainly in the write function they put into a Body; perform
 * then sets up a libcurl handle and runs it to the end. While it runs, libcurl calls write_body
 * for the data and check_time for the clock, on the calling thread and with the same Body, so no
 * lock is needed. Either one stops the transfer by setting Body::error, which perform reports
 * ahead of libcurl's own code.
 */
#include "platform/updater_download.h"

#include <cerrno>
#include <chrono>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "core/files.h"

namespace platform::updater {

namespace {

constexpr long kStatusOk = 200;

// Sets libcurl up once per process, before the first handle or URL is made; call_once makes
// threads that start their first transfers together wait for the same setup.
void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One transfer's body handling: the cap, the status check and where the bytes go.
struct Body {
    // Set by perform and valid only until it returns, since perform owns the handle.
    CURL* curl = nullptr;
    std::uint64_t max_bytes = 0;
    // Stays at or below max_bytes, as write_body adds a piece only after checking it against what
    // is left.
    std::uint64_t received = 0;
    std::function<core::Result<void>(const char* data, std::size_t length)> write;
    const DownloadObserver* observer = nullptr;
    bool started = false;
    std::optional<std::string> error; // why the body was refused or the transfer ended

    // The stall and total limits, checked on each of libcurl's progress calls (at least once a second).
    std::chrono::steady_clock::time_point begun;
    // When last_count last changed. It begins equal to begun, so waiting for the connection and
    // the first byte counts towards the stall limit too.
    std::chrono::steady_clock::time_point last_byte;
    curl_off_t last_count = 0;
    std::chrono::seconds stall_timeout{};
    std::chrono::seconds total_timeout{};

    // Reports the start at most once: write_body calls it on the first piece and perform calls it
    // again after a good transfer, where the flag makes a second call do nothing.
    void start() {
        if (started)
            return;
        started = true;
        if (observer && observer->started) {
            // libcurl reports -1 when the server declared no length, which the observer gets as
            // nullopt; a declared length of 0 is passed on as 0.
            curl_off_t length = -1;
            curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            observer->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                          : std::nullopt);
        }
    }
};

// A 204 or 206 is below 400, so CURLOPT_FAILONERROR lets it through and it is refused here.
std::optional<std::string> status_error(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == kStatusOk)
        return std::nullopt;
    return "the server answered with status " + std::to_string(status);
}

// A return value other than the length given makes libcurl end the transfer, so each refusal
// stores its reason and returns 0.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& body = *static_cast<Body*>(user);
    const std::size_t length = size * count;
    // The status is checked before the first byte is stored, so the body of a refused answer does
    // not reach the file or string.
    if (!body.started) {
        if (auto refused = status_error(body.curl)) {
            body.error = std::move(refused);
            return 0;
        }
        body.start();
    }
    // Subtracting avoids the overflow that adding to received could cause. With a cap of 100 and
    // 90 received, a piece of 10 passes and one of 11 is refused whole.
    if (length > body.max_bytes - body.received) {
        body.error = "the answer is larger than " + std::to_string(body.max_bytes) + " bytes";
        return 0;
    }
    if (auto written = body.write(data, length); !written) {
        body.error = written.error();
        return 0;
    }
    body.received += length;
    if (body.observer && body.observer->received && length > 0)
        body.observer->received(length);
    return length;
}

// A result other than 0 makes libcurl end the transfer. With a stall limit of 60 s and the last
// byte at second 10, the first call from second 70 on ends it.
int check_time(void* user, curl_off_t, curl_off_t now_received, curl_off_t, curl_off_t) {
    auto& body = *static_cast<Body*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (now_received != body.last_count) {
        body.last_count = now_received;
        body.last_byte = now;
    }
    if (now - body.begun >= body.total_timeout) {
        body.error = "the transfer took longer than " + std::to_string(body.total_timeout.count()) + " s";
        return 1;
    }
    if (now - body.last_byte >= body.stall_timeout) {
        body.error =
            "the transfer stalled: nothing arrived for " + std::to_string(body.stall_timeout.count()) + " s";
        return 1;
    }
    return 0;
}

core::Result<void> perform(std::string_view url, Body& body, const TransferSettings& settings) {
    TRY_VOID(require_https(url));
    ensure_curl();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return core::fail("the transfer could not be set up");
    body.curl = curl.get();
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string address(url);
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    // require_https sees only the first address; these two settings hold libcurl to https there
    // and on each redirect.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, settings.max_redirects);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.ca_file)
        curl_easy_setopt(handle, CURLOPT_CAINFO, settings.ca_file->c_str());
    // Keeps libcurl from using signals for its timeouts, as they would act on the whole process
    // and not just on the thread doing the transfer.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connect_timeout.count()));
    // libcurl's own low-speed limit averages over several seconds before it counts, so the stall and
    // total limits are kept here.
    body.begun = body.last_byte = std::chrono::steady_clock::now();
    body.stall_timeout = settings.stall_timeout;
    body.total_timeout = settings.total_timeout;
    // libcurl calls check_time only while this is 0; without it neither the stall nor the total
    // limit would apply.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &check_time);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &body);
    // Refuses a declared length over the cap before the body arrives; write_body keeps the cap
    // when no length is declared.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(body.max_bytes));
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "brisal-desktop");
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);

    const CURLcode code = curl_easy_perform(handle);
    // A callback that stops the transfer leaves only a generic libcurl code, so its own reason
    // goes first.
    if (body.error)
        return core::fail(*body.error);
    if (code == CURLE_FILESIZE_EXCEEDED)
        return core::fail("the answer is larger than " + std::to_string(body.max_bytes) + " bytes");
    if (code != CURLE_OK)
        return core::fail(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code));
    if (auto refused = status_error(handle))
        return core::fail(*refused);
    body.start(); // an empty body
    return {};
}

} // namespace

core::Result<void> require_https(std::string_view url) {
    ensure_curl();
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed)
        return core::fail("the address could not be read");
    const std::string text(url);
    // Without flags libcurl adds no default scheme, so an address such as "example.com/x" is
    // refused and not completed.
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return core::fail("invalid address");
    char* scheme = nullptr;
    char* host = nullptr;
    // Evaluation stops at the first failed test, so host can still be null when it is released;
    // curl_free accepts null.
    const bool https = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                       std::string_view(scheme) == "https" &&
                       curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0';
    curl_free(scheme);
    curl_free(host);
    if (!https)
        return core::fail("only https addresses are accepted");
    return {};
}

core::Result<std::string> fetch_text(std::string_view url, std::size_t max_bytes,
                                     const TransferSettings& settings) {
    std::string text;
    Body body{.max_bytes = max_bytes,
              .write = [&text](const char* data, std::size_t length) -> core::Result<void> {
                  text.append(data, length);
                  return {};
              }};
    TRY_VOID(perform(url, body, settings));
    return text;
}

// Writes from the descriptor's current offset and leaves it open. A failed transfer can leave part
// of the body there, so the contents count only on success.
core::Result<void> fetch_to_file(std::string_view url, int fd, std::uint64_t max_bytes,
                                 const TransferSettings& settings, const DownloadObserver& observer) {
    Body body{.max_bytes = max_bytes,
              .write = [fd](const char* data, std::size_t length) -> core::Result<void> {
                  while (length > 0) {
                      // write may take less than it was given: if 10,000 of 16,384 bytes go out,
                      // the next turn sends the other 6,384.
                      const ssize_t written = ::write(fd, data, length);
                      if (written < 0 && errno == EINTR)
                          continue;
                      if (written < 0)
                          return core::fail("write the update: " + core::files::system_error_text(errno));
                      data += written;
                      length -= static_cast<std::size_t>(written);
                  }
                  return {};
              },
              .observer = &observer};
    return perform(url, body, settings);
}

} // namespace platform::updater
