#pragma once

// The one routine that signals an agent's process group.

#include <functional>

#include "core/process.h"
#include "core/result.h"

namespace agents {

// Sends `signal` to the process group that `child` leads, through the child's own handle: a child that has
// been reaped, or a group that no longer exists, counts as success. Other failures:
// "signal agent process group: {error}".
core::Result<void> signal_process_group(const core::ChildHandle& child, int signal);

// The signalling routine as a dependency, so that tests can observe it.
using GroupSignaller = std::function<core::Result<void>(const core::ChildHandle& child, int signal)>;

} // namespace agents
