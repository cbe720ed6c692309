/*
 * Keeps chat attachments in a private directory tree below the app home, with one batch directory
 * for each turn id. Staging checks uploads in memory, creates the batch and writes it; later calls
 * pass a path through contained_file before the file is measured, read or deleted. The blocking
 * file calls run on the pool, and failures come back as text in core::Result. The coroutines hold
 * the Context by reference, so it must outlive each task.
 */
#include "attachments/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <set>

#include "core/files.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace content::attachments {

namespace {

using core::files::system_error_text;

// Runs one blocking step on the pool. The step returns its full error text; a lost worker is reported with
// the step's own prefix.
template <typename Fn>
auto on_pool(const Context& context, std::string_view lost_prefix, Fn fn)
    -> core::Task<std::invoke_result_t<Fn&>> {
    // lost_prefix is a view that is read again after the suspension, so callers pass string
    // literals. The callable is moved to the worker, which is why the steps capture their paths by
    // value.
    auto outcome = co_await core::run_blocking(context.runtime, std::move(fn));
    if (!outcome && outcome.error() == core::kBackgroundTaskFailed) {
        co_return core::fail(std::string(lost_prefix) + outcome.error());
    }
    co_return outcome;
}

core::Result<void> write_batch_file(const fs::path& file, std::string_view bytes) {
    // O_EXCL makes an existing name an error instead of overwriting it, and a link at that name is
    // not followed.
    core::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return core::fail("write attachment: " + system_error_text(errno));
    // write may accept fewer bytes than offered, so the accepted part is dropped from the view and
    // the rest is tried again. Empty input skips the loop and leaves an empty file.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return core::fail("write attachment: " + system_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // The umask can clear bits from the mode given to open, so the exact mode is set on the open
    // descriptor.
    if (::fchmod(fd.get(), 0600) != 0)
        return core::fail("secure attachment: " + system_error_text(errno));
    // Closed by hand because close can report a delayed write error, which would be lost in the
    // destructor.
    if (int error = fd.close(); error != 0)
        return core::fail("write attachment: " + system_error_text(error));
    return {};
}

// Writes the prepared files into the fresh batch; on failure the batch is removed again.
core::Result<std::vector<StagedAttachment>> write_batch(const fs::path& batch,
                                                        const std::vector<PreparedAttachment>& prepared) {
    std::vector<StagedAttachment> staged;
    staged.reserve(prepared.size());
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        const auto& file = prepared[i];
        // Positions start at 1 and have at least two digits: i = 0 gives "01", i = 9 gives "10".
        // They keep equal names apart, as in "01-a.txt" and "02-a.txt", which O_EXCL would
        // otherwise refuse.
        const std::string position = (i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
        const fs::path target = batch / (position + "-" + file.name);
        if (auto written = write_batch_file(target, file.bytes); !written) {
            // The write error stays first in the message; a failed removal is only appended to it.
            std::error_code removal;
            fs::remove_all(batch, removal);
            if (removal) {
                return core::fail(written.error() +
                                  "; clean partial attachment batch: " + system_error_text(removal));
            }
            return core::fail(written.error());
        }
        // The position prefix appears only in the path; the name stays as it was prepared.
        staged.push_back(StagedAttachment{.name = file.name,
                                          .media_type = file.media_type,
                                          .path = target.string(),
                                          .size = file.bytes.size()});
    }
    return staged;
}

core::Result<std::string> read_whole_file(const fs::path& path) {
    // O_NONBLOCK keeps the open from hanging the worker if the name has become a FIFO, and
    // O_NOFOLLOW fails if its last component has become a link since the path was resolved.
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return core::fail("read attachment: " + system_error_text(errno));
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return core::fail("read attachment: " + system_error_text(errno));
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

} // namespace

// A failure of app_home is passed on unchanged. Callers that need the directory on disk run
// ensure_private_directory on the result.
core::Result<fs::path> root(const Context& context) {
    TRY(fs::path home, context.app_home());
    return home / "workspace" / ".attachments";
}

core::Result<void> ensure_private_directory(const fs::path& path) {
    std::error_code error;
    // An existing directory is no error here, so this can run before every operation. Missing
    // parents are made too, but only the last directory gets its mode set below.
    fs::create_directories(path, error);
    if (error)
        return core::fail("create attachment directory: " + system_error_text(error));
    // The workspace is writable by the agents: never follow a link planted in place of the directory.
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        int open_error = errno;
        struct stat status {};
        // With O_DIRECTORY and O_NOFOLLOW together, a link can be reported as ENOTDIR, the same as
        // a plain file. The lstat tells them apart, so a link is reported as ELOOP.
        if (open_error == ENOTDIR && ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
            open_error = ELOOP;
        // Something other than a directory at the path counts as a creation failure; other errors,
        // such as EACCES, count as failing to secure it.
        if (open_error == ELOOP || open_error == ENOTDIR) {
            return core::fail("create attachment directory: " + system_error_text(open_error));
        }
        return core::fail("secure attachment directory: " + system_error_text(open_error));
    }
    // The mode is changed through the descriptor, so it reaches the directory that was opened even
    // if the path is replaced meanwhile.
    if (::fchmod(fd.get(), 0700) != 0)
        return core::fail("secure attachment directory: " + system_error_text(errno));
    return {};
}

// Unlike ensure_private_directory, this fails with EEXIST when the directory is there, so a turn
// id cannot be staged again while its batch exists.
core::Result<void> create_private_directory(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0)
        return core::fail("create attachment batch: " + system_error_text(errno));
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Takes errno from whichever call failed, before rmdir can overwrite it; 0 means both
    // succeeded.
    const int error = fd.get() < 0 ? errno : ::fchmod(fd.get(), 0700) != 0 ? errno : 0;
    if (error != 0) {
        ::rmdir(path.c_str());
        return core::fail("secure attachment batch: " + system_error_text(error));
    }
    return {};
}

