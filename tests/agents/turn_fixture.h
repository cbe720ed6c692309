#pragma once

// A chat-turn world in a temporary HOME: the stand-in agents as companions, a recording event sink and task
// counter, the real runner with shortened limits, and the accepted legal notice.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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

// How long a wait may last before it counts as failed: `bound` times BRISAL_TEST_WAIT_SCALE (default 1). A
// wait ends as soon as its condition holds, so the bounds sit far above what a case needs; the scale gives a
// slower machine more, or forces failed waits.
inline std::chrono::milliseconds wait_bound(std::chrono::milliseconds bound) {
    static const double scale = [] {
        const char* text = std::getenv("BRISAL_TEST_WAIT_SCALE");
        const double value = text ? std::strtod(text, nullptr) : 1.0;
        return value > 0 ? value : 1.0;
    }();
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(bound.count()) * scale));
}
inline constexpr std::chrono::milliseconds kEventWait = 60s;

// Polls `condition` until it holds; false after wait_bound(bound).
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds bound = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + wait_bound(bound);
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

inline std::string seconds_text(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(duration.count()) / 1000);
    return text;
}

// The tasks a test started that have not ended yet.
class InFlight {
  public:
    // Counts one task from its start to the end of its frame.
    class Entry {
      public:
        explicit Entry(InFlight& tasks) : m_tasks(&tasks) {
            std::lock_guard lock(tasks.m_mutex);
            ++tasks.m_count;
        }
        Entry(Entry&& other) noexcept : m_tasks(std::exchange(other.m_tasks, nullptr)) {}
        Entry& operator=(Entry&&) = delete;
        ~Entry() {
            if (!m_tasks)
                return;
            std::lock_guard lock(m_tasks->m_mutex);
            --m_tasks->m_count;
            m_tasks->m_changed.notify_all();
        }

      private:
        InFlight* m_tasks;
    };

    int count() const {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    bool wait_idle(std::chrono::milliseconds bound) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, bound, [this] { return m_count == 0; });
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

template <typename T> core::Task<T> counted(core::Task<T> task, [[maybe_unused]] InFlight::Entry entry) {
    co_return co_await std::move(task);
}
inline core::Task<void> counted(core::Task<void> task, [[maybe_unused]] InFlight::Entry entry) {
    co_await std::move(task);
}

// A started task's result. get() waits at most wait_bound(kEventWait): a task that has not ended by then
// fails the test (an exception the test framework reports) instead of holding it for ever.
template <typename T> class Pending {
  public:
    explicit Pending(std::future<T> future) : m_future(std::move(future)) {}
    T get() {
        const auto limit = wait_bound(kEventWait);
        if (m_future.wait_for(limit) != std::future_status::ready)
            throw std::runtime_error("the task did not end within " + seconds_text(limit) + " s");
        return m_future.get();
    }
    template <typename Rep, typename Period>
    std::future_status wait_for(const std::chrono::duration<Rep, Period>& duration) const {
        return m_future.wait_for(duration);
    }

  private:
    std::future<T> m_future;
};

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
    // Waits until an event text contains `needle`; a failure after wait_bound(bound) lists the events seen.
    ::testing::AssertionResult wait_for(std::string_view needle,
                                        std::chrono::milliseconds bound = kEventWait) {
        std::unique_lock lock(m_mutex);
        const auto limit = wait_bound(bound);
        const bool seen = m_changed.wait_for(lock, limit, [&] {
            for (const auto& event : m_events) {
                if (event.find(needle) != std::string::npos)
                    return true;
            }
            return false;
        });
        if (seen)
            return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure()
                       << "no event with " << needle << " within " << seconds_text(limit) << " s; "
                       << m_events.size() << " seen";
        // The last ones, where a stalled turn shows how far it got.
        const std::size_t shown = std::min<std::size_t>(m_events.size(), 20);
        for (std::size_t i = m_events.size() - shown; i < m_events.size(); ++i)
            failure << "\n  " << m_events[i].substr(0, 300);
        return failure;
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
    return wait_until([pid] { return !process_alive(pid); });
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
        end_turns();
        // Ends the stand-in application server, if one runs.
        auto discarded = start(m_codex->discard_connection("test over"));
        if (discarded.wait_for(settle_bound()) != std::future_status::ready)
            ADD_FAILURE() << "the application server was not ended";
        // From here on nothing delivers into the fixture. Tasks that never ended are dropped when the runtime
        // goes, before the members they refer to.
        m_runtime.stop();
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

    // Each task on a strand of its own, as the application runs its tasks; counted until it ends.
    template <typename T> T run(core::Task<T> task) { return start(std::move(task)).get(); }
    template <typename T> Pending<T> start(core::Task<T> task) {
        return Pending<T>(boost::asio::co_spawn(m_runtime.executor(),
                                                counted(std::move(task), InFlight::Entry(m_in_flight)),
                                                boost::asio::use_future));
    }

    // Never shortened by the scale, so that a forced failed wait still ends its turns.
    static std::chrono::milliseconds settle_bound() { return std::max(kEventWait, wait_bound(kEventWait)); }

    // A test that failed may leave turns running: each one it started is stopped (forcibly), and the tasks
    // get a bound to end, before the fixture frees what they deliver into.
    void end_turns() {
        if (m_in_flight.count() == 0)
            return;
        // Again each second: a stop that reaches a turn still starting only asks it to stop once listed.
        const auto limit = settle_bound();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            for (const auto& turn : m_turn_ids) {
                (void)start(m_chats->stop(turn, true));
                for (const auto& chats : m_own_chats)
                    (void)start(chats->stop(turn, true));
            }
            if (m_in_flight.wait_idle(1s))
                return;
        } while (std::chrono::steady_clock::now() < deadline);
        ADD_FAILURE() << m_in_flight.count() << " tasks of the test still ran " << seconds_text(limit)
                      << " s after their turns were stopped";
    }

    // A runner with services of the test's own, kept (and its turns ended) as the fixture's.
    agents::ChatExecution& own_chats(agents::ChatServices services) {
        return *m_own_chats.emplace_back(std::make_shared<agents::ChatExecution>(std::move(services)));
    }

    agents::StartAgentTurnInput input(std::string turn, std::string prompt, std::string backend = "claude") {
        m_turn_ids.insert(turn);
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
    InFlight m_in_flight;
    std::set<std::string> m_turn_ids; // every turn input() made
    std::shared_ptr<app::ProcessState> m_processes = std::make_shared<app::ProcessState>();
    EventRecorder m_recorder;
    std::atomic<int> m_started{0};
    std::atomic<int> m_finished{0};
    std::mutex m_signals_mutex;
    std::vector<int> m_signals;
    std::shared_ptr<agents::ChatExecution> m_chats;
    std::shared_ptr<agents::CodexClient> m_codex;
    std::vector<std::shared_ptr<agents::ChatExecution>> m_own_chats;
    std::mutex m_stderr_mutex;
    std::vector<std::string> m_stderr; // the application server's reported error lines
    int m_conversations = 0;
    // Last, so that it goes first: tasks it still holds are dropped while what they refer to is alive.
    core::Runtime m_runtime{core::Runtime::Options{.task_threads = 4, .blocking_threads = 4}};
};

} // namespace agents_test
