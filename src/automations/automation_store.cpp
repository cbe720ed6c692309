/*
 * Keeps automations as JSON under the app home: one file holds the list of definitions, and each
 * automation's run state has its own file named by its id. Nothing is cached, so a change to a
 * definition reads the whole list, edits it in memory and replaces the file. No lock is taken
 * here, so callers must keep two changes from overlapping. Missing and blank files read as empty
 * state, while one damaged file makes a whole listing fail.
 */
#include "automations/automation_store.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/files.h"
#include "core/ids.h"
#include "core/text.h"

namespace automations {

namespace {

constexpr std::string_view kDefinitionsName = "automations.json";
constexpr std::size_t kTickReadThreads = 4;

std::string run_name(std::string_view id) {
    return "automation-runs/" + std::string(id) + ".json";
}

core::Result<void> check_id(std::string_view id) {
    if (!core::ids::is_uuid(id, core::ids::UuidForms::Any))
        return core::fail("automation id is invalid");
    return {};
}

std::string file_error_text(const core::files::FileError& error) {
    return error.text.empty() ? "not a directory" : error.text;
}

// The run state of a run file's JSON; null reads as a run state without any value.
core::Result<AutomationRun> run_from_json(const Json& value, std::string_view name) {
    if (value.is_null())
        return AutomationRun{};
    auto run = read_run(value);
    if (!run)
        return core::fail("parse " + std::string(name) + ": " + run.error());
    return run;
}

} // namespace

// Clears temporaries that an interrupted write_json_file left behind and returns how many went.
// The stem must be that of the definitions file or a UUID, so other files in these directories
// stay. It must not run during a write, whose temporary would match too.
core::Result<std::size_t> remove_write_leftovers(const fs::path& home) {
    namespace files = core::files;
    constexpr std::string_view kTemporary = ".tmp.";
    constexpr std::size_t kUuidSize = 36;
    // The temporary of `<stem>.json` is `<stem>.tmp.<uuid>` (write_json_file).
    auto stem_of = [&](std::string_view name) -> std::optional<std::string_view> {
        // The suffix takes 5 + 36 = 41 characters, so "automations.tmp." plus a UUID, 52 in all,
        // leaves a stem of 11. A name of 41 or fewer has no stem.
        if (name.size() <= kTemporary.size() + kUuidSize)
            return std::nullopt;
        const std::string_view stem = name.substr(0, name.size() - kTemporary.size() - kUuidSize);
        if (!files::is_temporary_name(name, std::string(stem) + std::string(kTemporary), ""))
            return std::nullopt;
        return stem;
    };
    const std::string definitions_stem(fs::path(kDefinitionsName).stem().string());
    auto definitions = files::remove_matching_files(
        home, [&](std::string_view name) { return stem_of(name) == definitions_stem; },
        files::SymlinkPolicy::Follow);
    if (!definitions)
        return core::fail("remove automation leftovers: " + file_error_text(definitions.error()));
    auto runs = files::remove_matching_files(home / "automation-runs", [&](std::string_view name) {
        const auto stem = stem_of(name);
        return stem && check_id(*stem).has_value();
    });
    if (!runs)
        return core::fail("remove automation run leftovers: " + file_error_text(runs.error()));
    return *definitions + *runs;
}

// Serialising and the size check come before the file is touched, so an oversized value leaves the
// previous file in place, though the directory may already have been created.
core::Result<void> write_json_file(const fs::path& path, const OrderedJson& value, std::size_t size_limit,
                                   core::files::SymlinkPolicy links) {
    namespace files = core::files;
    const fs::path dir = path.parent_path();
    if (dir.empty() || path.filename().empty())
        return core::fail("invalid automation path");
    if (auto made = files::ensure_private_dir(dir, links); !made) {
        if (made.error().step == files::FileError::Step::Secure)
            return core::fail("secure automation directory: " + made.error().text);
        return core::fail("create automation directory: " + file_error_text(made.error()));
    }
    const std::string text = core::json::dump(value, 2);
    // save_json passes the same limit that load_text_at reads with, so it stores nothing too large
    // to load again.
    if (text.size() > size_limit)
        return core::fail("automation state exceeds its size limit");
    files::WriteOptions options{
        .durability = files::Durability::Flush,
        .temp_name =
            [](std::string_view target, std::string_view uuid) {
                // remove_write_leftovers recognises exactly this form, so the two must change
                // together.
                const std::string stem = fs::path(target).stem().string();
                return stem + ".tmp." + std::string(uuid);
            },
    };
    if (auto written = files::write_private_atomic(path, text, options); !written) {
        switch (written.error().step) {
        case files::FileError::Step::Secure:
            return core::fail("secure automation state: " + written.error().text);
        case files::FileError::Step::Activate:
            return core::fail("activate automation state: " + written.error().text);
        default:
            return core::fail("write automation state: " + file_error_text(written.error()));
        }
    }
    return {};
}

core::Result<std::optional<std::string>> AutomationStore::load_text(std::string_view name) const {
    TRY(auto home, m_options.app_home());
    return load_text_at(home, name);
}

// An empty result means there is no state yet: the file is missing or blank. Other obstacles are
// errors, so a caller can't take an unreadable file for an empty one and overwrite it.
core::Result<std::optional<std::string>> AutomationStore::load_text_at(const fs::path& home,
                                                                       std::string_view name) const {
    using Kind = core::files::ReadError::Kind;
    const std::string label(name);
    auto read = core::files::read_regular_file(home / label, m_options.size_limit);
    if (!read) {
        switch (read.error().kind) {
        case Kind::NotFound:
            return std::nullopt;
        case Kind::Inspect:
            return core::fail("inspect " + label + ": " + read.error().text);
        case Kind::NotRegular:
            return core::fail(label + " is not a regular file");
        case Kind::TooLarge:
            return core::fail(label + " exceeds its size limit");
        case Kind::Read:
            return core::fail("read " + label + ": " + read.error().text);
        }
    }
    if (!core::text::is_valid_utf8(*read))
        return core::fail("read " + label + ": stream did not contain valid UTF-8");
    if (core::text::is_blank(*read))
        return std::nullopt;
    return std::move(*read);
}

// Turns missing text into JSON null, which definitions() reads as an empty list and run_from_json
// as an empty run state.
core::Result<Json> AutomationStore::load_json(std::string_view name) const {
    TRY(auto text, load_text(name));
    if (!text)
        return Json(nullptr);
    auto parsed = core::json::parse(*text);
    if (!parsed)
        return core::fail("parse " + std::string(name) + ": " + parsed.error());
    return parsed;
}

core::Result<void> AutomationStore::save_json(std::string_view name, const OrderedJson& value) const {
    TRY(auto home, m_options.app_home());
    const fs::path path = home / std::string(name);
    // The home itself may be a link the user made; the directories inside it may not.
    const auto links =
        path.parent_path() == home ? core::files::SymlinkPolicy::Follow : core::files::SymlinkPolicy::Refuse;
    return write_json_file(path, value, m_options.size_limit, links);
}

core::Result<std::vector<AutomationDef>> AutomationStore::definitions() const {
    TRY(auto value, load_json(kDefinitionsName));
    if (value.is_null())
        return std::vector<AutomationDef>{};
    auto read = read_definitions(value);
    if (!read)
        return core::fail("parse " + std::string(kDefinitionsName) + ": " + read.error());
    // One bad definition fails the whole read. The changes below start from this list, so a
    // damaged file is not written back with entries dropped.
    for (const auto& def : *read) {
        TRY_VOID(automation_store::validate_definition(def));
        // Kept apart from validate_definition, because upsert validates a new automation before
        // giving it a creation time.
        if (!core::time::is_rfc3339(def.created_at))
            return core::fail("automation creation time is invalid");
    }
    return read;
}

core::Result<AutomationDef> AutomationStore::definition(std::string_view id) const {
    TRY(auto defs, definitions());
    for (auto& def : defs) {
        if (def.id == id)
            return std::move(def);
    }
    return core::fail("automation not found");
}

core::Result<void> AutomationStore::save_definitions(const std::vector<AutomationDef>& defs) const {
    return save_json(kDefinitionsName, to_json(defs));
}

core::Result<AutomationRun> AutomationStore::load_run(std::string_view id) const {
    TRY_VOID(check_id(id));
    const std::string name = run_name(id);
    TRY(auto value, load_json(name));
    return run_from_json(value, name);
}

// Gets the one run field that next_run needs, without building the full run state when the quick
// reading succeeds. The home is a parameter so that tick_entries can look it up once and share it
// among its threads.
core::Result<OptionalText> AutomationStore::load_last_run(const fs::path& home, std::string_view id) const {
    TRY_VOID(check_id(id));
    const std::string name = run_name(id);
    TRY(auto text, load_text_at(home, name));
    if (!text)
        return OptionalText();
    if (auto quick = quick_last_run(*text))
        return std::move(*quick);
    // Anything but the plain shape: the full reading decides, and gives its error.
    auto value = core::json::parse(*text);
    if (!value)
        return core::fail("parse " + name + ": " + value.error());
    TRY(auto run, run_from_json(*value, name));
    return std::move(run.last_run);
}

core::Result<void> AutomationStore::save_run(std::string_view id, const AutomationRun& run) const {
    TRY_VOID(check_id(id));
    return save_json(run_name(id), to_json(run));
}

namespace {

OrderedJson automation_record(const AutomationDef& def, const AutomationRun& run, const TimeSource& time) {
    OptionalText next;
    if (auto at = automation_store::next_run(def, run, time))
        next = format_utc(*at);
    return automation_json(def, run, next);
}

} // namespace

OrderedJson AutomationStore::automation(const AutomationDef& def, const AutomationRun& run) const {
    return automation_record(def, run, m_options.time);
}

core::Result<std::vector<OrderedJson>> AutomationStore::list() const {
    TRY(auto defs, definitions());
    struct Entry {
        std::string created_at;
        OrderedJson record;
    };
    // The local zone is looked up once per listing, not once per automation.
    const date::time_zone* zone = m_options.time.zone();
    const TimeSource time{.now = m_options.time.now, .zone = [zone] { return zone; }};
    std::vector<Entry> entries;
    entries.reserve(defs.size());
    for (const auto& def : defs) {
        TRY(auto run, load_run(def.id));
        entries.push_back({def.created_at, automation_record(def, run, time)});
    }
    // Times are compared as text, which gives time order for stamps written by format_utc, since
    // they share one offset. Equal stamps keep the file's order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.created_at < b.created_at; });
    std::vector<OrderedJson> out;
    out.reserve(entries.size());
    for (auto& entry : entries)
        out.push_back(std::move(entry.record));
    return out;
}

// Gives id, enabled state and due time in the order of list(), taking just the last run from each
// run file. A paused automation's file is read too, so a failure there also counts.
core::Result<std::vector<AutomationStore::TickEntry>> AutomationStore::tick_entries() const {
    TRY(auto defs, definitions());
    struct Entry {
        std::string created_at;
        TickEntry tick;
    };
    const date::time_zone* zone = m_options.time.zone();
    const TimeSource time{.now = m_options.time.now, .zone = [zone] { return zone; }};
    TRY(auto home, m_options.app_home());
    // The run files are read on a few threads and taken in the definitions' order, so the first failure is
    // the one list() gives.
    std::vector<std::optional<core::Result<OptionalText>>> last_runs(defs.size());
    {
        std::atomic<std::size_t> next = 0;
        const auto read = [&] {
            // The atomic next++ hands out each index once; a thread that draws one past the end
            // stops.
            for (std::size_t i = next++; i < defs.size(); i = next++)
                last_runs[i] = load_last_run(home, defs[i].id);
        };
        // The calling thread counts as one: below 32 definitions no helper starts, 40 give 40 / 16
        // = 2 and so one helper, and from 64 on there are three.
        const std::size_t threads = std::min<std::size_t>(kTickReadThreads, defs.size() / 16);
        // Declared after next and read, so it is destroyed before them. The jthreads join there,
        // which means the slots are filled when the block ends.
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t)
            helpers.emplace_back(read);
        read();
    }
    std::vector<Entry> entries;
    entries.reserve(defs.size());
    for (std::size_t i = 0; i < defs.size(); ++i) {
        auto& def = defs[i];
        TRY(auto last_run, std::move(*last_runs[i]));
        OptionalText next;
        if (def.enabled) {
            // next_run looks at last_run alone, so the other run fields can stay unset.
            const AutomationRun run{.last_run = std::move(last_run)};
            if (auto at = automation_store::next_run(def, run, time))
                next = format_utc(*at);
        }
        // The moves out of def come last, since next_run above still needs its creation time and
        // schedule.
        entries.push_back(
            {std::move(def.created_at),
             TickEntry{.id = std::move(def.id), .enabled = def.enabled, .next_run = std::move(next)}});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.created_at < b.created_at; });
    std::vector<TickEntry> out;
    out.reserve(entries.size());
    for (auto& entry : entries)
        out.push_back(std::move(entry.tick));
    return out;
}