// Coroutines below name every callable before awaiting it: GCC 12 destroys closure temporaries inside a
// co_await expression twice.

core::Task<core::Result<fs::path>> contained_file(const Context& context, std::string path) {
    // The root is made first because fs::canonical fails on a path that does not exist.
    CO_TRY(fs::path attachments_root, root(context));
    auto ensure_root = [attachments_root] { return ensure_private_directory(attachments_root); };
    auto ensured = co_await on_pool(context, "create attachment directory: ", std::move(ensure_root));
    if (!ensured)
        co_return core::fail(std::move(ensured.error()));

    // The root is resolved as well, since the home may itself lie behind a link. A resolved file
    // compared with an unresolved root would then look as if it were outside.
    auto resolve_root = [attachments_root]() -> core::Result<fs::path> {
        std::error_code error;
        auto canonical = fs::canonical(attachments_root, error);
        if (error)
            return core::fail("resolve attachments root: " + system_error_text(error));
        return canonical;
    };
    auto canonical_root = co_await on_pool(context, "resolve attachments root: ", std::move(resolve_root));
    if (!canonical_root)
        co_return canonical_root;

    // Resolving removes ".." and links before the containment test, so "<root>/t1/../../x" is
    // judged by where it really leads. Whether it is a regular file travels along and is judged by
    // the caller.
    auto resolve_path = [path = std::move(path)]() -> core::Result<std::pair<fs::path, bool>> {
        std::error_code error;
        auto canonical = fs::canonical(fs::path(path), error);
        if (error)
            return core::fail("attachment not found: " + system_error_text(error));
        const bool regular = fs::is_regular_file(canonical, error) && !error;
        return std::pair{std::move(canonical), regular};
    };
    auto resolved = co_await on_pool(context, "attachment not found: ", std::move(resolve_path));
    if (!resolved)
        co_return core::fail(std::move(resolved.error()));
    auto& [canonical, regular] = *resolved;
    // Directories and other non-regular files get the same message as a path outside the root.
    if (!regular || canonical == *canonical_root || !core::files::is_within(*canonical_root, canonical)) {
        co_return core::fail("attachment path escapes the Brisal workspace");
    }
    // The name is a binding into the resolved pair, not a local variable, so without the move the
    // path would be copied.
    co_return std::move(canonical);
}

