/*
 * Decides what a definition may contain, when it is next due and what an edit does to its run
 * state. The prefix of the schedule text picks the branch in validation and in the due-time
 * calculation alike. Both go through the same parser call, so a recurring expression that passes
 * validation also parses when its next time is wanted.
 */
#include "automations/automation_rules.h"

#include <date/tz.h>

#include "core/ids.h"
#include "core/text.h"

namespace automations {

// The prefix must match from the first byte; text with a leading space or other capitals counts as
// a plain cron expression.
bool is_once_form(std::string_view cron) {
    return cron.size() >= kOncePrefix.size() && cron.starts_with(kOncePrefix);
}

bool is_monitor_form(std::string_view cron) {
    return !is_once_form(cron) && cron.size() >= kMonitorPrefix.size() && cron.starts_with(kMonitorPrefix);
}

std::string format_utc(core::time::Instant instant) {
    return core::time::format_rfc3339(instant, core::time::Rfc3339Form::UtcOffsetAuto);
}

namespace automation_store {

namespace {

constexpr std::size_t kMaxNameCharacters = 120;
constexpr std::size_t kMaxPromptBytes = 100000;
constexpr std::size_t kMaxScheduleBytes = 100;
constexpr std::size_t kMaxModelBytes = 100;

bool is_uuid(std::string_view text) {
    return core::ids::is_uuid(text, core::ids::UuidForms::Any);
}

bool model_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == ':' || c == '_';
}

} // namespace

// A missing model is valid but a blank one is not. Surrounding spaces are ignored, inner ones are
// refused, and a dash may not come first: a-1 passes, -a fails.
bool valid_model(const OptionalText& model) {
    if (!model)
        return true;
    std::string_view text = core::text::trim(*model);
    if (text.empty() || text.size() > kMaxModelBytes || text.starts_with('-'))
        return false;
    for (char c : text) {
        if (!model_byte(c))
            return false;
    }
    return true;
}

core::Result<cron::Schedule> schedule(std::string_view expression) {
    // Trimming allows a space after the prefix: "@monitor: 0 9 * * *" reaches the parser as "0 0 9
    // * * *".
    std::string seconds_first = "0 " + std::string(core::text::trim(expression));
    auto parsed = cron::parse(seconds_first);
    if (!parsed)
        return core::fail("invalid schedule: " + parsed.error());
    return parsed;
}

// Empty both for another form and for an unreadable date; a caller that must tell them apart asks
// is_once_form first.
std::optional<core::time::Instant> once_at(std::string_view cron) {
    if (!is_once_form(cron))
        return std::nullopt;
    return core::time::parse_rfc3339(cron.substr(kOncePrefix.size()));
}

// Runs on each save and on each definition read from disk, so a stricter rule here would also make
// existing files fail to load. An empty id passes because a new automation gets its id after this
// check.
core::Result<void> validate_definition(const AutomationDef& def) {
    if (def.conversation_id && !is_uuid(*def.conversation_id))
        return core::fail("Invalid scheduled conversation");
    if (!def.id.empty() && !is_uuid(def.id))
        return core::fail("automation id is invalid");
    if (def.backend != "codex" && def.backend != "claude")
        return core::fail("automation backend is not supported");
    const std::string_view name = core::text::trim(def.name);
    if (name.empty() || core::text::count_code_points(name) > kMaxNameCharacters)
        return core::fail("automation name must be 1-120 characters");
    const std::string_view prompt = core::text::trim(def.prompt);
    if (prompt.empty() || prompt.size() > kMaxPromptBytes)
        return core::fail("automation instructions must be 1-100000 bytes");
    // The limit covers the prefix too: "@monitor:" uses 9 of the 100 bytes.
    if (core::text::trim(def.cron).size() > kMaxScheduleBytes)
        return core::fail("automation schedule is too long");
    if (is_once_form(def.cron)) {
        if (!once_at(def.cron))
            return core::fail("one-time automation date is invalid");
    } else if (is_monitor_form(def.cron)) {
        TRY_VOID(schedule(std::string_view(def.cron).substr(kMonitorPrefix.size())));
    } else {
        TRY_VOID(schedule(def.cron));
    }
    if (!valid_model(def.model))
        return core::fail("automation model id contains unsupported characters");
    if (def.effort && *def.effort != "low" && *def.effort != "medium" && *def.effort != "high")
        return core::fail("automation effort must be low, medium, or high");
    return {};
}

// Does not look at enabled, so a paused automation gets a time as well.
std::optional<core::time::Instant> next_run(const AutomationDef& def, const AutomationRun& run,
                                            const TimeSource& time) {
    if (is_once_form(def.cron)) {
        if (run.last_run)
            return std::nullopt;
        return once_at(def.cron);
    }
    std::optional<core::time::Instant> start;
    // Counting starts at the last run, not at now, so a missed time stays due: with "0 9 * * *", a
    // last run on Monday at 09:05 gives Tuesday 09:00 even when asked on Wednesday. An unreadable
    // last run falls back to the creation time, then to the clock.
    if (run.last_run)
        start = core::time::parse_rfc3339(*run.last_run);
    if (!start)
        start = core::time::parse_rfc3339(def.created_at);
    if (!start)
        start = time.now();
    std::string_view expression = def.cron;
    if (is_monitor_form(expression))
        expression.remove_prefix(kMonitorPrefix.size());
    auto parsed = schedule(expression);
    if (!parsed)
        return std::nullopt;
    const date::time_zone* zone = time.zone();
    if (!zone)
        return std::nullopt;
    return cron::next_after(*parsed, *zone, *start);
}

// Compares the raw input, so an omitted conversation_id differs from a stored one and does not
// count as a plain pause.
bool is_running_pause(const AutomationDef& stored, const SaveAutomationInput& input) {
    return !input.enabled && input.conversation_id == stored.conversation_id && input.name == stored.name &&
           input.prompt == stored.prompt && input.backend == stored.backend && input.model == stored.model &&
           input.effort == stored.effort && input.cron == stored.cron && input.notify == stored.notify;
}

bool prepare_edited_run(const AutomationDef& old_def, const AutomationDef& new_def, AutomationRun& run) {
    bool context_changed = old_def.prompt != new_def.prompt || old_def.backend != new_def.backend ||
                           old_def.model != new_def.model || old_def.effort != new_def.effort ||
                           old_def.brisal_client_id != new_def.brisal_client_id;
    // Switching between monitoring and another form changes the context; moving "30 9 * * *" to "0
    // 10 * * *" does not.
    if (!context_changed)
        context_changed = is_monitor_form(old_def.cron) != is_monitor_form(new_def.cron);
    const bool once_restarted = old_def.cron != new_def.cron && is_once_form(new_def.cron);
    if (context_changed && !new_def.conversation_id)
        run.session_id.reset();
    // next_run treats a one-time automation with a last run as finished, so a new date must clear
    // it to become due.
    if (once_restarted) {
        run.last_run.reset();
        run.last_status.reset();
        run.running_turn_id.reset();
    }
    return context_changed || once_restarted;
}

} // namespace automation_store

} // namespace automations