// An unknown id is no error: the list is written back with the same content. The run file is left
// alone, so the session survives a pause.
core::Result<void> AutomationStore::pause(std::string_view id) const {
    TRY(auto defs, definitions());
    for (auto& def : defs) {
        if (def.id == id) {
            def.enabled = false;
            break;
        }
    }
    return save_definitions(defs);
}

core::Result<void> AutomationStore::pause_all() const {
    TRY(auto defs, definitions());
    for (auto& def : defs)
        def.enabled = false;
    return save_definitions(defs);
}

// Without a run file this starts from an empty run state and creates the file.
core::Result<void> AutomationStore::reset_session(std::string_view id) const {
    TRY(auto run, load_run(id));
    run.session_id.reset();
    return save_run(id, run);
}

core::Result<void> AutomationStore::remove(std::string_view id) const {
    // The run file's name is built from the id: only a UUID may name it.
    TRY_VOID(check_id(id));
    TRY(auto defs, definitions());
    std::erase_if(defs, [id](const AutomationDef& def) { return def.id == id; });
    // The definition goes first: if deleting the history then fails, an unused run file remains,
    // not a listed automation that has lost its last run.
    TRY_VOID(save_definitions(defs));
    TRY(auto home, m_options.app_home());
    std::error_code error;
    fs::remove(home / run_name(id), error);
    // A missing run file counts as success, since saving a new automation does not create one.
    if (error && error != std::errc::no_such_file_or_directory)
        return core::fail("delete automation history: " + core::files::system_error_text(error));
    return {};
}

} // namespace automations
