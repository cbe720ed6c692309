/*
 * Helpers that the updater tests combine to build their input. Most outside programs go through
 * run, which make_key_pair, sign and make_certificate use; HttpsServer starts its own child
 * because it has to keep running. Keys, signatures and certificates are files in a folder the
 * caller gives, usually that of a TempDir, which must outlive their use. Failures are reported as
 * gtest failures, so the helpers belong inside a running test or suite. The free functions are
 * inline so that several test files can include them.
 */
#pragma once

// Fixtures of the updater tests, made at test time: temporary folders, minisign key pairs and signatures (by
// the minisign program), tar.gz archives with any entry (by libarchive), a test certificate (by openssl) and
// a local HTTPS server (Node) that trusts nothing but it.

#include <archive.h>
#include <archive_entry.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sodium.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/process.h"

namespace updater_testing {

namespace fs = std::filesystem;

// Owns a fresh folder and removes it with all its contents when it goes out of scope.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "updater-test-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters, so it needs a writable string.
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // With an error code remove_all reports a failure there instead of throwing, which would
        // end the program from a destructor.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    // A copy would remove the same folder a second time, perhaps while the first is still in use.
    TempDir(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

// Returns the first match in the order of the search path, or an empty path if there is none.
// Empty parts, as in "/usr/bin::/bin", are skipped.
inline fs::path find_program(std::string_view name) {
    const char* search = std::getenv("PATH");
    std::stringstream dirs(search ? search : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Reads until the other end is closed. A read interrupted by a signal is repeated; any other error
// ends the loop and returns what has arrived so far. The descriptor stays open and belongs to the
// caller.
inline std::string read_fd(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// Runs `program` (found on the search path) to its end and returns its standard output; a failure fails the
// test.
inline std::string run(std::string_view program, std::vector<std::string> args,
                       std::optional<fs::path> cwd = std::nullopt) {
    const fs::path path = find_program(program);
    EXPECT_FALSE(path.empty()) << program << " is not installed";
    auto child = core::Child::spawn({.program = path,
                                     .args = std::move(args),
                                     .cwd = std::move(cwd),
                                     .stdout_mode = core::Stdio::Pipe,
                                     .stderr_mode = core::Stdio::Null});
    // EXPECT and not ASSERT, because ASSERT works only in functions that return void. A program
    // that can't be started gives an empty string.
    EXPECT_TRUE(child) << program << ": " << (child ? "" : child.error());
    if (!child)
        return {};
    core::UniqueFd out = child->take_stdout();
    // Read before waiting: a child that fills the pipe blocks until someone reads, so waiting
    // first could hang for ever.
    std::string text = read_fd(out.get());
    auto status = child->wait();
    EXPECT_TRUE(status && status->success()) << program << " failed";
    return text;
}

// A file that can't be opened gives an empty string, not a failure.
inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces an existing file; the parent folder must exist. The stream is a temporary, so it is
// flushed and closed before the permissions are set. Setting them separately keeps the umask from
// changing them.
inline void write_file(const fs::path& path, std::string_view content, fs::perms perms = fs::perms(0644)) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(content.data(), std::streamsize(content.size()));
    fs::permissions(path, perms);
}

inline std::string base64(std::string_view bytes) {
    // The length includes a terminating NUL: 3 bytes give 5 here, and 4 characters after the
    // resize.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

inline std::string unbase64(std::string_view text) {
    // The text's length is more than enough, since 4 characters decode to at most 3 bytes; the
    // string is cut to the real length afterwards.
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                      nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    bytes.resize(length);
    return bytes;
}

// minisign reads the keys from these files, so their folder must exist as long as the pair is used
// for signing.
struct KeyPair {
    fs::path public_file;
    fs::path secret_file;
    std::string public_key; // the configured form: Base64 of the public-key file
};

inline KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
    KeyPair pair{dir / (name + ".pub"), dir / (name + ".key"), {}};
    // With -W the secret key has no password, so neither this call nor a later signing asks for
    // one.
    run("minisign", {"-G", "-W", "-p", pair.public_file.string(), "-s", pair.secret_file.string()});
    pair.public_key = base64(read_file(pair.public_file));
    return pair;
}

// Prehashed is what minisign makes without an option and signs a hash of the file; Legacy signs
// the file's own bytes.
enum class SignatureForm { Prehashed, Legacy };

// The manifest's form of a signature of `file`: Base64 of the minisign signature file.
inline std::string sign(const KeyPair& key, const fs::path& file,
                        SignatureForm form = SignatureForm::Prehashed,
                        const std::string& trusted_comment = "release 0.1.25") {
    // Written next to the signed file. Another signature of the same file uses the same path, so a
    // test that needs both keeps the returned texts.
    const fs::path signature = file.string() + ".minisig";
    std::vector<std::string> args = {"-S",           "-s", key.secret_file.string(), "-m",
                                     file.string(),  "-x", signature.string(),       "-t",
                                     trusted_comment};
    // Goes right after "-S", which gives "-S -l -s ..." and leaves each option next to its value.
    if (form == SignatureForm::Legacy)
        args.insert(args.begin() + 1, "-l");
    run("minisign", std::move(args));
    return base64(read_file(signature));
}

// One entry as a test describes it. The mode of 0644 holds for every type, so a folder or a
// program needs its own.
struct ArchiveEntry {
    enum class Type { File, Directory, Symlink, Hardlink, Fifo, CharDevice };
    std::string path;
    Type type = Type::File;
    std::string content; // a file's bytes, or a link's target
    int mode = 0644;
};

// Writes the entries in the given order, with their paths passed on as they are. It returns void
// because ASSERT_EQ needs that; a caller that must stop on a failure has to check for it.
inline void write_archive(const fs::path& file, const std::vector<ArchiveEntry>& entries) {
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    ASSERT_EQ(archive_write_open_filename(writer, file.c_str()), ARCHIVE_OK);
    for (const ArchiveEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
        using Type = ArchiveEntry::Type;
        switch (e.type) {
        case Type::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // A tar header carries the size, so it must be known before the header is written.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case Type::Directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case Type::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            break;
        case Type::Hardlink:
            // A hard link is a regular file with a link target and no data of its own. It refers
            // to another entry by path, so list that one first.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.c_str());
            break;
        case Type::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        case Type::CharDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        }
        archive_write_header(writer, entry);
        // Only a file's content is data; for links it has already gone into the header as the
        // target.
        if (e.type == ArchiveEntry::Type::File && !e.content.empty())
            archive_write_data(writer, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and the rest of the compressed data, so the file is
    // complete only after this.
    archive_write_close(writer);
    archive_write_free(writer);
}

// A certificate for 127.0.0.1 and localhost, its own issuer: cert.pem and key.pem in `dir`.
inline void make_certificate(const fs::path& dir) {
    run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days", "2",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
}

// The HTTPS server of updater_server.mjs over `root`, with the certificate of `certificate_dir`.
class HttpsServer {
  public:
    // Starts the server and blocks until it has printed its first line, which holds the port.
    // After that, url() and port() can be used.
    HttpsServer(const fs::path& root, const fs::path& certificate_dir) {
        auto child = core::Child::spawn(
            {.program = find_program("node"),
             .args = {std::string(BRISAL_SOURCE_DIR) + "/tests/platform/updater_server.mjs", root.string(),
                      (certificate_dir / "cert.pem").string(), (certificate_dir / "key.pem").string()},
             .stdout_mode = core::Stdio::Pipe});
        if (!child) {
            ADD_FAILURE() << "node: " << child.error();
            // The port stays 0, so later fetches fail too; the failure added above tells the
            // cause.
            return;
        }
        m_server = std::move(*child);
        // Kept open as long as the server lives, since a write to a pipe without a reader would
        // fail.
        m_output = m_server.take_stdout();
        std::string line;
        char c = 0;
        // Reads single bytes so as to stop right at the line's end. If the server exits early, the
        // read returns 0 and the line stays empty; atoi then gives 0 and the check below fails.
        while (::read(m_output.get(), &c, 1) == 1 && c != '\n')
            line += c;
        m_port = std::atoi(line.c_str());
        EXPECT_GT(m_port, 0) << "the test server did not start";
    }
    // Destroying the child kills it.

    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }
    int port() const { return m_port; }

  private:
    core::Child m_server;
    core::UniqueFd m_output;
    int m_port = 0;
};

} // namespace updater_testing
