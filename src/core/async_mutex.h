#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "core/runtime.h"
#include "core/waiters.h"

namespace core {

class AsyncMutex;
class AsyncSharedMutex;

namespace detail {
// What an AsyncLock gives back when it is released.
class LockOwner {
  public:
    virtual void unlock() = 0;

  protected:
    ~LockOwner() = default;
};
} // namespace detail

// Holds an AsyncMutex, or an AsyncSharedMutex exclusively or shared, until destroyed or released. Move-only.
class [[nodiscard]] AsyncLock {
  public:
    AsyncLock() = default;
    AsyncLock(AsyncLock&& other) noexcept;
    AsyncLock& operator=(AsyncLock&& other) noexcept;
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;
    ~AsyncLock();

    void release();
    bool owns_lock() const { return m_owner != nullptr; }

  private:
    friend class AsyncMutex;
    friend class AsyncSharedMutex;
    explicit AsyncLock(detail::LockOwner* owner) : m_owner(owner) {}
    detail::LockOwner* m_owner = nullptr;
};

// A FIFO asynchronous mutex, not re-entrant. Unlocking hands the mutex straight to the longest waiter (no
// barging). `lock()` honours per-operation cancellation (e.g. raced against a timer with with_timeout): a
// cancelled waiter leaves the queue and the caller sees operation_aborted. The mutex must outlive its locks
// and waiters.
class AsyncMutex : private detail::LockOwner {
  public:
    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    Task<AsyncLock> lock();
    // The lock when it is free and nobody waits; nullopt otherwise.
    std::optional<AsyncLock> try_lock();
    // try_lock, tried again every 5 ms until it succeeds or `wait` has passed. It sleeps: for a thread that
    // runs no coroutine of the runtime (the main thread as the application ends).
    std::optional<AsyncLock> try_lock_for(std::chrono::milliseconds wait);

    bool is_locked() const;
    std::size_t waiter_count() const;

  private:
    void unlock() override;

    mutable std::mutex m_state;
    bool m_locked = false;
    detail::WaiterQueue<AsyncLock> m_waiters;
};

// An asynchronous lock held either exclusively by one holder or shared by any number. A waiting exclusive
// holder keeps new shared holders out, so shared holders cannot starve it; when an exclusive holder releases,
// the shared waiters enter before the next exclusive one. Exclusive waiters are served in arrival order.
// Waiting honours per-operation cancellation as AsyncMutex's does. The mutex must outlive its locks and
// waiters.
class AsyncSharedMutex {
  public:
    AsyncSharedMutex() = default;
    AsyncSharedMutex(const AsyncSharedMutex&) = delete;
    AsyncSharedMutex& operator=(const AsyncSharedMutex&) = delete;

    Task<AsyncLock> lock();
    // The exclusive lock when nobody holds or awaits the mutex; nullopt otherwise.
    std::optional<AsyncLock> try_lock();
    Task<AsyncLock> lock_shared();
    // A shared lock unless an exclusive holder holds or awaits the mutex; nullopt then.
    std::optional<AsyncLock> try_lock_shared();

    bool is_locked() const;           // exclusively
    std::size_t shared_count() const; // shared holders
    std::size_t waiter_count() const; // both kinds

  private:
    class Side final : public detail::LockOwner {
      public:
        Side(AsyncSharedMutex& mutex, bool exclusive) : m_mutex(mutex), m_exclusive(exclusive) {}
        void unlock() override { m_mutex.release(m_exclusive); }

      private:
        AsyncSharedMutex& m_mutex;
        bool m_exclusive;
    };

    bool exclusive_free() const { return !m_exclusive && m_shared == 0 && m_exclusive_waiters.empty(); }
    bool shared_free() const { return !m_exclusive && m_exclusive_waiters.empty(); }
    void release(bool exclusive);

    mutable std::mutex m_state;
    bool m_exclusive = false;
    std::size_t m_shared = 0;
    detail::WaiterQueue<AsyncLock> m_exclusive_waiters;
    detail::WaiterQueue<AsyncLock> m_shared_waiters;
    Side m_exclusive_side{*this, true};
    Side m_shared_side{*this, false};
};

} // namespace core
