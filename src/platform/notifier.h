#pragma once

#include <functional>
#include <string_view>

#include "core/result.h"

namespace platform {

// Desktop notifications. Callable from any thread; never waits for the desktop.
class Notifier {
  public:
    // The outcome of one notification: shown, or the text of why not.
    using Done = std::function<void(core::Result<void>)>;

    virtual ~Notifier() = default;
    virtual bool permission_granted() const = 0;
    // Asks for one notification and returns at once. `done`, when given, is called exactly once with the
    // outcome, on the main thread.
    virtual void notify(std::string_view title, std::string_view body, Done done) = 0;
    // As above, the outcome ignored.
    void notify(std::string_view title, std::string_view body) { notify(title, body, Done{}); }
};

} // namespace platform
