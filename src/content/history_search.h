#pragma once

// Searching stored conversations without reading them all: ASCII finding that ignores case, and the test that
// rules a history file out of a search from its bytes alone, before its messages are built.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace content::native_sessions {

// The first position of `needle` (lower-case ASCII, not empty) in `text`, ASCII letters compared without
// case; npos when absent.
std::size_t find_ascii_folded(std::string_view text, std::string_view needle);

// What a history file must hold for the title or a text of its conversation to contain a lower-cased query.
// Those texts are made of the file's JSON strings, whose characters stand in the file as they are except
// those written as escapes, joined by line feeds, trimmed, cut with "…", and whitespace runs of a title made
// one space; the rest are a few fixed texts. So, unless the query is in a fixed text, each piece of it
// between white space, control characters, '"', '\\', '/' and "…" is in the file, letters compared by their
// lower case, whenever no \u escape in the file stands for a character other than a control character. Sigmas
// split pieces too, as their lower case depends on their neighbours.
class FileFilter {
  public:
    explicit FileFilter(std::string_view lower_query);

    // Whether every file passes, whatever it holds.
    bool takes_every_file() const { return m_every; }
    // False only when no text of the conversation in the file, nor its title, can contain the query.
    // Reads the file (at most `limit` bytes) in blocks into `buffer`, lower-cased into `lowered` where
    // needed; a file that cannot be read passes.
    bool may_hold(const std::filesystem::path& path, std::uint64_t limit, std::string& buffer,
                  std::string& lowered) const;
    // The same over the bytes of a whole file.
    bool may_hold(std::string_view bytes) const;

  private:
    // Whether the bytes rule nothing out: an escape that may stand for a letter, or a character whose lower
    // case is ASCII while ASCII pieces are looked for.
    bool undecided(std::string_view bytes) const;

    bool m_every = false;
    std::vector<std::string> m_ascii; // lower-case ASCII, each the longest ASCII run of a piece
    std::vector<std::string> m_other; // lower-cased pieces without ASCII
    std::size_t m_overlap = 0;        // bytes a block shares with the next
};

} // namespace content::native_sessions
