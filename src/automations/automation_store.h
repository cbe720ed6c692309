#pragma once

// The automation store: `automations.json` (the definitions) and `automation-runs/<id>.json` (one run state
// per automation) under the application home. Nothing is kept in memory: every operation reads the files
// anew and every change replaces a whole file atomically with private modes. The store takes no lock;
// callers that read, change and write the definitions hold the session gate. Operations block: run them on
// the blocking pool.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automations/automation_rules.h"
#include "automations/records.h"
#include "core/files.h"
#include "core/result.h"

namespace automations {

namespace fs = std::filesystem;

inline constexpr std::size_t kStoreSizeLimit = 2'097'152;
inline constexpr std::size_t kMaxAutomations = 100;

struct StoreOptions {
    std::function<core::Result<fs::path>()> app_home; // "HOME is not set" when unknown
    TimeSource time = {};
    std::size_t size_limit = kStoreSizeLimit;
};

class AutomationStore {
  public:
    explicit AutomationStore(StoreOptions options) : m_options(std::move(options)) {}

    const TimeSource& time() const { return m_options.time; }

    // Every definition in file order, each checked by the definition rules and its creation time.
    core::Result<std::vector<AutomationDef>> definitions() const;
    core::Result<AutomationDef> definition(std::string_view id) const;
    core::Result<void> save_definitions(const std::vector<AutomationDef>& definitions) const;
    core::Result<AutomationRun> load_run(std::string_view id) const;
    core::Result<void> save_run(std::string_view id, const AutomationRun& run) const;
    // The page's records, by creation time text.
    core::Result<std::vector<OrderedJson>> list() const;
    // What the scheduler uses of list(): the same automations in the same order, failing whenever list()
    // fails; the run files are checked in full but only their last run is kept, and the next run is worked
    // out for enabled automations only.
    struct TickEntry {
        std::string id;
        bool enabled = false;
        OptionalText next_run; // as list() gives it
    };
    core::Result<std::vector<TickEntry>> tick_entries() const;
    core::Result<void> pause(std::string_view id) const;
    core::Result<void> pause_all() const;
    core::Result<void> reset_session(std::string_view id) const;
    core::Result<void> remove(std::string_view id) const;

    // The page's record of one automation.
    OrderedJson automation(const AutomationDef& definition, const AutomationRun& run) const;

  private:
    // The file's text, nothing when it is missing or blank.
    core::Result<std::optional<std::string>> load_text(std::string_view name) const;
    core::Result<std::optional<std::string>> load_text_at(const fs::path& home, std::string_view name) const;
    core::Result<Json> load_json(std::string_view name) const;
    // Safe from several threads at once.
    core::Result<OptionalText> load_last_run(const fs::path& home, std::string_view id) const;
    core::Result<void> save_json(std::string_view name, const OrderedJson& value) const;

    StoreOptions m_options;
};

// Removes the temporaries that the store's atomic writes left in `home` ("automations.tmp.<uuid>") and in
// `home`/automation-runs ("<id>.tmp.<uuid>"), from a crash or a quit cut short during a write. Call it at
// start, holding the home's instance lock. Blocking.
core::Result<std::size_t> remove_write_leftovers(const fs::path& home);

// Writes `value` pretty-printed to `path` through a fresh temporary file and a rename; the directory is made
// private first. A symbolic link at the directory's own path is refused unless `links` follows it (the
// application home, which the user may have linked).
core::Result<void> write_json_file(const fs::path& path, const OrderedJson& value,
                                   std::size_t size_limit = kStoreSizeLimit,
                                   core::files::SymlinkPolicy links = core::files::SymlinkPolicy::Refuse);

} // namespace automations
