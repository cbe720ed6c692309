#pragma once

#include <mutex>
#include <optional>

#include "core/runtime.h"
#include "core/waiters.h"

namespace core {

class AsyncMutex;

// Holds an AsyncMutex until destroyed or released. Move-only.
class [[nodiscard]] AsyncLock {
  public:
    AsyncLock() = default;
    AsyncLock(AsyncLock&& other) noexcept;
    AsyncLock& operator=(AsyncLock&& other) noexcept;
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;
    ~AsyncLock();

    void release();
    bool owns_lock() const { return m_mutex != nullptr; }

  private:
    friend class AsyncMutex;
    explicit AsyncLock(AsyncMutex* mutex) : m_mutex(mutex) {}
    AsyncMutex* m_mutex = nullptr;
};

// A FIFO asynchronous mutex, not re-entrant. Unlocking hands the mutex straight to the longest waiter (no
// barging). `lock()` honours per-operation cancellation (e.g. raced against a timer with with_timeout): a
// cancelled waiter leaves the queue and the caller sees operation_aborted. The mutex must outlive its locks
// and waiters.
class AsyncMutex {
  public:
    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    Task<AsyncLock> lock();
    // The lock when it is free and nobody waits; nullopt otherwise.
    std::optional<AsyncLock> try_lock();

    bool is_locked() const;
    std::size_t waiter_count() const;

  private:
    friend class AsyncLock;
    void unlock();

    mutable std::mutex m_state;
    bool m_locked = false;
    detail::WaiterQueue<AsyncLock> m_waiters;
};

} // namespace core
