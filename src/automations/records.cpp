#include "automations/records.h"

#include <algorithm>
#include <array>

namespace automations {

namespace {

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
    TRY_VOID(reader.finish());
    return def;
}

core::Result<std::vector<AutomationDef>> read_definitions(const Json& value) {
    if (!value.is_array())
        return core::fail("invalid type: " + std::string(core::json::type_name(value)) +
                          ", expected an array");
    std::vector<AutomationDef> out;
    out.reserve(value.size());
    for (const auto& item : value) {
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
    TRY(const Json* records, reader.required_array("recentRuns"));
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
    return out;
}

OrderedJson automation_json(const AutomationDef& definition, const AutomationRun& run,
                            const OptionalText& next_run) {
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

// A reader for the plain shape of a run state that read_run accepts: null, or one object of the run's keys
// with strings and nulls and a list of run records of the same kind. It declines (nothing) whatever it does
// not judge exactly as core::json::parse and read_run would: escapes in keys, \u escapes, numbers, any
// other key or type, a key given twice, a missing required value.
class QuickRunReader {
  public:
    explicit QuickRunReader(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    std::optional<OptionalText> last_run() {
        skip_space();
        OptionalText last_run;
        if (literal("null")) {
            // null reads as a run state without any value
        } else if (!run(last_run)) {
            return std::nullopt;
        }
        skip_space();
        if (m_p != m_end)
            return std::nullopt;
        return last_run;
    }

  private:
    // What a value of one of the run's keys was: a string (its raw text, escapes kept) or null.
    struct Text {
        std::string_view raw;
        bool escaped = false;
        bool null = false;
    };

    void skip_space() { core::json::skip_space(m_p, m_end); }

    bool consume(char c) {
        skip_space();
        if (m_p == m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            return false;
        m_p += word.size();
        return true;
    }

    // A string after its opening quote; escapes other than \u are checked and kept.
    bool string(Text& out) {
        const char* start = m_p;
        for (;;) {
            while (m_p != m_end && *m_p != '"' && *m_p != '\\' && static_cast<unsigned char>(*m_p) >= 0x20)
                ++m_p;
            if (m_p == m_end || static_cast<unsigned char>(*m_p) < 0x20)
                return false;
            if (*m_p == '"')
                break;
            if (m_end - m_p < 2 || std::string_view("\"\\/bfnrt").find(m_p[1]) == std::string_view::npos)
                return false;
            out.escaped = true;
            m_p += 2;
        }
        out.raw = std::string_view(start, static_cast<std::size_t>(m_p - start));
        ++m_p;
        return true;
    }

    // A string or null.
    bool text_value(Text& out) {
        skip_space();
        if (literal("null")) {
            out.null = true;
            return true;
        }
        return consume('"') && string(out);
    }

    // An object whose keys are all among `keys`, each at most once, each value read by `value(index)`.
    template <std::size_t N, typename Value>
    bool object(const std::array<std::string_view, N>& keys, std::array<bool, N>& seen, Value value) {
        if (!consume('{'))
            return false;
        if (core::json::opens_empty(m_p, m_end, '}'))
            return true;
        for (;;) {
            Text key;
            if (!consume('"') || !string(key) || key.escaped || !consume(':'))
                return false;
            const auto found = std::ranges::find(keys, key.raw);
            if (found == keys.end())
                return false;
            const auto index = static_cast<std::size_t>(found - keys.begin());
            if (seen[index])
                return false;
            seen[index] = true;
            if (!value(index))
                return false;
            if (const auto next = core::json::item_end(m_p, m_end, '}'); next != core::json::ItemEnd::Next)
                return next == core::json::ItemEnd::Closed;
        }
    }

    bool run_record() {
        static constexpr std::array<std::string_view, 4> kKeys = {"turnId", "at", "status", "output"};
        std::array<bool, 4> seen{};
        std::array<bool, 4> null{};
        const bool read = object(kKeys, seen, [&](std::size_t index) {
            Text text;
            if (!text_value(text))
                return false;
            null[index] = text.null;
            return true;
        });
        // "at" and "status" are required and may not be null.
        return read && seen[1] && !null[1] && seen[2] && !null[2];
    }

    bool run_records() {
        if (!consume('['))
            return false;
        skip_space();
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
            return true;
        }
        for (;;) {
            if (!run_record())
                return false;
            skip_space();
            if (m_p == m_end)
                return false;
            if (*m_p == ']') {
                ++m_p;
                return true;
            }
            if (*m_p != ',')
                return false;
            ++m_p;
        }
    }

    bool run(OptionalText& last_run) {
        static constexpr std::array<std::string_view, 5> kKeys = {"sessionId", "lastRun", "lastStatus",
                                                                  "lastOutput", "recentRuns"};
        constexpr std::size_t kLastRun = 1;
        constexpr std::size_t kRecentRuns = 4;
        std::array<bool, 5> seen{};
        const bool read = object(kKeys, seen, [&](std::size_t index) {
            if (index == kRecentRuns)
                return run_records();
            Text text;
            if (!text_value(text))
                return false;
            if (index == kLastRun && !text.null) {
                if (text.escaped)
                    return false; // left to the full reader, which decodes it
                last_run = std::string(text.raw);
            }
            return true;
        });
        return read && seen[kRecentRuns];
    }

    const char* m_p;
    const char* m_end;
};

} // namespace

std::optional<OptionalText> quick_last_run(std::string_view text) {
    return QuickRunReader(text).last_run();
}

} // namespace automations
