#pragma once

// A chat-turn world in a temporary HOME: the stand-in agents as companions, a recording event sink and task
// counter, the real runner with shortened limits, and the accepted legal notice.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "agents/chat_execution.h"
#include "agents/codex_appserver.h"
#include "agents/turn_commands.h"
#include "app/app_state.h"
#include "app/persistence.h"
#include "core/json.h"
#include "core/process.h"
#include "core/runtime.h"

namespace agents_test {

// Like the application, the tests write to agents' pipes that may close at any moment: a write must fail with
// EPIPE instead of ending the test process.
inline const bool kSigpipeIgnored = (core::ignore_sigpipe(), true);

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every event in emission order, as compact JSON text, with a way to wait for one.
class EventRecorder {
  public:
    void record(std::string_view name, const core::json::OrderedJson& payload) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::string(name) + " " + core::json::dump(payload));
        m_changed.notify_all();
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // The payloads of one turn's "agent-event"s.
    std::vector<std::string> turn(std::string_view turn_id) const {
        std::vector<std::string> out;
        std::string prefix = "agent-event {\"turnId\":\"" + std::string(turn_id) + "\"";
        for (const auto& event : events()) {
            if (event.starts_with(prefix))
                out.push_back(event.substr(std::string("agent-event ").size()));
        }
        return out;
    }
    // Waits until an event text contains `needle`; false after a generous bound.
    bool wait_for(std::string_view needle, std::chrono::milliseconds bound = 20s) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] {
            for (const auto& event : m_events) {
                if (event.find(needle) != std::string::npos)
                    return true;
            }
            return false;
        });
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

// The "agent-event" payload text the runner emits.
inline std::string event(std::string_view turn, std::string_view kind, std::optional<std::string> text = {},
                         std::optional<std::string> session = {}, std::optional<std::string> part = {}) {
    return core::json::dump(agents::to_json(agents::AgentEvent{.turn_id = std::string(turn),
                                                               .kind = std::string(kind),
                                                               .text = std::move(text),
                                                               .session_id = std::move(session),
                                                               .part_id = std::move(part)}));
}

