#pragma once

// Minisign signatures of update archives. The public key is the Base64 text of a minisign public-key file
// (a comment line, then Base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key). A signature is the
// Base64 text of a minisign signature file: an untrusted comment line, Base64 of the algorithm ("Ed" signs
// the file itself, "ED" its BLAKE2b-512 digest), the key id and the 64-byte signature, a trusted comment
// line, and Base64 of the 64-byte signature of the file signature followed by the trusted comment.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace platform::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    enum class Algorithm { Legacy, Prehashed };
    Algorithm algorithm = Algorithm::Prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

core::Result<PublicKey> parse_public_key(std::string_view base64_key_file);
core::Result<Signature> parse_signature(std::string_view base64_signature_file);

// Verifies the trusted comment and the file's signature with `key`. A legacy signature needs the whole file
// in memory: files above `max_bytes` are refused.
core::Result<void> verify_file(const PublicKey& key, const Signature& signature,
                               const std::filesystem::path& file, std::size_t max_bytes);

} // namespace platform::updater
