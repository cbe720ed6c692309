#pragma once

#include <string_view>

#include "core/json.h"

namespace platform {

// Events to the page by name ("agent-event", "menu:view", ...). Callable from any thread; events reach the
// page in the order they were emitted, through the same main-thread queue as command replies, so the events a
// command emits before it returns reach the page before its reply. Delivery failures are dropped.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const core::json::OrderedJson& payload) = 0;
    // An event whose payload ends in the string member "text", which the page appends to that of the event
    // before with the same other members: the transport may join such events while they wait.
    virtual void emit_appendable(std::string_view event, const core::json::OrderedJson& payload) {
        emit(event, payload);
    }
};

} // namespace platform