inline std::optional<pid_t> read_pid_file(const fs::path& path) {
    std::ifstream in(path);
    long pid = 0;
    if (!(in >> pid) || pid <= 1)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

// Alive: neither a zombie nor dead (the state a process shows for a moment while it is reaped).
inline bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return false;
    const char state = text[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

// Waits (with a generous bound) until `pid` is gone; once seen gone, it is.
inline bool wait_gone(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
        if (!process_alive(pid))
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Events written for turn "T", renamed to `turn`.
inline std::vector<std::string> with_turn(const std::vector<std::string>& events, const std::string& turn) {
    std::vector<std::string> out;
    for (auto text : events) {
        auto at = text.find("\"turnId\":\"T\"");
        text.replace(at, 12, "\"turnId\":\"" + turn + "\"");
        out.push_back(text);
    }
    return out;
}

class TurnWorld : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "brisal-turn-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        fs::create_directories(home() / ".fake");
        fs::create_directories(app_home() / "bin");
        m_chats = std::make_shared<agents::ChatExecution>(services());
        m_codex = std::make_shared<agents::CodexClient>(codex_services());
        m_chats->set_codex(m_codex);
        accept_legal_notice();
    }

    void TearDown() override {
        // Ends the stand-in application server, if one runs.
        (void)run(m_codex->discard_connection("test over"));
        m_codex.reset();
        m_chats.reset();
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    fs::path home() const { return m_root / "home"; }
    fs::path app_home() const { return home() / ".brisal-desktop"; }
    fs::path fake_dir() const { return home() / ".fake"; }

    // The stand-in's shell in a session of its own and its child (the session-tree scenarios) are gone; one
    // still running is killed so that it outlives no test. The pid files are removed for the next turn.
    void expect_session_tree_ended() {
        for (const char* name : {"session.pid", "session-child.pid"}) {
            auto pid = read_pid_file(fake_dir() / name);
            ASSERT_TRUE(pid) << name;
            const bool alive = process_alive(*pid);
            EXPECT_FALSE(alive) << name;
            if (alive)
                ::kill(*pid, SIGKILL);
            fs::remove(fake_dir() / name);
        }
    }

    agents::AgentLaunch launch() const {
        fs::path fakes = BRISAL_FAKES_DIR;
        return agents::AgentLaunch{
            .paths = agents::HarnessPaths{
                .app_home = [home = app_home()]() -> core::Result<fs::path> { return home; },
                .bundled_sidecar = [fakes](std::string_view name) -> std::optional<fs::path> {
                    fs::path candidate = fakes / std::string(name);
                    if (fs::is_regular_file(candidate))
                        return candidate;
                    return std::nullopt;
                },
            },
            .install_cli_link = [bin = app_home() / "bin"]() -> core::Result<fs::path> { return bin; },
            .environment = {"HOME=" + home().string(), "PATH=/usr/bin:/bin",
                            "ANTHROPIC_API_KEY=sk-ant-secret"},
        };
    }

    agents::ChatServices services() {
        return agents::ChatServices{
            .runtime = m_runtime,
            .launch = launch(),
            .processes = m_processes,
            .emit = [this](std::string_view name,
                           const core::json::OrderedJson& payload) { m_recorder.record(name, payload); },
            .tasks = {.started = [this] { ++m_started; }, .finished = [this] { ++m_finished; }},
            .signal =
                [this](const core::ChildHandle& child, int number) {
                    {
                        std::lock_guard lock(m_signals_mutex);
                        m_signals.push_back(number);
                    }
                    return agents::signal_process_group(child, number);
                },
            .limits = {.reader_grace = 300ms},
            .stop_timings = {.after_terminate = 500ms, .after_kill = 1500ms, .poll = 10ms},
        };
    }

    agents::CodexServices codex_services() {
        return agents::CodexServices{
            .runtime = m_runtime,
            .launch = launch(),
            .version = "0.1.24",
            .limits = {.initialize = 3s,
                       .request = 3s,
                       .stop_all = 3s,
                       .stop_poll = 10ms,
                       .stop = 2s,
                       .connection = {.exit_grace = 300ms}},
            .stderr_sink =
                [this](std::string_view line) {
                    std::lock_guard lock(m_stderr_mutex);
                    m_stderr.emplace_back(line);
                },
        };
    }

    void accept_legal_notice() {
        const auto& notice = persistence::notice();
        core::json::Json acknowledgements = core::json::Json::object();
        for (const auto& item : notice["acknowledgements"])
            acknowledgements[item["id"].get<std::string>()] = true;
        core::json::Json consent = {{"version", notice["version"]},
                                    {"acceptedAt", "2026-09-15T10:00:00.000Z"},
                                    {"acknowledgements", acknowledgements}};
        ASSERT_TRUE(persistence::save_state(app_home(), "legal-consent", consent));
    }

    // Each task on a strand of its own, as the application runs its tasks.
    template <typename T> T run(core::Task<T> task) { return start(std::move(task)).get(); }
    template <typename T> std::future<T> start(core::Task<T> task) {
        return boost::asio::co_spawn(m_runtime.executor(), std::move(task), boost::asio::use_future);
    }

    agents::StartAgentTurnInput input(std::string turn, std::string prompt, std::string backend = "claude") {
        return agents::StartAgentTurnInput{.turn_id = std::move(turn),
                                           .conversation_id = next_conversation(),
                                           .backend = std::move(backend),
                                           .prompt = std::move(prompt)};
    }

    std::string next_conversation() {
        char text[40];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", ++m_conversations);
        return text;
    }

    std::vector<int> signals() {
        std::lock_guard lock(m_signals_mutex);
        return m_signals;
    }

    bool table_empty() {
        return run([](app::ProcessState& processes) -> core::Task<bool> {
            auto held = co_await processes.lock.lock();
            co_return processes.turns.empty();
        }(*m_processes));
    }

    fs::path m_root;
    core::Runtime m_runtime{core::Runtime::Options{.task_threads = 4, .blocking_threads = 4}};
    std::shared_ptr<app::ProcessState> m_processes = std::make_shared<app::ProcessState>();
    EventRecorder m_recorder;
    std::atomic<int> m_started{0};
    std::atomic<int> m_finished{0};
    std::mutex m_signals_mutex;
    std::vector<int> m_signals;
    std::shared_ptr<agents::ChatExecution> m_chats;
    std::shared_ptr<agents::CodexClient> m_codex;
    std::mutex m_stderr_mutex;
    std::vector<std::string> m_stderr; // the application server's reported error lines
    int m_conversations = 0;
};

} // namespace agents_test
