#pragma once

// Small synchronisation primitives for tasks on the Runtime. Every suspending call honours per-operation
// cancellation, so it can be raced against a timer (with_timeout) and leaves nothing behind when cancelled.

#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "core/runtime.h"
#include "core/waiters.h"

#include <boost/asio/experimental/parallel_group.hpp>

namespace core {

// The text of a OneShot whose sender was dropped without sending.
inline constexpr std::string_view kChannelClosed = "channel closed";

// Unbounded multi-producer, multi-consumer FIFO queue. push() never blocks and is refused (false) after
// close(); pop() yields the items in order and nullopt once the queue is closed and drained.
template <typename T> class AsyncQueue {
  public:
    AsyncQueue() = default;
    AsyncQueue(const AsyncQueue&) = delete;
    AsyncQueue& operator=(const AsyncQueue&) = delete;

    bool push(T value) {
        std::unique_lock lock(m_mutex);
        if (m_closed)
            return false;
        if (auto waiter = m_waiters.pop()) {
            lock.unlock();
            waiter({}, std::optional<T>(std::move(value)));
            return true;
        }
        m_items.push_back(std::move(value));
        return true;
    }

    // Pushes every item in order under one lock, waking at most one waiting pop; false (nothing pushed)
    // after close().
    template <typename Items> bool push_all(Items&& items) {
        std::unique_lock lock(m_mutex);
        if (m_closed)
            return false;
        auto item = items.begin();
        if (item == items.end())
            return true;
        typename detail::Waiter<std::optional<T>>::Complete waiter = m_waiters.pop();
        std::optional<T> first;
        if (waiter)
            first.emplace(std::move(*item++));
        for (; item != items.end(); ++item)
            m_items.push_back(std::move(*item));
        lock.unlock();
        if (waiter)
            waiter({}, std::move(first));
        return true;
    }

    // Refuses further pushes; waiting pops see nullopt once the items are gone.
    void close() {
        std::unique_lock lock(m_mutex);
        m_closed = true;
        auto waiters = m_waiters.pop_all(); // waiters exist only while no items are queued
        lock.unlock();
        for (auto& waiter : waiters)
            waiter({}, std::nullopt);
    }

    Task<std::optional<T>> pop() {
        return detail::suspend_in(m_mutex, m_waiters, [this]() -> std::optional<std::optional<T>> {
            if (!m_items.empty()) {
                std::optional<T> item(std::move(m_items.front()));
                m_items.pop_front();
                return item;
            }
            if (m_closed)
                return std::optional<std::optional<T>>(std::in_place); // closed: an empty item
            return std::nullopt;
        });
    }

    std::optional<T> try_pop() {
        std::lock_guard lock(m_mutex);
        if (m_items.empty())
            return std::nullopt;
        std::optional<T> item(std::move(m_items.front()));
        m_items.pop_front();
        return item;
    }

    bool is_closed() const {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }
    std::size_t size() const {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }
    std::size_t waiter_count() const {
        std::lock_guard lock(m_mutex);
        return m_waiters.size();
    }

  private:
    mutable std::mutex m_mutex;
    bool m_closed = false;
    std::deque<T> m_items;
    detail::WaiterQueue<std::optional<T>> m_waiters;
};

template <typename T> class OneShotSender;
template <typename T> class OneShotReceiver;

// One value from one sender to one receiver: make_oneshot<T>() gives the pair.
template <typename T> std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
    auto queue = std::make_shared<AsyncQueue<T>>();
    return {OneShotSender<T>(queue), OneShotReceiver<T>(queue)};
}

// Sends at most once; dropping it unsent closes the channel.
template <typename T> class OneShotSender {
  public:
    OneShotSender() = default;
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            close();
            m_queue = std::move(other.m_queue);
        }
        return *this;
    }
    ~OneShotSender() { close(); }

    // False when already sent or when the sender is empty.
    bool send(T value) {
        if (!m_queue)
            return false;
        auto queue = std::move(m_queue);
        bool sent = queue->push(std::move(value));
        queue->close();
        return sent;
    }

  private:
    friend std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot<T>();
    explicit OneShotSender(std::shared_ptr<AsyncQueue<T>> queue) : m_queue(std::move(queue)) {}
    void close() {
        if (auto queue = std::move(m_queue))
            queue->close();
    }
    std::shared_ptr<AsyncQueue<T>> m_queue;
};

