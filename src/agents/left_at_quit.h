#pragma once

// The file through which a quit hands what the page could not store to the next start (see running_turns.h):
// `<app home>/state/left-at-quit.json`, private, written by the application alone, read and removed at the
// next start.

#include <cstddef>
#include <filesystem>

#include "core/json.h"
#include "core/result.h"

namespace agents {

// A quit's ended turns hold their answers whole; the conversations document's limit bounds them as well.
inline constexpr std::size_t kLeftAtQuitLimit = 25'165'824;

std::filesystem::path left_at_quit_path(const std::filesystem::path& home);
// Writes `left` when it holds a turn or a message; otherwise removes the file.
core::Result<void> store_left_at_quit(const std::filesystem::path& home, const core::json::OrderedJson& left);
// What the last quit left, the file removed; null when there is nothing, or nothing that can be read.
core::json::Json take_left_at_quit(const std::filesystem::path& home);

} // namespace agents