core::Task<core::Result<std::vector<StagedAttachment>>>
verified_paths(const Context& context, std::vector<StagedAttachment> attachments) {
    if (attachments.size() > kMaxFilesPerMessage) {
        co_return core::fail("attach at most " + std::to_string(kMaxFilesPerMessage) + " files per message");
    }
    std::vector<StagedAttachment> verified;
    verified.reserve(attachments.size());
    std::uint64_t total = 0;
    // Files are checked one after another and the first failure ends the call, so the caller gets
    // either the full list in its original order or an error.
    for (auto& attachment : attachments) {
        if (!valid_media_type(core::text::trim(attachment.media_type))) {
            co_return core::fail(attachment.name + " has an invalid media type");
        }
        auto canonical = co_await contained_file(context, attachment.path);
        if (!canonical)
            co_return core::fail(std::move(canonical.error()));
        // The size in the incoming record is ignored; the limits below use what is on disk now.
        auto read_size = [file = *canonical]() -> core::Result<std::uint64_t> {
            struct stat info {};
            if (::stat(file.c_str(), &info) != 0) {
                return core::fail("read attachment metadata: " + system_error_text(errno));
            }
            return static_cast<std::uint64_t>(info.st_size);
        };
        auto size = co_await on_pool(context, "read attachment metadata: ", std::move(read_size));
        if (!size)
            co_return core::fail(std::move(size.error()));
        if (*size > kMaxFileBytes)
            co_return core::fail(attachment.name + " is larger than 10 MB");
        // Clamping keeps the sum from wrapping round to a small number that would pass the limit.
        total = total > UINT64_MAX - *size ? UINT64_MAX : total + *size;
        if (total > kMaxMessageBytes)
            co_return core::fail("attachments exceed the 25 MB message limit");
        verified.push_back(StagedAttachment{.name = std::move(attachment.name),
                                            .media_type = std::move(attachment.media_type),
                                            .path = core::text::decode_lossy(canonical->native()),
                                            .size = *size});
    }
    co_return verified;
}

core::Task<core::Result<std::vector<StagedAttachment>>>
stage_chat_attachments(const Context& context, std::string turn_id, std::vector<AttachmentUpload> uploads) {
    // The id becomes a directory name below, so it must pass before it is joined to the root.
    if (!valid_turn_id(turn_id))
        co_return core::fail("invalid attachment turn id");
    if (uploads.size() > kMaxFilesPerMessage) {
        co_return core::fail("attach at most " + std::to_string(kMaxFilesPerMessage) + " files per message");
    }
    // With no uploads the call succeeds without touching the disk.
    if (uploads.empty())
        co_return std::vector<StagedAttachment>{};
    // Everything is decoded and checked before the first directory is made.
    auto prepared = prepare_attachments(uploads);
    if (!prepared)
        co_return core::fail(std::move(prepared.error()));
    // The encoded text is dropped here so that it is not held beside the decoded bytes while the
    // files are written.
    uploads.clear();
    auto attachments_root = root(context);
    if (!attachments_root)
        co_return core::fail(std::move(attachments_root.error()));

    // The root must exist before the batch, because mkdir creates only one level.
    auto ensure_root = [dir = *attachments_root] { return ensure_private_directory(dir); };
    auto ensured = co_await on_pool(context, "create attachment directory: ", std::move(ensure_root));
    if (!ensured)
        co_return core::fail(std::move(ensured.error()));

    const fs::path batch = *attachments_root / turn_id;
    // This fails on an existing batch, and the cleanup further down is reached only after it
    // succeeds, so that cleanup never removes a batch made by an earlier call.
    auto create_batch = [batch] { return create_private_directory(batch); };
    auto created = co_await on_pool(context, "create attachment batch: ", std::move(create_batch));
    if (!created)
        co_return core::fail(std::move(created.error()));

    // Uses run_blocking directly instead of on_pool, because a lost worker needs a cleanup before
    // the error is returned. On an ordinary failure write_batch has already tried the removal
    // itself.
    auto write = [batch, files = std::move(*prepared)] { return write_batch(batch, files); };
    auto staged = co_await core::run_blocking(context.runtime, std::move(write));
    if (!staged && staged.error() == core::kBackgroundTaskFailed) {
        // The worker was lost midway: take the batch away so that no partial batch stays behind.
        const std::string text = "write attachment: " + std::string(core::kBackgroundTaskFailed);
        auto remove_batch = [batch] {
            std::error_code error;
            fs::remove_all(batch, error);
            return error;
        };
        auto removal = co_await core::run_blocking(context.runtime, std::move(remove_batch));
        // If the cleanup worker is lost too, only the write error is reported.
        if (removal && *removal) {
            co_return core::fail(text + "; clean partial attachment batch: " + system_error_text(*removal));
        }
        co_return core::fail(text);
    }
    co_return staged;
}

