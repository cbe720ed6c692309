/*
 * Serves page files from a table of compressed bytes: the path becomes a key, the key finds the
 * file and its MIME type, and the body is decoded on first use. Decoded bodies stay in a map
 * guarded by the mutex, and responses point into that map, so its entries must not be erased or
 * changed while the server lives.
 */
#include "platform/page_files.h"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

namespace platform {

namespace {

constexpr std::string_view kShell = "/index.html";

struct MimeEntry {
    std::string_view extension;
    std::string_view type;
};

constexpr auto kMimeTypes = std::to_array<MimeEntry>({
    {".html", "text/html"},   {".js", "text/javascript"},    {".mjs", "text/javascript"},
    {".css", "text/css"},     {".json", "application/json"}, {".map", "application/json"},
    {".jpg", "image/jpeg"},   {".jpeg", "image/jpeg"},       {".png", "image/png"},
    {".gif", "image/gif"},    {".webp", "image/webp"},       {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"}, {".woff", "font/woff"},        {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},     {".otf", "font/otf"},          {".wasm", "application/wasm"},
    {".txt", "text/plain"},
});

} // namespace

// Only the part after the last slash is searched for a dot, so a dotted folder gives no type:
// "/a.js/b" is an octet stream, while "/app.min.js" is JavaScript. The match is case-sensitive.
std::string_view mime_type_for(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string_view extension = name.substr(dot);
        for (const MimeEntry& entry : kMimeTypes) {
            if (entry.extension == extension)
                return entry.type;
        }
    }
    return "application/octet-stream";
}

core::Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!decoder)
        return core::fail("decompress page file: out of memory");
    std::string output;
    const std::uint8_t* next_in = compressed.data();
    std::size_t available_in = compressed.size();
    BrotliDecoderResult result;
    // Each round starts with an empty buffer, while the input position carries over; only the
    // bytes written in this round are appended.
    do {
        std::array<std::uint8_t, 64 * 1024> buffer;
        std::uint8_t* next_out = buffer.data();
        std::size_t available_out = buffer.size();
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out,
                                               nullptr);
        output.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Bytes left over after the end of the stream also count as failure, so a file must be exactly
    // one complete stream.
    const bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
    // The error code belongs to the decoder, so it is read before the decoder is destroyed.
    std::string error =
        complete ? std::string() : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder));
    BrotliDecoderDestroyInstance(decoder);
    if (!complete) {
        return core::fail("decompress page file: " + (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT
                                                          ? std::string("truncated data")
                                                          : error));
    }
    return output;
}

PageServer::PageServer(const PageTable& table, std::string content_security_policy)
    : m_table(table), m_policy(std::move(content_security_policy)) {}

core::Result<PageResponse> PageServer::serve(std::string_view path) {
    // Both spellings of the shell share one key, so they share one cached body and both carry the
    // policy.
    const std::string_view key = path == "/" ? kShell : path;
    auto file = std::ranges::find(m_table.files, key, &PageFile::key);
    if (file == m_table.files.end())
        return core::fail("not found");

    PageResponse response{.body = nullptr, .mime_type = mime_type_for(key), .headers = {}};
    if (key == kShell)
        response.headers.emplace_back("Content-Security-Policy", m_policy);

    // The lock is held through the decoding, so simultaneous first requests for a file decode it
    // once; requests for other files wait meanwhile.
    std::lock_guard lock(m_mutex);
    auto cached = m_decoded.find(key);
    if (cached == m_decoded.end()) {
        // A failed decode returns before anything is stored, so the next request tries again.
        TRY(std::string body, brotli_decompress(file->compressed));
        cached = m_decoded.emplace(std::string(key), std::move(body)).first;
    }
    // Map entries keep their address when others are inserted, so the pointer stays good after the
    // lock is released.
    response.body = &cached->second;
    return response;
}

} // namespace platform
