#pragma once

#include <optional>
#include <string>
#include <vector>

namespace app {

// The search path for child processes: the user's tool directories (`.local/bin`, `.npm-global/bin`,
// `.bun/bin` under `home`, then /opt/homebrew/bin and /usr/local/bin), the `bin` directory of every Node
// version under `home`/.nvm/versions/node in descending byte order of the version directories' names, then
// the pieces of `old_path`, with adjacent duplicates dropped. `home` and `old_path` are the raw environment
// values: unset or not valid UTF-8 counts as empty.
std::string enriched_path(const std::optional<std::string>& home, const std::optional<std::string>& old_path);

// One listing of a directory: each entry's name, or nothing for an entry that could not be read.
using DirectoryEntries = std::vector<std::optional<std::string>>;

// The `bin` directories of the Node versions among `entries` of `node_root` whose `bin` exists, in
// descending byte order of the names; unreadable entries are skipped.
std::vector<std::string> node_bin_dirs(const std::string& node_root, const DirectoryEntries& entries);

// Replaces PATH with enriched_path(HOME, PATH). Call before any other thread exists.
void enrich_path();

} // namespace app
