/*
 * Works out where the application keeps its data and where its helper executables lie. The home
 * path comes from HOME and is computed without touching the disk; creating the directory is a
 * separate step. Companion lookup builds its list of places from the running executable's own
 * link, then probes the disk on each call, so a helper that appears or vanishes is noticed the
 * next time.
 */
#include "app/companions.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/workspace.h"
#include "core/files.h"
#include "core/text.h"

namespace app {

namespace {

constexpr std::string_view kTargetTriple = BRISAL_TARGET_TRIPLE;

// Because stat follows links, a symlink to a regular file passes; a missing path, a dangling link
// or a directory gives false.
bool is_regular_target(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<fs::path> executable_dir() {
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long target silently and reports the bytes it wrote, so a completely full
    // buffer may hold a truncated path and is refused.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
        return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    // A replaced executable still names its old directory.
    constexpr std::string_view kDeleted = " (deleted)";
    if (buffer.ends_with(kDeleted))
        buffer.resize(buffer.size() - kDeleted.size());
    fs::path exe(buffer);
    if (!exe.has_parent_path())
        return std::nullopt;
    return exe.parent_path();
}

} // namespace

core::Result<fs::path> app_home_for(const char* home) {
    if (home == nullptr || *home == '\0' || !core::text::is_valid_utf8(home))
        return core::fail("HOME is not set");
    return fs::path(home) / ".brisal-desktop";
}

core::Result<void> ensure_app_home(const fs::path& home) {
    auto made = core::files::ensure_private_dir(home, core::files::SymlinkPolicy::Follow);
    if (made)
        return {};
    // This case has a fixed text of its own; the other two append the underlying error to a prefix
    // naming the step that failed.
    if (made.error().step == core::files::FileError::Step::NotDirectory)
        return core::fail("application home is not a directory");
    if (made.error().step == core::files::FileError::Step::Secure)
        return core::fail("secure application home: " + made.error().text);
    return core::fail("create application home: " + made.error().text);
}

core::Result<fs::path> app_home() {
    return app_home_for(std::getenv("HOME"));
}

CompanionPlaces default_companion_places() {
    CompanionPlaces places{.executable_dir = executable_dir(), .build_tree_dir = std::nullopt};
#ifdef BRISAL_DEV_BUILD
    places.build_tree_dir = fs::path(BRISAL_BINARIES_DIR);
#endif
    return places;
}

std::optional<fs::path> find_companion(std::string_view name, const CompanionPlaces& places) {
    std::string suffixed = std::string(name) + "-" + std::string(kTargetTriple);
    if (places.executable_dir) {
        // The plain name wins over the suffixed one in the same directory, and both win over the
        // build tree, where just the suffixed form is tried.
        for (const auto& candidate : {*places.executable_dir / name, *places.executable_dir / suffixed}) {
            if (is_regular_target(candidate))
                return candidate;
        }
    }
    if (places.build_tree_dir) {
        fs::path candidate = *places.build_tree_dir / suffixed;
        if (is_regular_target(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> bundled_sidecar(std::string_view name) {
    return find_companion(name, default_companion_places());
}

core::Result<fs::path> brisal_program() {
    if (auto found = bundled_sidecar("brisal-runtime"))
        return *found;
    return core::fail("bundled Brisal runtime is missing");
}

core::Result<fs::path> ensure_workspace() {
    // Without a usable HOME this returns that error before anything is prepared on disk.
    TRY(fs::path home, app_home());
    return workspace::ensure(home / "workspace");
}

} // namespace app
