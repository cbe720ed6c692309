#include "core/async_mutex.h"

#include <utility>

namespace core {

AsyncLock::AsyncLock(AsyncLock&& other) noexcept : m_mutex(std::exchange(other.m_mutex, nullptr)) {}

AsyncLock& AsyncLock::operator=(AsyncLock&& other) noexcept {
    if (this != &other) {
        release();
        m_mutex = std::exchange(other.m_mutex, nullptr);
    }
    return *this;
}

AsyncLock::~AsyncLock() {
    release();
}

void AsyncLock::release() {
    if (auto* mutex = std::exchange(m_mutex, nullptr))
        mutex->unlock();
}

Task<AsyncLock> AsyncMutex::lock() {
    return detail::suspend_in(m_state, m_waiters, [this]() -> std::optional<AsyncLock> {
        if (m_locked)
            return std::nullopt;
        m_locked = true;
        return AsyncLock(this);
    });
}

std::optional<AsyncLock> AsyncMutex::try_lock() {
    std::lock_guard guard(m_state);
    if (m_locked)
        return std::nullopt;
    m_locked = true;
    return AsyncLock(this);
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
    next({}, AsyncLock(this));
}

} // namespace core
