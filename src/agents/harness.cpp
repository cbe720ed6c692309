/*
 * Readies the private directory an agent program keeps its state in, and writes the files that
 * bound what the ChatGPT program may do. prepare derives the home from HarnessPaths, checks and
 * secures it, then passes its open descriptor to the policy step, which Claude skips. That step
 * clears old rules, builds the configuration from fixed text plus helper paths, and stores both
 * files through write_private_file. Entries inside a directory are handled relative to an opened
 * descriptor, so a path swapped later does not redirect them. policy_lock is the one piece of
 * shared state. A failure returns a text and leaves finished steps in place.
 */
#include "agents/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/files.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace agents {

namespace {

using core::UniqueFd;
using core::files::system_error_text;

// Both names are looked for in either agent's home, so a file of one kind lying in the other's
// home is checked and secured as well.
constexpr std::string_view kSignInFiles[] = {"auth.json", ".credentials.json"};
// The cleanup spares this name and the policy step writes to it; both must use the same constant,
// or each preparation would delete the rules it had stored before.
constexpr std::string_view kRulesFileName = "brisal.rules";

std::string display(Harness kind) {
    return std::string(display_name(kind));
}

// Opens a directory without following a link at its own path.
UniqueFd open_directory_no_follow(int dir_fd, const char* path) {
    // O_CLOEXEC keeps the descriptor out of the agent programs started later. Callers read errno
    // right after a failed open, so nothing may run in between.
    return UniqueFd(::openat(dir_fd, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Creates the home, refuses anything but a real directory, sets 0700 and secures the sign-in files. The
// returned descriptor keeps the checked directory for the steps that follow.
core::Result<UniqueFd> prepare_state_home(Harness kind, const fs::path& home) {
    std::error_code error;
    // An existing directory is no error here. New ones get a mode that depends on the umask, which
    // is why the mode is set explicitly further down.
    fs::create_directories(home, error);
    if (error)
        return core::fail("create " + display(kind) + " state: " + system_error_text(error));

    // lstat describes the entry itself, so a link to a directory fails the S_ISDIR test instead of
    // passing as its target.
    struct stat status {};
    if (::lstat(home.c_str(), &status) != 0)
        return core::fail("Provider directory is unavailable");
    if (!S_ISDIR(status.st_mode))
        return core::fail("Provider directory must not be a symbolic link");
    UniqueFd home_fd = open_directory_no_follow(AT_FDCWD, home.c_str());
    if (!home_fd) {
        // The path may have changed since lstat. Depending on the platform, a link opened with
        // O_DIRECTORY and O_NOFOLLOW reports ELOOP or ENOTDIR, so both get the same text.
        if (errno == ELOOP || errno == ENOTDIR)
            return core::fail("Provider directory must not be a symbolic link");
        return core::fail("Provider directory is unavailable");
    }
    // Set through the descriptor, so the mode lands on the directory that was opened, whatever the
    // path names by now.
    if (::fchmod(home_fd.get(), 0700) != 0) {
        return core::fail("secure " + display(kind) + " state: " + system_error_text(errno));
    }

    for (auto name : kSignInFiles) {
        const std::string file(name);
        struct stat entry {};
        if (::fstatat(home_fd.get(), file.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            // No sign-in file yet is the normal state before the first sign-in. Any other failure
            // stops the preparation, since the file's type is then unknown.
            if (errno == ENOENT)
                continue;
            return core::fail("Provider authentication must be a regular file");
        }
        if (!S_ISREG(entry.st_mode))
            return core::fail("Provider authentication must be a regular file");
        // AT_SYMLINK_NOFOLLOW: a link swapped in after the check is refused, never followed.
        if (::fchmodat(home_fd.get(), file.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0) {
            return core::fail("secure " + display(kind) + " authentication: " + system_error_text(errno));
        }
    }
    return home_fd;
}

// Removes every entry of `rules` but the rules file. The directory is opened without following a link, so a
// linked rules directory never leads outside the home.
core::Result<void> remove_superseded_rules(int home_fd, const fs::path& rules) {
    // EEXIST also covers a file or link of that name; the open below sorts those out. The wide
    // mode is temporary: write_private_file sets this directory to 0700 when it stores the rules.
    if (::mkdirat(home_fd, "rules", 0777) != 0 && errno != EEXIST) {
        return core::fail("create Codex rules: " + system_error_text(errno));
    }
    UniqueFd rules_fd = open_directory_no_follow(home_fd, "rules");
    if (!rules_fd) {
        if (errno == ELOOP || errno == ENOTDIR)
            return core::fail(rules.string() + " must not be a symbolic link");
        return core::fail("read Codex rules: " + system_error_text(errno));
    }
    // closedir closes the descriptor its stream owns. The duplicate goes to the stream, while
    // rules_fd stays separately owned for the fstatat and unlinkat calls.
    UniqueFd listing_fd(::dup(rules_fd.get()));
    DIR* listing = listing_fd ? ::fdopendir(listing_fd.get()) : nullptr;
    if (listing == nullptr)
        return core::fail("read Codex rules: " + system_error_text(errno));
    (void)listing_fd.release(); // owned by `listing` now
    struct Closer {
        DIR* dir;
        ~Closer() { ::closedir(dir); }
    } closer{listing};

    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Without this reset, an older errno value would turn a normal end into a failure.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0)
                return core::fail("read Codex rule: " + system_error_text(errno));
            return {};
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || name == kRulesFileName)
            continue;
        struct stat status {};
        if (::fstatat(rules_fd.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return core::fail("inspect Codex rule: " + system_error_text(errno));
        }
        // Files and links are removable; a subdirectory, socket or the like stops the step.
        // Entries deleted before it was reached stay deleted.
        if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
            return core::fail("Codex rules directory contains an unsupported entry");
        }
        // unlinkat removes a link itself and leaves its target alone. With flag 0 it does not
        // remove directories.
        if (::unlinkat(rules_fd.get(), entry->d_name, 0) != 0) {
            return core::fail("remove superseded Codex rule: " + system_error_text(errno));
        }
    }
}

// A TOML basic string holding `text` (valid UTF-8).
std::string toml_string(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would
        // pass the test for values below 0x20. As unsigned values they are 0x80 or more and are
        // copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

core::Result<void> prepare_codex_policy(int home_fd, const fs::path& home, const HarnessPaths& paths) {
    // Held across all the steps, because the cleanup deletes everything but the rules file,
    // including the temporary file another preparation is about to rename. The mutex is not
    // recursive, so a caller must not hold it when calling prepare.
    std::lock_guard lock(policy_lock());
    TRY_VOID(remove_superseded_rules(home_fd, home / "rules"));
    // Built before anything is written: a path that cannot be expressed in the configuration
    // leaves the existing config.toml as it was.
    TRY(std::string config, codex_config(home, paths));
    TRY_VOID(write_private_file(home / "config.toml", config));
    return write_private_file(home / "rules" / kRulesFileName, kCodexRules);
}

} // namespace

// The filesystem table must stay last and the text must end with a newline, since codex_config
// appends bare key lines that belong to whichever table was opened last.
const std::string_view kCodexConfigToml =
    "approval_policy = \"never\"\n"
    "allow_login_shell = false\n"
    "default_permissions = \"brisal-desktop\"\n"
    "service_tier = \"flex\"\n"
    "\n"
    "[permissions.brisal-desktop]\n"
    "description = \"Read only the Brisal agent workspace without command "
    "network access.\"\n"
    "\n"
    "[permissions.brisal-desktop.filesystem]\n"
    "\":minimal\" = \"read\"\n"
    "\":workspace_roots\" = \"read\"\n";

// The pattern compares whole words, so "brisal" followed by any arguments is allowed, while
// "brisal-agent" is a different first word, as the not_match samples state.
const std::string_view kCodexRules =
    "prefix_rule(\n"
    "    pattern = [\"brisal\"],\n"
    "    decision = \"allow\",\n"
    "    justification = \"Use the Brisal Desktop command gate outside the agent sandbox.\",\n"
    "    match = [\n"
    "        \"brisal --json whoami\",\n"
    "        \"brisal --json credentials\",\n"
    "        \"brisal --json portfolio --address 11111111111111111111111111111111\",\n"
    "    ],\n"
    "    not_match = [\n"
    "        \"brisal-agent --json whoami\",\n"
    "        \"/Applications/Brisal.app/Contents/MacOS/brisal-runtime --json whoami\",\n"
    "    ],\n"
    ")\n";

core::Result<std::string> codex_config(const fs::path& home, const HarnessPaths& paths) {
    std::string config(kCodexConfigToml);
    // Commands run through the program's own sandbox helper: links under the home to the program's resolved
    // executable. Only that file is opened, never the folder it sits in (the user's, wherever the application
    // was put).
    std::vector<fs::path> helpers{home / "tmp" / "arg0-linux"};
    if (auto found = paths.bundled_sidecar(program_name(Harness::Codex))) {
        std::error_code error;
        // canonical follows every link, so the entry names the real file. If resolving fails or
        // the result is no regular file, the entry is left out and the configuration is still
        // produced.
        const fs::path executable = fs::canonical(*found, error);
        if (!error && fs::is_regular_file(fs::symlink_status(executable, error)))
            helpers.push_back(executable);
    }
    for (const auto& path : helpers) {
        const std::string text = path.string();
        if (!core::text::is_valid_utf8(text))
            return core::fail("ChatGPT state path is not valid UTF-8: " + core::text::decode_lossy(text));
        // Paths contain slashes, which a bare TOML key cannot hold, so the key is quoted. A home
        // of /h/codex-home yields the line "/h/codex-home/tmp/arg0-linux" = "read".
        config += toml_string(text) + " = \"read\"\n";
    }
    return config;
}

std::optional<fs::path> state_home(const HarnessPaths& paths, Harness kind) {
    auto home = paths.app_home();
    if (!home)
        return std::nullopt;
    return *home / home_dir_name(kind);
}

core::Result<fs::path> program(const HarnessPaths& paths, Harness kind) {
    if (auto found = paths.bundled_sidecar(program_name(kind)))
        return *found;
    return core::fail("bundled " + display(kind) + " runtime is missing");
}

std::mutex& policy_lock() {
    static std::mutex lock;
    return lock;
}

core::Result<void> prepare(const HarnessPaths& paths, Harness kind) {
    auto home = state_home(paths, kind);
    if (!home)
        return core::fail("Brisal provider directory is unavailable");
    TRY(UniqueFd home_fd, prepare_state_home(kind, *home));
    // Claude gets no policy file here: its permissions and sandbox settings travel on the command
    // line that build_command assembles.
    if (kind == Harness::Claude)
        return {};
    return prepare_codex_policy(home_fd.get(), *home, paths);
}

core::Result<void> write_private_file(const fs::path& path, std::string_view bytes) {
    // A bare file name such as "config.toml" has an empty parent and is refused, because the steps
    // below need a directory to open.
    const fs::path parent = path.parent_path();
    if (parent.empty())
        return core::fail(path.string() + " has no parent");
    std::error_code error;
    fs::create_directories(parent, error);
    if (error)
        return core::fail("create " + parent.string() + ": " + system_error_text(error));
    // create_directories accepts a link that leads to a directory, so the entry itself is
    // inspected before it is opened.
    struct stat status {};
    if (::lstat(parent.c_str(), &status) != 0) {
        return core::fail("inspect " + parent.string() + ": " + system_error_text(errno));
    }
    if (!S_ISDIR(status.st_mode))
        return core::fail(parent.string() + " must not be a symbolic link");
    UniqueFd parent_fd = open_directory_no_follow(AT_FDCWD, parent.c_str());
    if (!parent_fd) {
        if (errno == ELOOP || errno == ENOTDIR)
            return core::fail(parent.string() + " must not be a symbolic link");
        return core::fail("inspect " + parent.string() + ": " + system_error_text(errno));
    }
    if (::fchmod(parent_fd.get(), 0700) != 0) {
        return core::fail("secure " + parent.string() + ": " + system_error_text(errno));
    }

    // Created exclusively and never through a link; removed again on every failure.
    const std::string temporary = ".policy-" + core::ids::new_uuid_v4_text() + ".tmp";
    // The error number is a parameter because unlinkat may overwrite errno; the caller's value is
    // copied before the cleanup runs.
    const auto failed = [&](std::string_view step, int errnum) {
        ::unlinkat(parent_fd.get(), temporary.c_str(), 0);
        return core::fail(std::string(step) + " " + path.string() + ": " + system_error_text(errnum));
    };
    UniqueFd file(::openat(parent_fd.get(), temporary.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file)
        return core::fail("write " + path.string() + ": " + system_error_text(errno));
    // write may accept fewer bytes than asked: of 100 bytes with 60 taken, the next round sends
    // the remaining 40. An interrupted call is repeated with the same rest, and empty input skips
    // the loop and produces an empty file.
    for (std::string_view rest = bytes; !rest.empty();) {
        const ssize_t written = ::write(file.get(), rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return failed("write", errno);
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // The mode given to openat is reduced by the umask; fchmod ignores the umask and makes it
    // exactly 0600.
    if (::fchmod(file.get(), 0600) != 0)
        return failed("secure", errno);
    // Some file systems report a failed write only on close, so this is checked before the rename
    // can replace a good file.
    if (const int close_error = file.close(); close_error != 0)
        return failed("write", close_error);
    const std::string target = path.filename().string();
    // Within one directory the rename is atomic: a reader opens either the old file or the
    // complete new one. If the target is a link, the link is replaced and its target stays
    // untouched.
    if (::renameat(parent_fd.get(), temporary.c_str(), parent_fd.get(), target.c_str()) != 0) {
        return failed("activate", errno);
    }
    return {};
}

core::Result<void> clear_authentication(const HarnessPaths& paths, Harness kind) {
    auto home = state_home(paths, kind);
    if (!home)
        return core::fail(display(kind) + " does not use app-owned authentication");
    // Through the home's own descriptor: a linked home never leads to a file outside it.
    UniqueFd home_fd = open_directory_no_follow(AT_FDCWD, home->c_str());
    if (!home_fd) {
        // A home that was never created holds no sign-in, so there is nothing to remove.
        if (errno == ENOENT)
            return {};
        return core::fail("remove ChatGPT authentication: " + system_error_text(errno));
    }
    if (::unlinkat(home_fd.get(), "auth.json", 0) != 0 && errno != ENOENT) {
        return core::fail("remove ChatGPT authentication: " + system_error_text(errno));
    }
    return {};
}

} // namespace agents
