#pragma once

// The suspension mechanism shared by AsyncMutex and the channels: a FIFO of suspended operations, each
// completed at most once with a value, or with operation_aborted when its cancellation slot fires.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio.hpp>

namespace core {

namespace asio = boost::asio;

namespace detail {

template <typename T> class Waiter {
  public:
    using Complete = std::move_only_function<void(boost::system::error_code, T)>;
    enum class State { Starting, Queued, Cancelled, Done };

    explicit Waiter(Complete complete) : m_complete(std::move(complete)) {}

    // Under the owner's mutex: takes the completion, which is then called outside the mutex.
    Complete take() {
        m_state = State::Done;
        return std::move(m_complete);
    }
    State state() const { return m_state; }
    void set_state(State state) { m_state = state; }

  private:
    Complete m_complete;
    State m_state = State::Starting;
};

// Guarded by the owner's mutex.
template <typename T> class WaiterQueue {
  public:
    using Ptr = std::shared_ptr<Waiter<T>>;

    bool empty() const { return m_waiters.empty(); }
    std::size_t size() const { return m_waiters.size(); }
    void push(Ptr waiter) {
        waiter->set_state(Waiter<T>::State::Queued);
        m_waiters.push_back(std::move(waiter));
    }
    // The first waiter's completion, removed from the queue; empty when there is none.
    typename Waiter<T>::Complete pop() {
        if (m_waiters.empty())
            return {};
        Ptr first = std::move(m_waiters.front());
        m_waiters.pop_front();
        return first->take();
    }
    // All completions, removed from the queue.
    std::deque<typename Waiter<T>::Complete> pop_all() {
        std::deque<typename Waiter<T>::Complete> all;
        while (!m_waiters.empty())
            all.push_back(pop());
        return all;
    }
    bool remove(const Ptr& waiter) {
        for (auto it = m_waiters.begin(); it != m_waiters.end(); ++it) {
            if (*it == waiter) {
                m_waiters.erase(it);
                return true;
            }
        }
        return false;
    }

  private:
    std::deque<Ptr> m_waiters;
};

// Suspends the calling coroutine until a value of type T is handed to its waiter. Under `mutex`,
// `try_now()` (returning std::optional<T>) is asked first; a value completes the operation at once, otherwise
// a waiter joins `queue`. Per-operation cancellation removes the waiter and throws operation_aborted in the
// caller; a waiter that already received a value keeps it. Completions run on the caller's executor, never
// inline in the code that hands the value over.
template <typename T, typename TryNow>
asio::awaitable<T> suspend_in(std::mutex& mutex, WaiterQueue<T>& queue, TryNow try_now) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code, T)>(
        [&mutex, &queue, try_now = std::move(try_now)](auto handler) mutable {
            auto slot = asio::get_associated_cancellation_slot(handler);
            asio::any_io_executor tracked = asio::prefer(asio::get_associated_executor(handler),
                                                         asio::execution::outstanding_work.tracked);
            typename Waiter<T>::Complete complete = [handler = std::move(handler),
                                                     tracked = std::move(tracked)](
                                                        boost::system::error_code ec, T value) mutable {
                auto executor = std::move(tracked);
                asio::post(executor, [handler = std::move(handler), ec, value = std::move(value)]() mutable {
                    std::move(handler)(ec, std::move(value));
                });
            };
            auto waiter = std::make_shared<Waiter<T>>(std::move(complete));
            if (slot.is_connected()) {
                slot.assign(
                    [&mutex, &queue, weak = std::weak_ptr<Waiter<T>>(waiter)](asio::cancellation_type type) {
                        if (type == asio::cancellation_type::none)
                            return;
                        auto waiter = weak.lock();
                        if (!waiter)
                            return;
                        std::unique_lock lock(mutex);
                        if (waiter->state() == Waiter<T>::State::Starting) {
                            waiter->set_state(Waiter<T>::State::Cancelled);
                            return;
                        }
                        if (!queue.remove(waiter))
                            return;
                        auto complete = waiter->take();
                        lock.unlock();
                        complete(asio::error::operation_aborted, T{});
                    });
            }
            std::unique_lock lock(mutex);
            if (waiter->state() == Waiter<T>::State::Cancelled) {
                auto complete = waiter->take();
                lock.unlock();
                complete(asio::error::operation_aborted, T{});
                return;
            }
            if (std::optional<T> now = try_now()) {
                auto complete = waiter->take();
                lock.unlock();
                complete({}, std::move(*now));
                return;
            }
            queue.push(std::move(waiter));
        },
        asio::use_awaitable);
}

} // namespace detail
} // namespace core
