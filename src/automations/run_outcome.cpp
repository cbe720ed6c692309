/*
 * Turns the output of an ended run into a status, the text to show, a notification and an entry in
 * the run history. The agent's text carries markers: an attention line decides the status, and a
 * notify line supplies a title and body for monitor automations. Both kinds are removed from the
 * shown text. The status then steers which notification is chosen and is stored with the output in
 * a history of limited length.
 */
#include "automations/run_outcome.h"

#include <vector>

#include "agents/agent_stream.h"
#include "automations/automation_rules.h"
#include "core/text.h"

namespace automations {

namespace {

constexpr std::string_view kAttentionMarker = "<<attention>>";
constexpr std::string_view kNotifyOpen = "<<notify:";
constexpr std::string_view kMarkerClose = ">>";

// Split at each line feed; one carriage return before it goes with it.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        // "a\r\nb\n" gives "a", "b" and an empty last line; empty text gives one empty line, so
        // the result is never empty.
        std::size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        std::string_view line = text.substr(start, feed - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        out.push_back(line);
        start = feed + 1;
    }
}

std::optional<MonitorNotification> marker_notification(const AutomationDef& def, std::string_view raw) {
    for (std::string_view line : lines(raw)) {
        line = core::text::trim(line);
        // Eleven is the length of the opening marker, 9, plus the closing one, 2, so the length
        // subtracted below cannot wrap.
        if (line.size() < 11 || !line.starts_with(kNotifyOpen) || !line.ends_with(kMarkerClose))
            continue;
        std::string_view inner = core::text::trim(
            line.substr(kNotifyOpen.size(), line.size() - kNotifyOpen.size() - kMarkerClose.size()));
        std::string_view title = def.name;
        std::string_view body = inner;
        // Only the first bar divides: "<<notify: Disk | 90% | rising>>" gives the title "Disk" and
        // the body "90% | rising". Without a bar the whole text is the body.
        if (auto bar = inner.find('|'); bar != std::string_view::npos) {
            title = core::text::trim(inner.substr(0, bar));
            body = core::text::trim(inner.substr(bar + 1));
        }
        if (title.empty())
            title = def.name;
        MonitorNotification notification{bounded_notification_text(title, 80),
                                         bounded_notification_text(body, 240)};
        // The first complete marker line decides; with a blank body the search ends without trying
        // later lines.
        if (notification.body.empty())
            return std::nullopt;
        return notification;
    }
    return std::nullopt;
}

std::string without_notify_markers(std::string text) {
    for (;;) {
        std::size_t open = text.find(kNotifyOpen);
        if (open == std::string::npos)
            return text;
        // Markers are removed anywhere in a line: "a<<notify:x>>b" becomes "ab". One that is never
        // closed takes the rest of the text with it.
        std::size_t close = text.find(kMarkerClose, open);
        if (close == std::string::npos) {
            text.resize(open);
            return text;
        }
        text.erase(open, close + kMarkerClose.size() - open);
    }
}

std::string without_attention_lines(std::string_view text) {
    std::string out;
    bool first = true;
    for (std::string_view line : lines(text)) {
        if (core::text::trim(line) == kAttentionMarker)
            continue;
        // Feeds go between kept lines, so a dropped line leaves no gap.
        if (!first)
            out += '\n';
        out += line;
        first = false;
    }
    return std::string(core::text::trim(out));
}

} // namespace

std::string run_status(bool turn_succeeded, const AgentOutput& output) {
    // Failure is judged first, so an attention line in a failed run's text has no effect.
    if (!turn_succeeded || !output.ok || output.error)
        return "error";
    for (std::string_view line : lines(output.text)) {
        if (core::text::trim(line) == kAttentionMarker)
            return "attention";
    }
    return "success";
}

PresentedOutput present_run_output(const AutomationDef& def, std::string_view status, std::string_view raw) {
    PresentedOutput out;
    const bool hidden = agents::contains_sensitive_detail(raw);
    std::string shown = hidden ? std::string(kHiddenDetails) : agents::bounded(raw);
    // The marker is read from the raw text, before any shortening, but not when details are
    // hidden, as the notification would show them.
    if (status == "success" && is_monitor_form(def.cron) && shown != kHiddenDetails)
        out.notification = marker_notification(def, raw);
    // Notify markers go first: a line holding both markers is then a bare attention line and is
    // dropped too.
    out.text = without_attention_lines(without_notify_markers(std::move(shown)));
    return out;
}

std::string bounded_notification_text(std::string_view text, std::size_t limit) {
    std::string joined;
    std::size_t i = 0;
    bool pending_blank = false;
    while (i < text.size()) {
        auto decoded = core::text::decode_next(text.substr(i));
        if (decoded.valid && core::text::is_white_space(decoded.value)) {
            // A blank is only noted here and written before the next visible character, so "  a \n
            // b " becomes "a b". Bytes that do not decode are kept as they are.
            pending_blank = !joined.empty();
        } else {
            if (pending_blank)
                joined += ' ';
            pending_blank = false;
            joined.append(text.substr(i, decoded.length));
        }
        i += decoded.length;
    }
    // Cut after the blanks are joined, so surplus blanks use up none of the limit.
    return std::string(core::text::take_code_points(joined, limit));
}

std::optional<MonitorNotification> notification_for_run(const AutomationDef& def, std::string_view status,
                                                        const std::optional<MonitorNotification>& marker) {
    if (!def.notify)
        return std::nullopt;
    if (status == "success") {
        // A successful monitor run without a marker stays silent.
        if (is_monitor_form(def.cron))
            return marker;
        return MonitorNotification{def.name, std::string(kCompletedBody)};
    }
    if (status == "attention")
        return MonitorNotification{def.name, std::string(kAttentionBody)};
    // Reached by any status other than the two above.
    return MonitorNotification{def.name, std::string(kFailedBody)};
}

void push_run(AutomationRun& run, std::string_view status, OptionalText output, core::time::Instant now) {
    // Formatted once, so the last run and its history record carry the same time.
    const std::string at = format_utc(now);
    run.last_run = at;
    run.last_status = std::string(status);
    run.last_output = output;
    run.running_turn_id.reset();
    run.recent_runs.push_back(AutomationRunRecord{
        .turn_id = std::nullopt, .at = at, .status = std::string(status), .output = output});
    // The newest are at the back, so the surplus is cut from the front. Without the size check the
    // end of the range would lie before the start of a short list.
    if (run.recent_runs.size() > kMaxRecentRuns)
        run.recent_runs.erase(run.recent_runs.begin(),
                              run.recent_runs.end() - static_cast<std::ptrdiff_t>(kMaxRecentRuns));
}

bool mark_interrupted_run(AutomationRun& run, core::time::Instant now) {
    if (run.last_status != "running")
        return false;
    // The turn's id, kept from the start, ties the record to the turn's own message in the conversation.
    OptionalText turn_id = std::move(run.running_turn_id);
    push_run(run, "error", std::string(kInterrupted), now);
    // push_run clears the running id and adds a record without one, so the saved id is put back
    // into the record just added at the back.
    run.recent_runs.back().turn_id = std::move(turn_id);
    return true;
}

} // namespace automations
