#pragma once

// The page's stored documents (one JSON value per file under `state` in the application home) and the legal
// consent rule.

#include <cstddef>
#include <filesystem>
#include <string_view>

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

// Blocking; `home` is the application home. A missing document loads as null.
core::Result<OrderedJson> load_state(const core::Result<fs::path>& home, std::string_view key);
core::Result<void> save_state(const core::Result<fs::path>& home, std::string_view key, const Json& value);

// The built-in legal notice, parsed once.
const OrderedJson& notice();

// True when `value` acknowledges the current notice: the notice's version, an RFC 3339 `acceptedAt`, and an
// `acknowledgements` object holding exactly the notice's ids, each mapped to true.
bool valid_legal_consent(const Json& value);
bool valid_legal_consent(const OrderedJson& value);

inline constexpr std::string_view kConsentRequired = "All current Brisal acknowledgements are required.";

} // namespace persistence