template <typename T> class OneShotReceiver {
  public:
    OneShotReceiver() = default;

    // The value, or kChannelClosed when the sender was dropped without sending (also on a second call).
    Task<Result<T>> receive() {
        if (!m_queue)
            co_return fail(std::string(kChannelClosed));
        std::optional<T> value = co_await m_queue->pop();
        if (!value)
            co_return fail(std::string(kChannelClosed));
        co_return Result<T>(std::move(*value));
    }

  private:
    friend std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot<T>();
    explicit OneShotReceiver(std::shared_ptr<AsyncQueue<T>> queue) : m_queue(std::move(queue)) {}
    std::shared_ptr<AsyncQueue<T>> m_queue;
};

// Races `op` against a timer of `limit`. nullopt when the time ran out first (`op` is then cancelled and
// waited for); an exception from `op` propagates. A value that `op` produced is never thrown away: when `op`
// completed normally, its value is returned even if the timer fired at the same moment.
template <typename T>
Task<std::optional<T>> with_timeout(Task<T> op, std::chrono::steady_clock::duration limit) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, limit);
    auto [order, error, value, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, std::move(op), asio::deferred), timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_error;
    if (!error)
        co_return std::optional<T>(std::move(value));
    bool cancelled_by_timer = order[0] == 1;
    if (cancelled_by_timer)
        co_return std::nullopt;
    std::rethrow_exception(error);
}

// As above for an operation without a value: true when it finished within `limit`.
Task<bool> with_timeout(Task<void> op, std::chrono::steady_clock::duration limit);

// A flag set once; tasks wait for it, with or without a time limit.
class SetOnceFlag {
  public:
    SetOnceFlag() = default;
    SetOnceFlag(const SetOnceFlag&) = delete;
    SetOnceFlag& operator=(const SetOnceFlag&) = delete;

    // Sets the flag and wakes every waiter; later calls do nothing.
    void set();
    bool is_set() const;
    Task<void> wait();
    // True when the flag was set within `limit`.
    Task<bool> wait_for(std::chrono::steady_clock::duration limit);

  private:
    mutable std::mutex m_mutex;
    bool m_set = false;
    detail::WaiterQueue<bool> m_waiters;
};

// The outcome of a task started with spawn_joinable.
template <typename T> class JoinHandle {
  public:
    JoinHandle() = default;
    explicit JoinHandle(OneShotReceiver<AsResult<T>> receiver) : m_receiver(std::move(receiver)) {}

    // The task's result; kBackgroundTaskFailed when it was lost (an exception, or dropped unfinished).
    Task<AsResult<T>> join() {
        auto result = co_await m_receiver.receive();
        if (!result)
            co_return fail(std::string(kBackgroundTaskFailed));
        co_return std::move(*result);
    }

  private:
    OneShotReceiver<AsResult<T>> m_receiver;
};

// Starts `task` on `executor` without waiting for it; its result is collected through the handle. Dropping
// the handle leaves the task running.
template <typename T> JoinHandle<T> spawn_joinable(asio::any_io_executor executor, Task<T> task) {
    auto [sender, receiver] = make_oneshot<AsResult<T>>();
    asio::co_spawn(
        executor,
        [](Task<T> task, OneShotSender<AsResult<T>> sender) -> Task<void> {
            std::optional<AsResult<T>> out;
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await std::move(task);
                    out.emplace();
                } else {
                    out.emplace(co_await std::move(task));
                }
            } catch (...) {
                // Reported to the joiner as a lost task.
            }
            if (out)
                sender.send(std::move(*out));
        }(std::move(task), std::move(sender)),
        asio::detached);
    return JoinHandle<T>(std::move(receiver));
}

} // namespace core
