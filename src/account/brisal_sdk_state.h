#pragma once

#include <memory>

#include "core/async_mutex.h"

namespace account {

// The running SDK bridge process; defined by the bridge module.
class SdkBridge;

// Shared state of the SDK-bridge commands: the bridge slot, empty until first use.
struct BrisalSdkState {
    core::AsyncMutex lock; // guards `bridge`
    std::shared_ptr<SdkBridge> bridge;
};

} // namespace account
