#pragma once

// The Brisal account's client id as a scheduled run needs it.

#include <functional>
#include <string>

#include "core/result.h"

namespace automations {

// Blocking: the client id, or the first failure's text.
using ClientIdReader = std::function<core::Result<std::string>()>;

} // namespace automations
