#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "core/runtime.h"

namespace core {

class AsyncMutex;

// Holds an AsyncMutex until destroyed or released.
class AsyncLock {
public:
    AsyncLock() = default;
    explicit AsyncLock(AsyncMutex* mutex) : m_mutex(mutex) {}
    AsyncLock(AsyncLock&& other) noexcept;
    AsyncLock& operator=(AsyncLock&& other) noexcept;
    ~AsyncLock();
    void release();
    bool owns_lock() const { return m_mutex != nullptr; }

private:
    AsyncMutex* m_mutex = nullptr;
};

// A FIFO asynchronous mutex. `lock()` is cancellable (per-operation cancellation, e.g. raced against a timer
// with awaitable operators); a cancelled waiter leaves no trace in the queue.
class AsyncMutex {
public:
    Task<AsyncLock> lock();
    std::optional<AsyncLock> try_lock();
    void unlock();

private:
    struct Waiter;
    std::mutex m_state;
    bool m_locked = false;
    std::deque<std::shared_ptr<Waiter>> m_waiters;
};

} // namespace core