core::Task<core::Result<std::string>> read_chat_attachment(const Context& context, std::string path,
                                                           std::string media_type) {
    // The allowed characters leave out the comma and semicolon, which separate the parts of the
    // data URL built below.
    if (!valid_media_type(core::text::trim(media_type)))
        co_return core::fail("attachment has an invalid media type");
    auto canonical = co_await contained_file(context, std::move(path));
    if (!canonical)
        co_return core::fail(std::move(canonical.error()));
    auto read = [file = *canonical] { return read_whole_file(file); };
    auto content = co_await on_pool(context, "read attachment: ", std::move(read));
    if (!content)
        co_return core::fail(std::move(content.error()));
    // A file holding "Hi" with type text/plain gives "data:text/plain;base64,SGk=".
    co_return "data:" + media_type + ";base64," + encode_base64(*content);
}

core::Task<core::Result<void>> delete_chat_attachments(const Context& context,
                                                       std::vector<std::string> paths) {
    if (paths.size() > kMaxDeletePaths) {
        co_return core::fail("clean up at most " + std::to_string(kMaxDeletePaths) + " attachments at once");
    }
    // Repeated paths collapse into one, so each file is inspected and deleted once.
    const std::set<std::string> unique(std::make_move_iterator(paths.begin()),
                                       std::make_move_iterator(paths.end()));
    std::set<fs::path> directories;
    for (const auto& path : unique) {
        auto inspect = [path]() -> core::Result<bool> {
            struct stat info {};
            // lstat looks at the name itself, so a link is refused instead of leading to its
            // target. A missing file counts as already deleted, which lets the same cleanup be
            // repeated.
            if (::lstat(path.c_str(), &info) != 0) {
                if (errno == ENOENT)
                    return false;
                return core::fail("inspect attachment: " + system_error_text(errno));
            }
            if (!S_ISREG(info.st_mode))
                return core::fail("attachment is not a regular file");
            return true;
        };
        auto present = co_await on_pool(context, "inspect attachment: ", std::move(inspect));
        if (!present)
            co_return core::fail(std::move(present.error()));
        if (!*present)
            continue;
        // Runs only for files that are present, as contained_file reports a missing one as an
        // error.
        auto canonical = co_await contained_file(context, path);
        if (!canonical)
            co_return core::fail(std::move(canonical.error()));
        directories.insert(canonical->parent_path());
        auto unlink_file = [file = *canonical]() -> core::Result<void> {
            if (::unlink(file.c_str()) != 0)
                return core::fail("delete attachment: " + system_error_text(errno));
            return {};
        };
        auto deleted = co_await on_pool(context, "delete attachment: ", std::move(unlink_file));
        // Files deleted before a failure stay deleted, and the directory pass below is not
        // reached.
        if (!deleted)
            co_return deleted;
    }
    for (const auto& directory : directories) {
        auto remove_if_empty = [directory]() -> core::Result<void> {
            // rmdir removes only an empty directory. ENOTEMPTY or EEXIST means other files remain
            // in the batch, and ENOENT means it is already gone; none of these is a failure.
            if (::rmdir(directory.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT) {
                return core::fail("clean attachment directory: " + system_error_text(errno));
            }
            return {};
        };
        auto cleaned = co_await on_pool(context, "clean attachment directory: ", std::move(remove_if_empty));
        if (!cleaned)
            co_return cleaned;
    }
    co_return core::Result<void>{};
}

} // namespace content::attachments
