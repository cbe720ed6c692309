#pragma once

// The page's stored documents (one JSON value per file under `state` in the application home) and the legal
// consent rule.

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace persistence {

namespace fs = std::filesystem;
using core::json::Json;
using core::json::OrderedJson;

struct StatePath {
    fs::path path;
    std::size_t limit;
};

// The file and size limit of a document key: "unknown persisted state key" for any other key (checked before
// the home is resolved), or the app_home error.
core::Result<StatePath> state_path(std::string_view key);
core::Result<StatePath> state_path_in(const core::Result<fs::path>& home, std::string_view key);

// Blocking; `home` is the application home. A missing document loads as null. A document that exists but
// cannot be read (not a regular file, too large, unreadable, not JSON) is renamed aside, beside it as
// `<key>.unreadable-<UTC time>[-n].json`, never over another file; the error then ends with kKeptAside and
// the path it was kept at, and the next save writes a new document.
core::Result<OrderedJson> load_state(const core::Result<fs::path>& home, std::string_view key);
inline constexpr std::string_view kKeptAside = "; the unreadable file is kept as ";
// Renames `path` to a free name beside it; the new path.
core::Result<fs::path> set_aside(const fs::path& path);
core::Result<void> save_state(const core::Result<fs::path>& home, std::string_view key, const Json& value);

// Removes the temporaries that the documents' atomic writes left in `home`/state (".<key>.<uuid>.tmp", from a
// crash or a quit cut short during a write). Call it at start, holding the home's instance lock. Blocking.
core::Result<std::size_t> remove_write_leftovers(const fs::path& home);

// A save that names what changed since the document kept under `base`: the ids of the new document's elements
// in order, and the elements that changed (objects with a text `id`); every other element is the one kept.
struct DocumentChanges {
    std::string base;
    std::vector<std::string> order;
    Json changed;
};

// The documents as last saved, a list of records element by element, so that a save of a long list that
// changed in a few places is handed over as those places. The file is still written whole, as save_state
// writes it. Saves of one key run one at a time; saves of different keys side by side.
class SavedDocuments {
  public:
    // As load_state, after a save of the same key in flight has ended.
    core::Result<OrderedJson> load(const core::Result<fs::path>& home, std::string_view key);
    // As save_state. With a revision, a list of objects with distinct text ids is kept under it once written;
    // anything else (or no revision) keeps nothing.
    core::Result<void> save(const core::Result<fs::path>& home, std::string_view key, const Json& value,
                            const std::optional<std::string>& revision);
    // The document kept under `changes.base` with `changes` applied, saved as save_state saves it and kept
    // under `revision`. "persisted {key} state is out of date" when no document is kept under that base or an
    // element named in the order is neither kept nor changed; nothing is written then.
    core::Result<void> save_changes(const core::Result<fs::path>& home, std::string_view key,
                                    const DocumentChanges& changes, const std::string& revision);

  private:
    using Element = std::shared_ptr<const std::string>;
    struct Kept {
        std::string revision;
        std::unordered_map<std::string, Element> elements;
    };
    struct Slot {
        std::mutex mutex;
        std::optional<Kept> kept;
    };
    std::array<Slot, 6> m_slots;
};

// The built-in legal notice, parsed once.
const OrderedJson& notice();

// True when `value` acknowledges the current notice: the notice's version, an RFC 3339 `acceptedAt`, and an
// `acknowledgements` object holding exactly the notice's ids, each mapped to true.
bool valid_legal_consent(const Json& value);
bool valid_legal_consent(const OrderedJson& value);

inline constexpr std::string_view kConsentRequired = "All current Brisal acknowledgements are required.";

} // namespace persistence
