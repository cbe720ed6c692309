#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// The first executable regular file named `name` in the directories of $PATH; empty and relative entries are
// skipped.
std::optional<std::filesystem::path> find_in_search_path(std::string_view name);

} // namespace platform
