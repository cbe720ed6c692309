#pragma once

#include <functional>

namespace platform {

// The UI thread's work queue: closures run on the main thread one at a time, in the order they were posted.
// `post` may be called from any thread and never waits for the main thread.
class MainThread {
  public:
    virtual ~MainThread() = default;
    virtual void post(std::function<void()> work) = 0;
    virtual bool is_current() const = 0;
};

} // namespace platform
