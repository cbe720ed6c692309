#pragma once

// When the page's web process ends, the page is loaded again; a page that keeps ending its process is not
// reloaded in a tight loop.

#include <chrono>
#include <cstddef>
#include <deque>

namespace platform {

class PageReloads {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kMaxReloads = 3;
    static constexpr std::chrono::seconds kWindow{60};

    explicit PageReloads(std::size_t max_reloads = kMaxReloads, Clock::duration window = kWindow)
        : m_max_reloads(max_reloads), m_window(window) {}

    // Whether the page may be loaded again at `now`: fewer than the maximum reloads in the window before it.
    // A granted reload counts from `now`; a refused one counts nothing.
    bool allow(Clock::time_point now);

  private:
    std::size_t m_max_reloads;
    Clock::duration m_window;
    std::deque<Clock::time_point> m_recent; // the reloads granted within the window, oldest first
};

} // namespace platform
