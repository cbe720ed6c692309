/*
 * Builds events and answers for the page, queues them under one mutex and renders a taken batch as
 * the text of one script call. A push folds the new event into the last waiting one or appends it,
 * and a take removes events from the front in order. Joining rests on an offset worked out when
 * the event is built, so push itself parses no JSON.
 */
#include "platform/page_event_queue.h"

#include <iterator>
#include <string>
#include <utility>

namespace platform {

namespace {

// An appendable payload ends in the string's closing quote and the object's brace.
constexpr std::string_view kAppendableEnd = "\"}";

// The bytes before the offset must match too, so that the two payloads differ only in their text.
// The size sum still counts the two closing bytes that push drops, so it is slightly above the
// joined size.
bool joins(const PageEvent& last, const PageEvent& next) {
    const std::size_t at = next.join_at;
    return at > 0 && last.join_at == at && last.name == next.name &&
           last.payload.size() + next.payload.size() - at <= PageEventQueue::kJoinLimit &&
           last.payload.compare(0, at, next.payload, 0, at) == 0;
}

} // namespace

PageEvent page_answer(std::uint64_t call, std::uint64_t document, std::string envelope, bool part) {
    return PageEvent{
        .name = {}, .payload = std::move(envelope), .call = call, .document = document, .part = part};
}

PageEvent appendable_page_event(std::string_view name, const core::json::OrderedJson& payload) {
    PageEvent event{std::string(name), core::json::dump(payload)};
    if (!payload.is_object() || payload.empty())
        return event;
    const auto& last = payload.get_ref<const core::json::OrderedJson::object_t&>().back();
    if (last.first != "text" || !last.second.is_string())
        return event;
    // The text as written, with its quotes, stands right before the closing brace.
    const std::size_t text_size = core::json::dump(last.second).size();
    // For {"text":"ab"} the payload has 13 bytes and the quoted text 4, so the offset is 9, where
    // the a stands.
    if (event.payload.ends_with(kAppendableEnd) && event.payload.size() > text_size)
        event.join_at = event.payload.size() - text_size;
    return event;
}

std::string page_event_batch(const std::vector<PageEvent>& events,
                             const std::function<bool(const PageEvent&)>& wanted) {
    std::string text;
    for (const PageEvent& event : events) {
        if (!wanted(event))
            continue;
        // The first wanted event also opens the outer array: an event a with payload 1 and answer
        // 7 with {} give [["a",1],[7,{}]].
        text += text.empty() ? "[[" : ",[";
        text += event.call != 0 ? std::to_string(event.call) : core::json::dump(core::json::Json(event.name));
        text += ',';
        text += event.payload;
        text += ']';
    }
    if (!text.empty())
        text += ']';
    return text;
}

bool PageEventQueue::push(PageEvent event) {
    std::lock_guard lock(m_mutex);
    if (!m_events.empty() && joins(m_events.back(), event)) {
        PageEvent& last = m_events.back();
        // Cutting the closing quote and brace and appending the next payload from its offset turns
        // "ab" and "cd" into "abcd", closed once.
        last.payload.resize(last.payload.size() - kAppendableEnd.size());
        last.payload.append(event.payload, event.join_at);
        return false;
    }
    m_events.push_back(std::move(event));
    // True comes only on the step from empty to one. After a take that leaves events behind,
    // further pushes return false, so the taker has to look at waiting() and schedule the next
    // take itself.
    return m_events.size() == 1;
}

std::vector<PageEvent> PageEventQueue::take(std::size_t max_bytes) {
    std::vector<PageEvent> events;
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (std::size_t bytes = 0; count < m_events.size(); ++count) {
        bytes += m_events[count].payload.size();
        // The first event passes whatever its size, or an oversized one would block the queue.
        // With a limit of 10 and payloads of 6, 3 and 4 bytes, two are taken.
        if (count > 0 && bytes > max_bytes)
            break;
        if (m_events[count].call != 0) {
            ++count;
            break;
        }
    }
    if (count == m_events.size()) {
        events.swap(m_events);
    } else {
        events.assign(std::make_move_iterator(m_events.begin()),
                      std::make_move_iterator(m_events.begin() + static_cast<std::ptrdiff_t>(count)));
        m_events.erase(m_events.begin(), m_events.begin() + static_cast<std::ptrdiff_t>(count));
    }
    return events;
}

bool PageEventQueue::waiting() {
    std::lock_guard lock(m_mutex);
    return !m_events.empty();
}

bool PageEventQueue::answer_first() {
    std::lock_guard lock(m_mutex);
    return !m_events.empty() && m_events.front().call != 0 && !m_events.front().part;
}

bool PageEventQueue::part_first() {
    std::lock_guard lock(m_mutex);
    return !m_events.empty() && m_events.front().part;
}

} // namespace platform
