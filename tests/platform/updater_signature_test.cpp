/*
 * Signs small files with keys made for the test and runs the results through parse_public_key,
 * parse_signature and verify_file. Damaged signatures are made from real ones: edit_signature
 * decodes the text to its lines, a callback changes them, and the lines are encoded again. In
 * those lines index 1 is the signature line and index 2 the trusted comment. The first test needs
 * each signature to parse and looks at what verify_file says; the second expects parsing itself to
 * fail.
 */
#include "platform/updater_signature.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/app_config.h"
#include "platform/updater_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace updater_testing;
using platform::updater::parse_public_key;
using platform::updater::parse_signature;
using platform::updater::verify_file;

// Far above the 19 bytes of the test file, so a row meets the cap only if it sets its own
// max_bytes.
constexpr std::size_t kMaxBytes = 1024 * 1024;

// Decodes a signature in the manifest's form, lets `change` edit its lines, and encodes it again.
std::string edit_signature(const std::string& signature,
                           const std::function<void(std::vector<std::string>&)>& change) {
    std::vector<std::string> lines;
    std::stringstream text(unbase64(signature));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    // The callback works on the lines in place and may change, shorten or erase them; they carry
    // no newline here.
    change(lines);
    // Each line gets its newline back, so the rebuilt text ends in one even when the decoded text
    // did not.
    std::string joined;
    for (const std::string& line : lines)
        joined += line + "\n";
    return base64(joined);
}

// Flips the first byte of the key id in the signature line.
void change_key_id(std::vector<std::string>& lines) {
    std::string bytes = unbase64(lines[1]);
    // Bytes 0 and 1 name the algorithm and the key id starts at index 2. XOR with 1 always yields
    // a different byte, for example 0x41 becomes 0x40, so the id can never stay the same by
    // chance.
    bytes[2] = static_cast<char>(bytes[2] ^ 0x01);
    lines[1] = base64(bytes);
}

// Gives a signature by another key our key id, so that the key id check cannot refuse it.
void take_key_id(std::vector<std::string>& lines, const std::string& public_key) {
    std::stringstream key_file(unbase64(public_key));
    std::string comment, key_line;
    // The first line of a key file is its comment; it is read just to get to the key line below
    // it.
    std::getline(key_file, comment);
    std::getline(key_file, key_line);
    const std::string key = unbase64(key_line);
    std::string bytes = unbase64(lines[1]);
    // Key line and signature line both hold the id in bytes 2 to 9, so the same range is copied
    // across. The signature bytes behind it stay those of the other key.
    bytes.replace(2, 8, key.substr(2, 8));
    lines[1] = base64(bytes);
}

TEST(UpdaterSignature, VerifiesMinisignSignaturesOfTheConfiguredKey) {
    TempDir dir;
    const KeyPair ours = make_key_pair(dir.path(), "ours");
    const KeyPair other = make_key_pair(dir.path(), "other");
    const fs::path file = dir.path() / "update.tar.gz";
    write_file(file, "the update archive\n");
    const fs::path changed = dir.path() / "changed.tar.gz";
    // Same length as the first file, with just the last letter changed, so the size cannot give
    // the difference away.
    write_file(changed, "the update archivE\n");

    // Minisign's prehashed form signs a hash of the file, the legacy form the file's bytes
    // themselves. Both must be accepted, and both must notice the changed file.
    const std::string prehashed = sign(ours, file, SignatureForm::Prehashed);
    const std::string legacy = sign(ours, file, SignatureForm::Legacy);
    const std::string by_other = sign(other, file);

    struct Case {
        const char* name;
        std::string signature;
        fs::path file;
        std::string error; // empty: verifies
        std::size_t max_bytes = kMaxBytes;
    };
    // The errors also fix the order of the checks. A signature by the other key is stopped at the
    // key id; once it carries our id, the error is about the trusted comment and not the file, so
    // the comment is verified before the file. The last row caps a 19-byte file at 8 bytes.
    const std::vector<Case> cases = {
        {"prehashed", prehashed, file, ""},
        {"legacy", legacy, file, ""},
        {"prehashed, one byte of the file changed", prehashed, changed,
         "the update's signature does not match its file"},
        {"legacy, one byte of the file changed", legacy, changed,
         "the update's signature does not match its file"},
        {"wrong key id", edit_signature(prehashed, change_key_id), file,
         "the update was signed with another key"},
        {"tampered trusted comment",
         edit_signature(prehashed, [](auto& lines) { lines[2] = "trusted comment: release 9.9.9"; }), file,
         "the update signature's trusted comment does not verify"},
        {"another key", by_other, file, "the update was signed with another key"},
        {"another key with our key id",
         edit_signature(by_other, [&](auto& lines) { take_key_id(lines, ours.public_key); }), file,
         "the update signature's trusted comment does not verify"},
        {"legacy, file above the size cap", legacy, file, "the update is too large to verify", 8},
    };
    const auto key = parse_public_key(ours.public_key);
    ASSERT_TRUE(key) << key.error();
    for (const Case& c : cases) {
        auto signature = parse_signature(c.signature);
        // The tampered signatures must parse too: their faults are for verify_file to find, and a
        // parse error here would hide that.
        ASSERT_TRUE(signature) << c.name << ": " << signature.error();
        auto verified = verify_file(*key, *signature, c.file, c.max_bytes);
        if (c.error.empty()) {
            EXPECT_TRUE(verified) << c.name << ": " << verified.error();
        } else {
            // A signature that verifies by mistake becomes the text "verified", so the comparison
            // fails with a readable message instead of asking a success for its error.
            EXPECT_EQ(verified ? std::string("verified") : verified.error(), c.error) << c.name;
        }
    }
}

