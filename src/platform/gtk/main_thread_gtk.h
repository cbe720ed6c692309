#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/main_thread.h"

namespace platform::gtk {

// One FIFO queue drained by a single idle source on the default main context.
class GtkMainThread final : public MainThread {
  public:
    GtkMainThread() : m_owner(std::this_thread::get_id()) {}
    void post(std::function<void()> work) override;
    bool is_current() const override { return std::this_thread::get_id() == m_owner; }

  private:
    static int drain(void* self);

    std::thread::id m_owner;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
    bool m_scheduled = false;
};

} // namespace platform::gtk
