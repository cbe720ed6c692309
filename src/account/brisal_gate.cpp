/*
 * A single function-local mutex serves the whole process, and lock hands out its guard.
 */
#include "account/brisal_gate.h"

namespace account::brisal_gate {

core::AsyncMutex& operations() {
    static core::AsyncMutex mutex;
    return mutex;
}

core::Task<core::AsyncLock> lock() {
    co_return co_await operations().lock();
}

} // namespace account::brisal_gate
