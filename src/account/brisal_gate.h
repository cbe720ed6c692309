#pragma once

// The runtime operations lock: one Brisal operation (runtime tool, SDK bridge, sign-in, signing-key write) at
// a time. First come, first served; not re-entrant.

#include "core/async_mutex.h"
#include "core/runtime.h"

namespace account::brisal_gate {

// The process-wide lock, created on first use.
core::AsyncMutex& operations();

// Waits, without a time limit, until the lock is free and holds it until the guard is released.
core::Task<core::AsyncLock> lock();

} // namespace account::brisal_gate
