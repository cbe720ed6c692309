#pragma once

#include <string_view>

#include "core/result.h"

namespace platform {

// Desktop notifications. Callable from any thread.
class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual bool permission_granted() const = 0;
    virtual core::Result<void> notify(std::string_view title, std::string_view body) = 0;
};

} // namespace platform