TEST(UpdaterSignature, RefusesMalformedSignaturesAndKeys) {
    TempDir dir;
    const KeyPair ours = make_key_pair(dir.path(), "ours");
    const fs::path file = dir.path() / "update.tar.gz";
    write_file(file, "the update archive\n");
    const std::string valid = sign(ours, file);

    struct Case {
        const char* name;
        // The table of keys below reuses this type and keeps its public key text in this field.
        std::string signature;
        std::string error;
    };
    // Wrong length and broken Base64 share one error: "EDabcdefgh" encodes cleanly but is 10
    // bytes, an algorithm and a key id with no signature behind them. The unknown algorithm row
    // swaps two bytes for two, so the length stays right and the algorithm check is the one that
    // refuses.
    const std::vector<Case> signatures = {
        {"broken Base64", valid.substr(0, 20) + "!" + valid.substr(21),
         "the update signature is not valid Base64 of the expected length"},
        {"broken Base64 in the signature line",
         edit_signature(valid, [](auto& lines) { lines[1].insert(10, "*"); }),
         "the update signature is not valid Base64 of the expected length"},
        {"short signature line", edit_signature(valid, [](auto& lines) { lines[1] = base64("EDabcdefgh"); }),
         "the update signature is not valid Base64 of the expected length"},
        {"unknown algorithm",
         edit_signature(valid, [](auto& lines) { lines[1] = base64("Xx" + unbase64(lines[1]).substr(2)); }),
         "the update signature uses an unknown algorithm"},
        {"no trusted comment", edit_signature(valid, [](auto& lines) { lines.erase(lines.begin() + 2); }),
         "the update signature is not a minisign signature"},
        {"not a signature file", base64("hello"), "the update signature is not a minisign signature"},
    };
    for (const Case& c : signatures) {
        auto parsed = parse_signature(c.signature);
        EXPECT_EQ(parsed ? std::string("parsed") : parsed.error(), c.error) << c.name;
    }

    // "Xy" plus 40 bytes makes 42, the length of a real key line (2 for the algorithm, 8 for the
    // id, 32 for the key). The length check therefore passes and the algorithm is what gets
    // refused.
    const std::vector<Case> keys = {
        {"broken Base64", ours.public_key.substr(0, 30) + "%" + ours.public_key.substr(31),
         "the update public key is not valid Base64 of the expected length"},
        {"not a key file", base64("untrusted comment: x\n"),
         "the update public key is not a minisign public key"},
        {"not an Ed25519 key", base64("untrusted comment: x\n" + base64("Xy" + std::string(40, 'k')) + "\n"),
         "the update public key is not an Ed25519 key"},
    };
    for (const Case& c : keys) {
        auto parsed = parse_public_key(c.signature);
        EXPECT_EQ(parsed ? std::string("parsed") : parsed.error(), c.error) << c.name;
    }
    // The configured placeholder has the configured form.
    EXPECT_TRUE(parse_public_key(std::string(platform::config::updater_settings().public_key)));
}

} // namespace
