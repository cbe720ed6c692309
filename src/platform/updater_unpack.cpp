/*
 * Unpacks a gzip-compressed tar through libarchive but creates the files and folders itself,
 * relative to open directory descriptors. unpack_archive walks the headers, unpack_entry vets each
 * entry's type and path and opens its folders one by one from the root, and write_file copies the
 * data. The reader is a stream, so an entry's data has to be read before the next header is asked
 * for. The byte and entry counts run across the whole archive. The first failure ends the work and
 * leaves what was already written in place.
 */
#include "platform/updater_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/files.h"
#include "core/unique_fd.h"

namespace platform::updater {

namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr mode_t kDirectoryMode = 0755;

// Lets the unique_ptr free the reader on every return path, the early failures included.
struct ArchiveDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

std::string archive_error(archive* reader) {
    // libarchive may have no text for an error, and building a string from null would be
    // undefined.
    const char* text = archive_error_string(reader);
    return std::string("the update archive cannot be read: ") + (text ? text : "unknown error");
}

using core::files::step_error;

// The entry's path as components below the target; "." and empty components are dropped.
core::Result<std::vector<std::string>> components_of(const char* pathname) {
    if (!pathname)
        return core::fail("the update archive has an entry whose name cannot be read");
    std::string_view path(pathname);
    if (path.starts_with('/'))
        return core::fail("the update archive has an entry with an absolute path");
    std::vector<std::string> components;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        // "./app//bin/x" gives app, bin, x, and "app/" gives app. "app/../x" is refused although
        // it would stay inside, so no path has to be resolved.
        if (part == "..")
            return core::fail("the update archive has an entry outside its folder");
        if (!part.empty() && part != ".")
            components.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return components;
}

// Opens the directory `name` in `parent`, creating it (mode 0755) when missing. Links are never followed.
core::Result<core::UniqueFd> open_directory(int parent, const std::string& name) {
    if (::mkdirat(parent, name.c_str(), kDirectoryMode) == 0) {
        core::UniqueFd created(
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // The mode given to mkdirat is reduced by the process's umask; fchmod sets it in full.
        if (!created || ::fchmod(created.get(), kDirectoryMode) != 0)
            return core::fail(step_error("create a folder of the update"));
        return created;
    }
    if (errno != EEXIST)
        return core::fail(step_error("create a folder of the update"));
    // An existing folder is normal: an earlier entry may have listed it or needed it as a parent.
    // A file or a link of that name fails to open because of O_DIRECTORY and O_NOFOLLOW.
    core::UniqueFd existing(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!existing)
        return core::fail("the update archive has a file and a folder with one name");
    return existing;
}

core::Result<void> write_file(archive* reader, int parent, const std::string& name, mode_t mode,
                              std::uint64_t& total, const UnpackLimits& limits) {
    // O_EXCL makes a name that already exists an error instead of overwriting it. The file stays
    // private (0600) until its content is complete.
    core::UniqueFd file(
        ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        if (errno == EEXIST)
            return core::fail("the update archive names one file twice");
        return core::fail(step_error("create a file of the update"));
    }
    std::vector<char> block(kBlockBytes);
    for (;;) {
        const la_ssize_t got = archive_read_data(reader, block.data(), block.size());
        if (got < 0)
            return core::fail(archive_error(reader));
        if (got == 0)
            break;
        // Counts the bytes really unpacked, not the size a header claims, and does so before
        // writing, so the block that crosses the limit is not written. `total` belongs to the
        // caller and carries on from entry to entry.
        total += static_cast<std::uint64_t>(got);
        if (total > limits.max_total_bytes)
            return core::fail("the update archive unpacks to more than " +
                              std::to_string(limits.max_total_bytes) + " bytes");
        const char* data = block.data();
        std::size_t left = static_cast<std::size_t>(got);
        // write may take fewer bytes than offered; the loop goes on with the rest and repeats a
        // call that a signal interrupted.
        while (left > 0) {
            const ssize_t written = ::write(file.get(), data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return core::fail(step_error("write a file of the update"));
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    // Set on the open descriptor after the data, so the umask does not reduce it.
    if (::fchmod(file.get(), mode) != 0)
        return core::fail(step_error("write a file of the update"));
    // Closing can report a write error that had not shown before, so it is done here, where the
    // result can be checked, and not left to the destructor.
    if (const int error = file.close(); error != 0)
        return core::fail("write a file of the update: " + core::files::system_error_text(error));
    return {};
}

core::Result<void> unpack_entry(archive* reader, archive_entry* entry, int root, std::uint64_t& total,
                                const UnpackLimits& limits) {
    // A hard link is marked by its link target and not by the file type, so the type tests below
    // would not catch it.
    if (archive_entry_hardlink(entry))
        return core::fail("the update archive has a link");
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK)
        return core::fail("the update archive has a link");
    if (type != AE_IFREG && type != AE_IFDIR)
        return core::fail("the update archive has a special file");
    TRY(std::vector<std::string> components, components_of(archive_entry_pathname(entry)));
    if (components.empty()) {
        if (type == AE_IFDIR)
            return {}; // the archive's own top folder, "./"
        return core::fail("the update archive has a file without a name");
    }

    // Owns the deepest folder opened so far, while `at` only borrows its descriptor; `root` stays
    // the caller's. For "a/b/c", a is opened below the root and b below a, and c is then created
    // in b. With a single component the loop does not run and `at` remains the root.
    core::UniqueFd parent;
    int at = root;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        TRY(parent, open_directory(at, components[i]));
        at = parent.get();
    }
    if (type == AE_IFDIR) {
        TRY(core::UniqueFd ignored, open_directory(at, components.back()));
        return {};
    }
    // One execute bit for anybody is enough: 0700 becomes 0755 and 0640 becomes 0644. Other bits,
    // such as set-user-ID, are lost.
    const mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
    return write_file(reader, at, components.back(), mode, total, limits);
}

} // namespace

core::Result<void> unpack_archive(const std::filesystem::path& archive_path,
                                  const std::filesystem::path& target, const UnpackLimits& limits) {
    core::UniqueFd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root)
        return core::fail(step_error("open the update folder"));

    std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    if (!reader)
        return core::fail("the update archive cannot be read");
    // Only gzip and tar are enabled, so libarchive does not try its other compressions and archive
    // formats on the file.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), kBlockBytes) != ARCHIVE_OK)
        return core::fail(archive_error(reader.get()));

    std::uint64_t total = 0;
    std::size_t entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // Stricter than libarchive requires: a mere warning about a header also ends the
        // unpacking.
        if (status != ARCHIVE_OK)
            return core::fail(archive_error(reader.get()));
        // Folders count too, also the archive's own "./". With a limit of 100,000, that many
        // entries pass and the next one fails.
        if (++entries > limits.max_entries)
            return core::fail("the update archive has more than " + std::to_string(limits.max_entries) +
                              " entries");
        TRY_VOID(unpack_entry(reader.get(), entry, root.get(), total, limits));
    }
    if (archive_read_close(reader.get()) != ARCHIVE_OK)
        return core::fail(archive_error(reader.get()));
    return {};
}

} // namespace platform::updater
