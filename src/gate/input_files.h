#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gate/command_line.h"

namespace gate {

// The file named by an argument: the text after its first "=" (or the whole argument) when that begins with
// "@" and goes on; nothing for every other argument.
std::optional<std::string_view> input_file_path(std::string_view arg);

// True when `path` lies strictly below `root`, by whole components. Both must be canonical.
bool lies_below(std::string_view root, std::string_view path);

// Canonical form (absolute, every link resolved), or nothing.
std::optional<std::string> canonical_path(const std::string& path);

// The current directory, or nothing when it cannot be read.
using CurrentDirectory = std::function<std::optional<std::string>()>;
std::optional<std::string> current_directory();

// Every input-file argument must resolve to a regular file below the canonical workspace. Returns the failure
// text, or nothing when all pass. The current directory is read only for a relative path.
std::optional<std::string_view> input_files_failure(const Arguments& args, std::string_view workspace_root,
                                                    const CurrentDirectory& cwd = current_directory);

} // namespace gate
