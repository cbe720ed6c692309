#pragma once

// Scheduled runs against a scripted chat turn: the real store, registry and session gate; a turn that emits
// events through the real capture and ends when told to, on a stop, or never; recorded events, notifications
// and stop requests.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "agents/active_chats.h"
#include "automation_fixture.h"
#include "automations/automations.h"
#include "core/channels.h"

namespace automations_test {

using namespace std::chrono_literals;

struct TurnScript {
    std::vector<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>> events;
    // How the turn ends: after `duration` by itself, or only on a stop that `ends_on` allows.
    std::optional<std::chrono::milliseconds> duration = 0ms;
    enum class EndsOn { Never, GracefulStop, ForcedStop } ends_on = EndsOn::GracefulStop;
    core::Result<void> result = {};
    bool forced_stop_fails = false;
    std::function<void()> during; // runs while the turn is in progress
};

class RunWorld : public StoreWorld {
  public:
    RunWorld() { automations = std::make_shared<automations::Automations>(services()); }

    automations::AutomationServices services() {
        return {
            .runtime = runtime,
            .store = std::make_shared<automations::AutomationStore>(options()),
            .in_flight = automations::InFlight::create(5s),
            .gate = gate,
            .run_turn = [this](agents::StartAgentTurnInput input) { return run_turn(std::move(input)); },
            .stop_turn = [this](std::string turn_id,
                                bool force) { return stop_turn(std::move(turn_id), force); },
            .emit =
                [this](std::string_view name, const core::json::OrderedJson& payload) {
                    record(std::string(name) + " " + core::json::dump(payload));
                },
            .notify =
                [this](std::string_view title, std::string_view body) {
                    record("notify " + std::string(title) + " | " + std::string(body));
                },
            .client_id = [this]() -> core::Result<std::string> {
                if (!client)
                    return core::fail("read Brisal config: No such file or directory (os error 2)");
                return *client;
            },
            .limits = {.turn = 10s, .graceful_stop = 300ms, .forced_stop = 300ms},
        };
    }

    core::Task<core::Result<void>> run_turn(agents::StartAgentTurnInput input) {
        {
            std::lock_guard lock(mutex);
            inputs.push_back(input);
        }
        for (const auto& [kind, text, session] : script.events)
            automations->capture_event(input.turn_id, kind, text, session);
        if (script.during)
            script.during();
        if (script.duration)
            co_await turn_end.wait_for(*script.duration);
        else
            co_await turn_end.wait();
        co_return script.result;
    }

    core::Task<core::Result<void>> stop_turn(std::string turn_id, bool force) {
        record(std::string("stop ") + (force ? "forced " : "graceful ") + turn_id);
        if (force && script.forced_stop_fails)
            co_return core::fail("signal failed");
        if ((!force && script.ends_on == TurnScript::EndsOn::GracefulStop) ||
            (force && script.ends_on != TurnScript::EndsOn::Never))
            turn_end.set();
        co_return core::Result<void>{};
    }

    void record(std::string line) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(line));
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex);
        return log;
    }

    agents::StartAgentTurnInput input(std::string turn_id = "turn-1") {
        return {.turn_id = std::move(turn_id),
                .conversation_id = std::string(kId),
                .automation_id = std::string(kId),
                .backend = "claude",
                .prompt = "page prompt"};
    }

    core::Result<void> run(agents::StartAgentTurnInput in) {
        auto guard = chats.claim(in.conversation_id);
        if (!guard)
            return core::fail(guard.error());
        return app_test::run_task(runtime, automations->run_in_chat(in, *guard));
    }

    // A due automation: created long ago, enabled and bound to the current account.
    void store_due(AutomationDef def = definition()) { ASSERT_TRUE(store.save_definitions({def})); }

    agents::SessionGate gate;
    agents::ActiveChats chats;
    std::optional<std::string> client = "client-1";
    TurnScript script;
    core::SetOnceFlag turn_end;
    std::shared_ptr<automations::Automations> automations;
    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<agents::StartAgentTurnInput> inputs;
    std::vector<std::shared_ptr<automations::RunGuard>> held; // slots taken by the test itself
    std::future<core::Result<void>> stopper;
    // Last: stopped first, so no task outlives what it uses.
    core::Runtime runtime{core::Runtime::Options{.task_threads = 2, .blocking_threads = 2}};
};

} // namespace automations_test
