#pragma once

// Commands called through the real registry and dispatcher, over a fake desktop and without account services.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string_view>

#include "app/commands.h"
#include "platform/fake_desktop.h"

namespace app_test {

class CommandDispatch {
  public:
    explicit CommandDispatch(core::Runtime& runtime) : m_runtime(runtime) {}

    // Starts dispatching; register the commands under test in `registry` first.
    void start() { m_dispatcher = std::make_unique<app::Dispatcher>(m_context, registry); }

    // Dispatches one command and waits for its answer.
    app::CommandResult call(std::string_view name, core::json::Json args = core::json::Json::object()) {
        return send(name, std::move(args)).get();
    }

    // Dispatches one command; `answer` runs on the thread that answers it, as the bridge's reply does.
    std::future<app::CommandResult> send(std::string_view name, core::json::Json args,
                                         std::function<void(const app::CommandResult&)> answer = {}) {
        auto promise = std::make_shared<std::promise<app::CommandResult>>();
        auto future = promise->get_future();
        EXPECT_TRUE(m_dispatcher->dispatch(name, std::move(args), [promise, answer](app::CommandResult r) {
            if (answer)
                answer(r);
            promise->set_value(std::move(r));
        }));
        return future;
    }

    // Dispatches one command with `respond` as its responder, as the bridge does.
    bool dispatch(std::string_view name, core::json::Json args, app::Responder respond) {
        return m_dispatcher->dispatch(name, std::move(args), std::move(respond));
    }

    app::CommandRegistry registry;

  private:
    core::Runtime& m_runtime;
    platform::testing::FakeApplication m_desktop;
    app::AppContext m_context{.runtime = m_runtime,
                              .desktop = m_desktop,
                              .processes = std::make_shared<app::ProcessState>(),
                              .signin = nullptr,
                              .desktop_state = nullptr,
                              .sdk = nullptr};
    std::unique_ptr<app::Dispatcher> m_dispatcher;
};

} // namespace app_test
