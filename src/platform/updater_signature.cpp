/*
 * Reads minisign keys and signatures and checks an update file against them with libsodium. Both
 * parsers undo an outer Base64 layer, split the text into lines and decode the inner Base64 into
 * fixed-size fields. verify_file then compares key ids, checks the trusted comment, and opens the
 * file only when both have passed. The signature's algorithm decides whether the file is hashed in
 * pieces or read whole. The untrusted comment is tested for its prefix and then dropped.
 */
#include "platform/updater_signature.h"

#include <cerrno>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/files.h"
#include "core/unique_fd.h"

namespace platform::updater {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Upper limit for the decoded text of a key or signature file; longer text fails in decode_base64.
constexpr std::size_t kMaxFileText = 4096;
constexpr std::size_t kReadChunk = 64 * 1024;

core::Result<void> ensure_sodium() {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure and repeated calls do no harm.
    if (sodium_init() < 0)
        return core::fail("the signature library could not be initialised");
    return {};
}

// Strict Base64 (standard alphabet, padded, nothing else) of exactly `size` bytes, or of at most `size` bytes
// when `exact` is false.
core::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t size, bool exact,
                                                      std::string_view what) {
    // The buffer has the size of the limit, so longer input makes the decoder fail instead of
    // being cut short.
    std::vector<std::uint8_t> bytes(size);
    std::size_t length = 0;
    const char* end = nullptr;
    // Because an end pointer is passed, libsodium stops at the first character it cannot use and
    // still reports success. Comparing `end` with the end of the text is what refuses trailing
    // characters.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || (exact && length != size))
        return core::fail(std::string(what) + " is not valid Base64 of the expected length");
    bytes.resize(length);
    return bytes;
}

// The lines of a key or signature file; a final line break and carriage returns before line breaks are
// allowed.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's text, which must outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        // "a\r\nb\n" gives "a" and "b": after the last break the text is empty and the loop ends.
        // "a\n\n" gives "a" and an empty line, which counts towards the exact line counts the
        // parsers demand.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

core::Result<std::string> decode_file_text(std::string_view base64, std::string_view what) {
    TRY(auto bytes, decode_base64(base64, kMaxFileText, false, what));
    return std::string(bytes.begin(), bytes.end());
}

core::Result<std::vector<std::uint8_t>> read_whole(int fd, std::size_t max_bytes) {
    std::vector<std::uint8_t> content;
    std::uint8_t buffer[kReadChunk];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return core::fail("read the update: " + core::files::system_error_text(errno));
        if (got == 0)
            return content;
        // Tested before the bytes are appended, so the content never grows beyond the limit; a
        // file of exactly `max_bytes` passes. Counting the bytes read, not a size asked for
        // beforehand, also covers a file that grows meanwhile.
        if (content.size() + static_cast<std::size_t>(got) > max_bytes)
            return core::fail("the update is too large to verify");
        content.insert(content.end(), buffer, buffer + got);
    }
}

// Digests the file from the descriptor's current position in 64 KiB pieces, so memory use does not
// depend on the file's size. The hash takes no key and gives 64 bytes, the form a prehashed
// minisign signature signs; changing either would make such signatures fail.
core::Result<std::array<std::uint8_t, crypto_generichash_BYTES_MAX>> blake2b_of(int fd) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::uint8_t buffer[kReadChunk];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return core::fail("read the update: " + core::files::system_error_text(errno));
        if (got == 0)
            break;
        crypto_generichash_update(&state, buffer, static_cast<unsigned long long>(got));
    }
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

} // namespace

core::Result<PublicKey> parse_public_key(std::string_view base64_key_file) {
    TRY(std::string text, decode_file_text(base64_key_file, "the update public key"));
    const std::vector<std::string_view> lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
        return core::fail("the update public key is not a minisign public key");
    // 42 bytes: the algorithm at 0, the key id at 2 and the key at 10. The exact length keeps the
    // fixed offsets below within the data.
    TRY(auto bytes, decode_base64(lines[1], 2 + 8 + 32, true, "the update public key"));
    if (bytes[0] != 'E' || bytes[1] != 'd')
        return core::fail("the update public key is not an Ed25519 key");
    PublicKey key;
    std::copy_n(bytes.begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(bytes.begin() + 10, key.key.size(), key.key.begin());
    return key;
}

core::Result<Signature> parse_signature(std::string_view base64_signature_file) {
    TRY(std::string text, decode_file_text(base64_signature_file, "the update signature"));
    const std::vector<std::string_view> lines = lines_of(text);
    // The signature file has four lines: untrusted comment, file signature, trusted comment, and
    // the signature over the last two's contents.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
        return core::fail("the update signature is not a minisign signature");
    // 74 bytes, laid out like the key: algorithm at 0, key id at 2, signature at 10.
    TRY(auto bytes, decode_base64(lines[1], 2 + 8 + 64, true, "the update signature"));
    Signature signature;
    // Only the case of the second letter tells the two algorithms apart, and verify_file picks the
    // signed message by it.
    if (bytes[0] == 'E' && bytes[1] == 'd') {
        signature.algorithm = Signature::Algorithm::Legacy;
    } else if (bytes[0] == 'E' && bytes[1] == 'D') {
        signature.algorithm = Signature::Algorithm::Prehashed;
    } else {
        return core::fail("the update signature uses an unknown algorithm");
    }
    std::copy_n(bytes.begin() + 2, signature.key_id.size(), signature.key_id.begin());
    std::copy_n(bytes.begin() + 10, signature.signature.size(), signature.signature.begin());
    // Kept byte for byte without its prefix, since the global signature covers exactly these
    // bytes; trimming or converting them would break the check.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    TRY(auto global, decode_base64(lines[3], 64, true, "the update signature's trusted comment signature"));
    std::copy(global.begin(), global.end(), signature.global_signature.begin());
    return signature;
}

core::Result<void> verify_file(const PublicKey& key, const Signature& signature,
                               const std::filesystem::path& file, std::size_t max_bytes) {
    TRY_VOID(ensure_sodium());
    // The id only tells which key was meant and gives a clearer error; the proof lies in the
    // signature checks that follow.
    if (signature.key_id != key.key_id)
        return core::fail("the update was signed with another key");

    // The trusted comment is bound to this signature: it signs the file signature followed by the comment.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    // The order matters: the 64 signature bytes come first, then the comment, as they were signed.
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return core::fail("the update signature's trusted comment does not verify");

    // A link as the last part of the path makes the open fail. The type check below asks the open
    // descriptor, so it concerns the same file that is then read.
    core::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return core::fail("open the update: " + core::files::system_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return core::fail("the update is not a regular file");

    // Starts as a failure, so only a verification that returns 0 can lead to success.
    int verified = -1;
    if (signature.algorithm == Signature::Algorithm::Prehashed) {
        // Here the signed message is the 64-byte digest, not the file's content, and `max_bytes`
        // plays no part.
        TRY(auto digest, blake2b_of(fd.get()));
        verified = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                               key.key.data());
    } else {
        TRY(auto content, read_whole(fd.get(), max_bytes));
        verified = crypto_sign_verify_detached(signature.signature.data(), content.data(), content.size(),
                                               key.key.data());
    }
    if (verified != 0)
        return core::fail("the update's signature does not match its file");
    return {};
}

} // namespace platform::updater
