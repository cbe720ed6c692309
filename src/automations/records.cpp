/*
 * Converts automation records between JSON and their structs. Readers take the fields one by one,
 * leave at the first error and hand back a struct only when the whole value was accepted; writers
 * build ordered objects, with nested records going through the same helpers. Beside them, a quick
 * path checks a run state's text with simdjson and extracts a single value, returning nothing
 * where the full reader has to decide.
 */
#include "automations/records.h"

#include <algorithm>
#include <array>

#include "core/quick_json.h"

namespace automations {

namespace {

// An absent value becomes an explicit null, so the key stays in the written object.
OrderedJson optional(const OptionalText& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

} // namespace

core::Result<AutomationDef> read_definition(const Json& value) {
    core::json::RecordReader reader(value);
    AutomationDef def;
    TRY(def.id, reader.required_string("id"));
    TRY(def.conversation_id, reader.optional_string("conversationId"));
    TRY(def.brisal_client_id, reader.optional_string("brisalClientId"));
    TRY(def.name, reader.required_string("name"));
    TRY(def.prompt, reader.required_string("prompt"));
    TRY(def.cron, reader.required_string("cron"));
    TRY(def.backend, reader.required_string("backend"));
    TRY(def.model, reader.optional_string("model"));
    TRY(def.effort, reader.optional_string("effort"));
    TRY(def.enabled, reader.required_bool("enabled"));
    TRY(def.notify, reader.required_bool("notify"));
    TRY(def.created_at, reader.required_string("createdAt"));
    // Comes last, once each known key has been asked for, so that a key no call named can be told
    // as unknown.
    TRY_VOID(reader.finish());
    return def;
}

core::Result<std::vector<AutomationDef>> read_definitions(const Json& value) {
    // Checked before the size is used, so that an object is not read as a list of its values.
    if (!value.is_array())
        return core::fail("invalid type: " + std::string(core::json::type_name(value)) +
                          ", expected an array");
    std::vector<AutomationDef> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        // One bad definition fails the whole list; the caller gets no partial result.
        TRY(auto def, read_definition(item));
        out.push_back(std::move(def));
    }
    return out;
}

namespace {

core::Result<AutomationRunRecord> read_run_record(const Json& value) {
    core::json::RecordReader reader(value);
    AutomationRunRecord record;
    TRY(record.turn_id, reader.optional_string("turnId"));
    TRY(record.at, reader.required_string("at"));
    TRY(record.status, reader.required_string("status"));
    TRY(record.output, reader.optional_string("output"));
    TRY_VOID(reader.finish());
    return record;
}

} // namespace

core::Result<AutomationRun> read_run(const Json& value) {
    core::json::RecordReader reader(value);
    AutomationRun run;
    TRY(run.session_id, reader.optional_string("sessionId"));
    TRY(run.last_run, reader.optional_string("lastRun"));
    TRY(run.last_status, reader.optional_string("lastStatus"));
    TRY(run.last_output, reader.optional_string("lastOutput"));
    // The pointer leads to the list held by the JSON value, so that value must stay alive through
    // the loop below. The list is walked after the outer object has been accepted, so a fault in
    // the outer object is reported before one inside a record.
    TRY(const Json* records, reader.required_array("recentRuns"));
    TRY(run.running_turn_id, reader.optional_string("runningTurnId"));
    TRY_VOID(reader.finish());
    for (const auto& item : *records) {
        TRY(auto record, read_run_record(item));
        run.recent_runs.push_back(std::move(record));
    }
    return run;
}

core::Result<SaveAutomationInput> read_save_input(const Json& value) {
    core::json::RecordReader reader(value);
    SaveAutomationInput input;
    TRY(input.id, reader.required_string("id"));
    TRY(input.conversation_id, reader.optional_string("conversationId"));
    TRY(input.name, reader.required_string("name"));
    TRY(input.prompt, reader.required_string("prompt"));
    TRY(input.backend, reader.required_string("backend"));
    TRY(input.model, reader.optional_string("model"));
    TRY(input.effort, reader.optional_string("effort"));
    TRY(input.cron, reader.required_string("cron"));
    TRY(input.enabled, reader.required_bool("enabled"));
    TRY(input.notify, reader.required_bool("notify"));
    TRY(input.created_at, reader.required_string("createdAt"));
    TRY_VOID(reader.finish());
    return input;
}

OrderedJson to_json(const AutomationDef& def) {
    OrderedJson out = OrderedJson::object();
    out["id"] = def.id;
    out["conversationId"] = optional(def.conversation_id);
    out["brisalClientId"] = optional(def.brisal_client_id);
    out["name"] = def.name;
    out["prompt"] = def.prompt;
    out["cron"] = def.cron;
    out["backend"] = def.backend;
    out["model"] = optional(def.model);
    out["effort"] = optional(def.effort);
    out["enabled"] = def.enabled;
    out["notify"] = def.notify;
    out["createdAt"] = def.created_at;
    return out;
}

OrderedJson to_json(const std::vector<AutomationDef>& definitions) {
    // Starts as an array, so that no definitions give [] and not null.
    OrderedJson out = OrderedJson::array();
    for (const auto& def : definitions)
        out.push_back(to_json(def));
    return out;
}

OrderedJson to_json(const AutomationRunRecord& record) {
    OrderedJson out = OrderedJson::object();
    out["turnId"] = optional(record.turn_id);
    out["at"] = record.at;
    out["status"] = record.status;
    out["output"] = optional(record.output);
    return out;
}

namespace {

OrderedJson records_json(const std::vector<AutomationRunRecord>& records) {
    // As above, a run state without history writes [], which the reader's required list needs.
    OrderedJson out = OrderedJson::array();
    for (const auto& record : records)
        out.push_back(to_json(record));
    return out;
}

} // namespace

OrderedJson to_json(const AutomationRun& run) {
    OrderedJson out = OrderedJson::object();
    out["sessionId"] = optional(run.session_id);
    out["lastRun"] = optional(run.last_run);
    out["lastStatus"] = optional(run.last_status);
    out["lastOutput"] = optional(run.last_output);
    out["recentRuns"] = records_json(run.recent_runs);
    // Unlike the other optional values, this key is left out when absent instead of being written
    // as null; read_run takes both forms as no turn.
    if (run.running_turn_id)
        out["runningTurnId"] = *run.running_turn_id;
    return out;
}

OrderedJson automation_json(const AutomationDef& definition, const AutomationRun& run,
                            const OptionalText& next_run) {
    // The definition's keys come first and the run's are appended to the same object. The running
    // turn's id is not passed on here, so the result differs from the stored run state by more
    // than the added definition.
    OrderedJson out = to_json(definition);
    out["sessionId"] = optional(run.session_id);
    out["lastRun"] = optional(run.last_run);
    out["lastStatus"] = optional(run.last_status);
    out["lastOutput"] = optional(run.last_output);
    out["recentRuns"] = records_json(run.recent_runs);
    out["nextRun"] = optional(next_run);
    return out;
}

namespace {

using core::json::QuickValue;

// Reads an object whose keys are all among `keys`, each at most once, and whose values `value(index, value)`
// takes; false for anything else, which the full reading then judges.
template <std::size_t N, typename Value>
bool read_fields(QuickValue object_value, const std::array<std::string_view, N>& keys,
                 std::array<bool, N>& seen, Value value) {
    simdjson::dom::object object;
    if (object_value.get(object) != simdjson::SUCCESS)
        return false;
    for (const auto field : object) {
        // The position in `keys` is what the callback receives, so the index numbers used by
        // callers depend on the order of their key arrays.
        const auto found = std::ranges::find(keys, field.key);
        if (found == keys.end())
            return false;
        const auto index = static_cast<std::size_t>(found - keys.begin());
        if (seen[index])
            return false; // a key given twice is refused by the parser
        // Only keys that occur are marked. A missing key is no failure here; callers look at
        // `seen` afterwards for the ones they require.
        seen[index] = true;
        if (!value(index, field.value))
            return false;
    }
    return true;
}

// Null passes because the full reader takes it as an absent optional string.
bool is_text(QuickValue value) {
    return value.is_string() || value.is_null();
}

bool is_run_record(QuickValue value) {
    static constexpr std::array<std::string_view, 4> kKeys = {"turnId", "at", "status", "output"};
    std::array<bool, 4> seen{};
    // "at" and "status" are required and may not be null.
    const bool read = read_fields(value, kKeys, seen, [](std::size_t index, QuickValue field) {
        // Indexes 1 and 2 are "at" and "status" in the key array; reordering the keys means
        // changing these numbers too.
        return index == 1 || index == 2 ? field.is_string() : is_text(field);
    });
    // An object with just "at" and "status" leaves seen as false, true, true, false and passes; an
    // empty object is read without fault but fails here.
    return read && seen[1] && seen[2];
}

} // namespace

std::optional<OptionalText> quick_last_run(std::string_view text) {
    static constexpr std::array<std::string_view, 6> kKeys = {"sessionId",  "lastRun",    "lastStatus",
                                                              "lastOutput", "recentRuns", "runningTurnId"};
    constexpr std::size_t kLastRun = 1;
    constexpr std::size_t kRecentRuns = 4;
    // One parser for each thread lets repeated calls reuse its buffers without locking. What it
    // returns is valid only until the next read on that thread, so nothing that points into it may
    // leave this function.
    thread_local core::json::QuickParser parser;
    const auto root = parser.read(text);
    if (!root)
        return std::nullopt;
    if (root->is_null())
        return OptionalText(); // a run state without any value
    OptionalText last_run;
    std::array<bool, 6> seen{};
    const bool read = read_fields(*root, kKeys, seen, [&](std::size_t index, QuickValue value) {
        if (index == kRecentRuns) {
            simdjson::dom::array records;
            // An empty list passes; one record of another shape makes the whole quick reading give
            // up.
            return value.get(records) == simdjson::SUCCESS && std::ranges::all_of(records, is_run_record);
        }
        // The text is copied out of the parser's buffer. A null leaves last_run empty and is still
        // accepted by the check below.
        if (index == kLastRun && value.is_string())
            last_run = std::string(value.get_string().value_unsafe());
        return is_text(value);
    });
    // A value may already have been stored when a later key fails, so it is dropped here.
    // {"lastRun":"T","recentRuns":[]} gives "T", while {"lastRun":"T"} gives nothing, because the
    // list is required.
    if (!read || !seen[kRecentRuns])
        return std::nullopt;
    return last_run;
}

} // namespace automations
