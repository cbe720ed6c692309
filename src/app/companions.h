#pragma once

// The application home and the companion executables shipped beside the application.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace app {

namespace fs = std::filesystem;

// `.brisal-desktop` in $HOME; "HOME is not set" when HOME is unset, empty or not valid UTF-8. Not created.
core::Result<fs::path> app_home();
core::Result<fs::path> app_home_for(const char* home);
// Creates the application home when it is missing and makes it private (0700). The home itself may be a
// symbolic link the user made to a folder of their own; it is followed.
core::Result<void> ensure_app_home(const fs::path& home);

// Where companions are looked for: beside the executable, then (development builds only) the build tree's
// `binaries` directory.
struct CompanionPlaces {
    std::optional<fs::path> executable_dir;
    std::optional<fs::path> build_tree_dir;
};
CompanionPlaces default_companion_places();

// The first regular file (links followed) of: <exe dir>/<name>, <exe dir>/<name>-<triple>,
// <build tree>/<name>-<triple>. Nothing is cached.
std::optional<fs::path> find_companion(std::string_view name, const CompanionPlaces& places);
std::optional<fs::path> bundled_sidecar(std::string_view name);

// bundled_sidecar("brisal-runtime") or "bundled Brisal runtime is missing".
core::Result<fs::path> brisal_program();

// `workspace` under the application home, prepared on every call.
core::Result<fs::path> ensure_workspace();

} // namespace app
