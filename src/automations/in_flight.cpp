/*
 * Keeps the registry of runs from claim to release. A claim adds an entry and hands out a guard
 * that shares the entry's output and flags; events find their run by turn id and are written into
 * that output. Stopping sets one flag and waits on the other, which the guard's destructor sets
 * once the entry is gone. The registry mutex covers the map alone; captured text has its own
 * mutex, taken after the registry's is let go.
 */
#include "automations/in_flight.h"

#include <vector>

#include "core/text.h"

namespace automations {

RunGuard::~RunGuard() {
    // The entry goes before the flag is set, so whoever the flag wakes finds the id already free
    // to claim.
    m_registry->release(m_id, m_output.get());
    m_finished->set();
}

void InFlight::release(const std::string& id, const SharedOutput* output) {
    std::lock_guard lock(m_mutex);
    auto entry = m_runs.find(id);
    // The output's address tells runs apart, so an entry of another run under the same id stays.
    if (entry != m_runs.end() && entry->second.output.get() == output)
        m_runs.erase(entry);
}

core::Result<std::shared_ptr<RunGuard>> InFlight::claim(const std::string& id) {
    std::lock_guard lock(m_mutex);
    // Checked before the id: with both places taken, claiming an id that is itself running reports
    // the full registry.
    if (m_runs.size() >= kMaxRunsInFlight)
        return core::fail(std::string(kTwoRunning));
    if (m_runs.contains(id))
        return core::fail(std::string(kAlreadyRunning));
    ActiveRun run{.turn_id = {},
                  .output = std::make_shared<SharedOutput>(),
                  .stop = std::make_shared<core::SetOnceFlag>(),
                  .finished = std::make_shared<core::SetOnceFlag>()};
    auto guard = std::make_shared<RunGuard>(shared_from_this(), id, run.output, run.stop, run.finished);
    m_runs.emplace(id, std::move(run));
    return guard;
}

void InFlight::set_turn_id(const std::string& id, std::string turn_id) {
    std::lock_guard lock(m_mutex);
    if (auto entry = m_runs.find(id); entry != m_runs.end())
        entry->second.turn_id = std::move(turn_id);
}

bool InFlight::contains(std::string_view id) const {
    std::lock_guard lock(m_mutex);
    return m_runs.find(id) != m_runs.end();
}

bool InFlight::has_active_runs() const {
    std::lock_guard lock(m_mutex);
    return !m_runs.empty();
}

void InFlight::capture_event(std::string_view turn_id, std::string_view kind,
                             const std::optional<std::string>& text,
                             const std::optional<std::string>& session_id) {
    std::shared_ptr<SharedOutput> output;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [_, run] : m_runs) {
            // A claimed run has an empty turn id until it is bound, so an event with an empty id
            // must not match it.
            if (!run.turn_id.empty() && run.turn_id == turn_id) {
                output = run.output;
                break;
            }
        }
    }
    if (!output)
        return;
    std::lock_guard lock(output->mutex);
    AgentOutput& value = output->value;
    if (kind == "text") {
        const std::size_t held = value.text.size();
        // With 127,990 held, 10 are left; at or past the limit the answer is zero, as the unsigned
        // subtraction would wrap.
        const std::size_t allowance = held >= kCaptureAllowance ? 0 : kCaptureAllowance - held;
        if (text && allowance > 0)
            value.text.append(core::text::take_code_points(*text, allowance));
    } else if (kind == "error") {
        value.error = text;
    } else if (kind == "session") {
        value.session_id = session_id;
    }
}

core::Task<core::Result<void>> InFlight::stop(std::string id) {
    std::shared_ptr<core::SetOnceFlag> finished;
    {
        std::lock_guard lock(m_mutex);
        auto entry = m_runs.find(id);
        if (entry == m_runs.end())
            co_return core::Result<void>{};
        entry->second.stop->set();
        // Copied so that the wait happens without the lock, which the guard's release needs to
        // remove the entry.
        finished = entry->second.finished;
    }
    if (!co_await finished->wait_for(m_stop_wait))
        co_return core::fail(std::string(kNotStopped));
    co_return core::Result<void>{};
}

core::Task<core::Result<void>> InFlight::stop_all() {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(m_mutex);
        // The ids are copied because stop locks the same mutex and entries leave the map during
        // the waits.
        for (const auto& [id, _] : m_runs)
            ids.push_back(id);
    }
    for (auto& id : ids)
        CO_TRY_VOID(co_await stop(std::move(id)));
    co_return core::Result<void>{};
}

} // namespace automations
