#pragma once

// Quitting: the page is first asked to write what it holds and has not saved; the process ends once the page
// has answered or, should it not answer, once the time allowed is up, whichever comes first, and only once.

#include <chrono>
#include <functional>
#include <optional>

namespace platform {

class PageQuit {
  public:
    static constexpr std::chrono::milliseconds kPageWait{2000};

    struct Steps {
        // Asks the page to write what it holds; `answered` runs once it has, or once it cannot be asked.
        std::function<void(std::function<void()> answered)> ask_page;
        // Runs `expired` once `wait` has passed.
        std::function<void(std::chrono::milliseconds wait, std::function<void()> expired)> after;
        // Ends the process with `status`.
        std::function<void(int status)> end;
    };

    explicit PageQuit(Steps steps, std::chrono::milliseconds wait = kPageWait)
        : m_steps(std::move(steps)), m_wait(wait) {}

    // All on one thread (the main thread). The first request starts the quit with its status; a later one
    // changes nothing, the first ends the process in time.
    void request(int status);

  private:
    void finish();

    Steps m_steps;
    std::chrono::milliseconds m_wait;
    std::optional<int> m_status;
    bool m_ended = false;
};

} // namespace platform
