#pragma once

#include "app/runtime_probe.h"
#include "core/runtime.h"

namespace app {

// The real sources: companion lookup beside the executable, the agents' sign-in checks and the Brisal
// identity check, whose configuration read runs on `runtime`'s blocking pool.
ProbeSources default_probe_sources(core::Runtime& runtime);

} // namespace app
