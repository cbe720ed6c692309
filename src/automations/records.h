#pragma once

// The automation records: what is stored (definitions, run states and their run records), what the page
// sends to save one automation and what it gets back. Readers are strict (unknown, duplicate and missing
// required keys and wrong types refused; null reads as absent); writers write every key in order, absent
// values as null.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace automations {

using Json = core::json::Json;
using OrderedJson = core::json::OrderedJson;
using OptionalText = std::optional<std::string>;

struct AutomationDef {
    std::string id;
    OptionalText conversation_id;
    OptionalText brisal_client_id;
    std::string name;
    std::string prompt;
    std::string cron;
    std::string backend;
    OptionalText model;
    OptionalText effort;
    bool enabled = false;
    bool notify = false;
    std::string created_at;
    bool operator==(const AutomationDef&) const = default;
};

struct AutomationRunRecord {
    OptionalText turn_id;
    std::string at;
    std::string status;
    OptionalText output;
    bool operator==(const AutomationRunRecord&) const = default;
};

struct AutomationRun {
    OptionalText session_id;
    OptionalText last_run;
    OptionalText last_status;
    OptionalText last_output;
    std::vector<AutomationRunRecord> recent_runs;
    // The turn of the run under way while `last_status` is "running"; stored only then.
    OptionalText running_turn_id;
    bool operator==(const AutomationRun&) const = default;
};

struct SaveAutomationInput {
    std::string id;
    OptionalText conversation_id;
    std::string name;
    std::string prompt;
    std::string backend;
    OptionalText model;
    OptionalText effort;
    std::string cron;
    bool enabled = false;
    bool notify = false;
    std::string created_at;
};

// Errors are the reader's reason ("unknown field `extra`, ...").
core::Result<AutomationDef> read_definition(const Json& value);
core::Result<std::vector<AutomationDef>> read_definitions(const Json& value);
core::Result<AutomationRun> read_run(const Json& value);
core::Result<SaveAutomationInput> read_save_input(const Json& value);

// The `lastRun` of a run state's text (not blank) when the text has the plain shape read_run takes: null, or
// an object of strings and nulls with its list of run records. Nothing when only the full reading can tell,
// whether the text is valid or not.
std::optional<OptionalText> quick_last_run(std::string_view text);

OrderedJson to_json(const AutomationDef& definition);
OrderedJson to_json(const std::vector<AutomationDef>& definitions);
OrderedJson to_json(const AutomationRunRecord& record);
OrderedJson to_json(const AutomationRun& run);
// The page's record: the definition, its run state and the next run time (RFC 3339 text or null).
OrderedJson automation_json(const AutomationDef& definition, const AutomationRun& run,
                            const OptionalText& next_run);

} // namespace automations
