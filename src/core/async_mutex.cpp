/*
 * Implements the two asynchronous locks and the handle that gives them back. A handle stores only
 * its owner; releasing it calls the owner's unlock, which picks the next waiters under m_state and
 * completes them with fresh handles once m_state is free. Ownership is recorded before a waiter
 * runs, so a newcomer cannot slip in between.
 */
#include "core/async_mutex.h"

#include <thread>
#include <utility>
#include <vector>

namespace core {

// The source is left without an owner, so its destructor gives nothing back.
AsyncLock::AsyncLock(AsyncLock&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}

AsyncLock& AsyncLock::operator=(AsyncLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is given back before the new one is taken over; the self check
        // keeps a self-move from releasing it.
        release();
        m_owner = std::exchange(other.m_owner, nullptr);
    }
    return *this;
}

AsyncLock::~AsyncLock() {
    release();
}

void AsyncLock::release() {
    // Clearing m_owner first makes a second release, including the destructor's, do nothing.
    if (auto* owner = std::exchange(m_owner, nullptr))
        owner->unlock();
}

Task<AsyncLock> AsyncMutex::lock() {
    return detail::suspend_in(m_state, m_waiters, [this]() -> std::optional<AsyncLock> {
        // Returning nullopt leaves the caller queued in m_waiters; a value completes the wait at
        // once.
        if (m_locked)
            return std::nullopt;
        m_locked = true;
        return AsyncLock(this);
    });
}

std::optional<AsyncLock> AsyncMutex::try_lock() {
    std::lock_guard guard(m_state);
    // This test also covers waiters: m_locked is cleared only when the queue is found empty.
    if (m_locked)
        return std::nullopt;
    m_locked = true;
    return AsyncLock(this);
}

std::optional<AsyncLock> AsyncMutex::try_lock_for(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Trying before looking at the clock gives one attempt even for a zero wait. With 12 ms,
        // attempts fall at about 0, 5, 10 and 15 ms, so the call can overrun by one sleep.
        if (auto held = try_lock())
            return held;
        if (std::chrono::steady_clock::now() >= until)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool AsyncMutex::is_locked() const {
    std::lock_guard guard(m_state);
    return m_locked;
}

std::size_t AsyncMutex::waiter_count() const {
    std::lock_guard guard(m_state);
    return m_waiters.size();
}

void AsyncMutex::unlock() {
    std::unique_lock guard(m_state);
    auto next = m_waiters.pop();
    if (!next) {
        m_locked = false;
        return;
    }
    // Ownership passes to the next waiter; m_locked stays set.
    guard.unlock();
    // Runs without m_state, because the resumed holder may release at once and come back into
    // unlock().
    next({}, AsyncLock(this));
}

Task<AsyncLock> AsyncSharedMutex::lock() {
    return detail::suspend_in(m_state, m_exclusive_waiters, [this]() -> std::optional<AsyncLock> {
        // Waiting readers block a new exclusive request too, so it queues instead of overtaking
        // them.
        if (!exclusive_free() || !m_shared_waiters.empty())
            return std::nullopt;
        m_exclusive = true;
        return AsyncLock(&m_exclusive_side);
    });
}

std::optional<AsyncLock> AsyncSharedMutex::try_lock() {
    std::lock_guard guard(m_state);
    if (!exclusive_free() || !m_shared_waiters.empty())
        return std::nullopt;
    m_exclusive = true;
    return AsyncLock(&m_exclusive_side);
}

Task<AsyncLock> AsyncSharedMutex::lock_shared() {
    return detail::suspend_in(m_state, m_shared_waiters, [this]() -> std::optional<AsyncLock> {
        // One queued exclusive waiter is enough to send new readers to the queue, even while other
        // readers hold the lock.
        if (!shared_free())
            return std::nullopt;
        ++m_shared;
        return AsyncLock(&m_shared_side);
    });
}

std::optional<AsyncLock> AsyncSharedMutex::try_lock_shared() {
    std::lock_guard guard(m_state);
    if (!shared_free())
        return std::nullopt;
    ++m_shared;
    return AsyncLock(&m_shared_side);
}

bool AsyncSharedMutex::is_locked() const {
    std::lock_guard guard(m_state);
    return m_exclusive;
}

std::size_t AsyncSharedMutex::shared_count() const {
    std::lock_guard guard(m_state);
    return m_shared;
}

std::size_t AsyncSharedMutex::waiter_count() const {
    std::lock_guard guard(m_state);
    return m_exclusive_waiters.size() + m_shared_waiters.size();
}

// Both sides end here. It grants either all shared waiters or one exclusive waiter, never a mix,
// which is why a single flag can choose the side for every completion.
void AsyncSharedMutex::release(bool exclusive) {
    using Complete = detail::Waiter<AsyncLock>::Complete;
    std::vector<Complete> granted;
    bool shared_granted = false;
    {
        std::lock_guard guard(m_state);
        if (exclusive)
            m_exclusive = false;
        else
            --m_shared;
        // After an exclusive holder, the shared waiters go first; a shared waiter may also be left behind by
        // an exclusive waiter that was cancelled.
        if (!m_shared_waiters.empty() && (exclusive || m_exclusive_waiters.empty())) {
            while (auto next = m_shared_waiters.pop())
                granted.push_back(std::move(next));
            // The new holders are counted before they run, so one that releases immediately
            // decrements a count that includes it.
            m_shared += granted.size();
            shared_granted = true;
        } else if (m_shared == 0) {
            // Only the last shared holder gets here: when m_shared goes from 2 to 1, nobody is
            // granted.
            if (auto next = m_exclusive_waiters.pop()) {
                m_exclusive = true;
                granted.push_back(std::move(next));
            }
        }
    }
    for (auto& complete : granted)
        complete({}, AsyncLock(shared_granted ? &m_shared_side : &m_exclusive_side));
}

} // namespace core
