// The stand-in ChatGPT runtime. Short commands (--version, scripted "login status" and the like) are answered
// from $HOME/.fake; "app-server" speaks the line protocol on standard input and output.
//
// Application server. Every raw input line is appended to $HOME/.fake/log/codex-app-server-<pid>.stdin.
// Server-wide knobs come from $HOME/.fake/codex-app-server.json (every member optional):
//   "initialize":     "ok" (default) | "never" | "error" | "exit" | "close-stdout" | "invalid-utf8"
//   "start_delay_ms": sleep before reading anything
//   "stderr_lines":   lines written to standard error at start: "diagnostic line N", every tenth (N % 10 ==
//   3)
//                     holding "Authorization: Bearer secret-token", N % 10 == 7 holding an escape character
//   "grandchild":     true: a process in the server's group that sleeps (pid in
//   $HOME/.fake/codex-grandchild.pid) "threads":        answers to thread/start and thread/resume, used in
//   order, each one of
//                     {"result": value} | {"error": value} | {"barrier": name} (answer as by default once
//                     $HOME/.fake/release-<name> exists) | {"never": true}
//   "unload_after_turn": true: as the pinned server, turn/start of a thread not started or resumed since
//                     answers "thread not found: ID"; here every turn/start also unloads its thread
//   "oversize_bytes":  the length of the long line of the "oversize-*" scenarios (default 17 MiB, past the
//                     client's 16 MiB line limit)
// By default thread/start answers {"thread":{"id":"thr-N"}} and thread/resume names the thread it resumes.
// A turn's behaviour is named in its prompt by "@scenario:NAME" (see turn_scenario below).

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake.h"

namespace fake {

namespace {

using nlohmann::json;

// dump() without an indent escapes line breaks inside strings, so one message is exactly one line
// of the protocol.
void send(const json& message) {
    write_all(STDOUT_FILENO, message.dump() + "\n");
}

// Carries no "id", which is how the client tells a notification from a reply or a request.
void notify(const std::string& method, json params) {
    send(json{{"method", method}, {"params", std::move(params)}});
}

// A test lets a waiting answer go by creating this file. The file is only looked for, not removed,
// so a name once released stays released.
bool released(const std::string& name) {
    return ::access((fake_dir() + "/release-" + name).c_str(), F_OK) == 0;
}

// One thread does everything: run() alternates between deferred work and input lines, and handle()
// sends each request to its method. Work that must wait is queued with defer() instead of
// blocking, so other threads' turns and interrupts are still served meanwhile.
class AppServer {
  public:
    explicit AppServer(json knobs) : m_knobs(std::move(knobs)) {
        m_stdin_log = fake_dir() + "/log/codex-app-server-" + std::to_string(::getpid()) + ".stdin";
        // A "threads" member that is not an array is ignored, which leaves the default answers in
        // force.
        if (m_knobs.contains("threads") && m_knobs["threads"].is_array()) {
            for (const auto& answer : m_knobs["threads"])
                m_thread_answers.push_back(answer);
        }
    }

    int run() {
        if (int delay = m_knobs.value("start_delay_ms", 0); delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        // Comes before the first read, so the pid file exists by the time the client gets any
        // reply.
        if (m_knobs.value("grandchild", false))
            spawn_grandchild();
        for (int i = 1; i <= m_knobs.value("stderr_lines", 0); ++i)
            write_all(STDERR_FILENO, stderr_line(i));

        std::string buffer;
        for (;;) {
            run_deferred();
            pollfd entry{STDIN_FILENO, POLLIN, 0};
            // Waits at most 5 ms for input, so that deferred work is looked at again even when the
            // client sends nothing.
            int ready = ::poll(&entry, 1, 5);
            if (ready <= 0)
                continue;
            char chunk[65536];
            ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0; // the client went away
            buffer.append(chunk, static_cast<std::size_t>(n));
            // A read may end in the middle of a line or hold several. With "a\nb" in the buffer,
            // "a" is handled and "b" waits for the next chunk; a last line without a newline is
            // never handled.
            for (auto newline = buffer.find('\n'); newline != std::string::npos;
                 newline = buffer.find('\n')) {
                std::string line = buffer.substr(0, newline);
                buffer.erase(0, newline + 1);
                // Logged before it is handled, since handling may end the process, and since the
                // refusal count is taken from the log step.
                log_line(line);
                handle(line);
            }
        }
    }

  private:
    // Work that waits for a condition. `ready` is called again on every pass of the loop, so it
    // must be quick and must not block; `run` is called once.
    struct Deferred {
        std::function<bool()> ready;
        std::function<void()> run;
    };

    static std::string stderr_line(int i) {
        std::string line = "diagnostic line " + std::to_string(i);
        if (i % 10 == 3)
            line += " Authorization: Bearer secret-token";
        if (i % 10 == 7)
            line += " \x1b[31mred";
        return line + "\n";
    }

    void spawn_grandchild() {
        pid_t pid = ::fork();
        if (pid == 0) {
            std::string path = fake_dir() + "/codex-grandchild.pid";
            std::ofstream(path + ".tmp") << ::getpid() << "\n";
            std::rename((path + ".tmp").c_str(), path.c_str());
            for (;;)
                ::pause();
        }
        // Returns only once the child has renamed its pid file into place, so a reader finds a
        // complete number in it.
        while (::access((fake_dir() + "/codex-grandchild.pid").c_str(), F_OK) != 0)
            ::usleep(1000);
    }

    void log_line(const std::string& line) {
        std::ofstream(m_stdin_log, std::ios::app | std::ios::binary) << line << "\n";
        // Looks for the quoted word anywhere in the raw line without parsing it. The client's
        // error replies have no "method", so handle() drops them and this is the only place they
        // count.
        if (line.find("\"error\"") != std::string::npos)
            ++m_refusals;
    }

    void defer(std::function<bool()> ready, std::function<void()> run) {
        m_deferred.push_back({std::move(ready), std::move(run)});
    }

    void run_deferred() {
        for (std::size_t i = 0; i < m_deferred.size();) {
            if (m_deferred[i].ready()) {
                // The entry is taken out before it runs, because running it may call defer() and
                // so grow the vector, as each step of drip() does. The scan then starts again from
                // the front, as the positions have changed.
                auto run = std::move(m_deferred[i].run);
                m_deferred.erase(m_deferred.begin() + static_cast<long>(i));
                run();
                i = 0;
            } else {
                ++i;
            }
        }
    }

    void handle(const std::string& line) {
        // Parsing does not throw: a broken line gives a discarded value, which is not an object
        // and is dropped like a reply.
        json message = json::parse(line, nullptr, false);
        if (!message.is_object() || !message.contains("method"))
            return;
        std::string method = message["method"].is_string() ? message["method"].get<std::string>() : "";
        if (!message.contains("id"))
            return; // "initialized" and other notifications
        // Kept as JSON, so that a number or a string goes back to the client in the form it came.
        json id = message["id"];
        json params = message.value("params", json::object());
        if (method == "initialize")
            return initialize(id);
        // As the pinned server: the profile is named by "permissions"; the older member is refused.
        if ((method == "thread/start" || method == "thread/resume" || method == "turn/start") &&
            params.contains("permissionProfile")) {
            return send(json{{"id", id},
                             {"error",
                              {{"code", -32602},
                               {"message", "`permissionProfile` is no longer supported for `" + method +
                                               "`; use `permissions` with a named profile id instead"}}}});
        }
        if (method == "thread/start" || method == "thread/resume")
            return thread(id, method, params);
        // With this knob a thread serves one turn for each time it is loaded. After a resume of
        // "thr-1" the first turn/start removes it from m_loaded and goes ahead; a second one gets
        // the error until the thread is resumed again.
        if (method == "turn/start" && m_knobs.value("unload_after_turn", false)) {
            const std::string thread = params.value("threadId", "");
            if (m_loaded.erase(thread) == 0)
                return send(json{{"id", id}, {"error", {{"message", "thread not found: " + thread}}}});
        }
        if (method == "turn/start")
            return turn(id, params);
        if (method == "turn/interrupt")
            return interrupt(id, params);
        // A "method" that is not a string became "" above and ends here too, so such a request
        // still gets a reply.
        send(json{{"id", id}, {"error", {{"message", "unknown method " + method}}}});
    }

    void initialize(const json& id) {
        std::string mode = m_knobs.value("initialize", "ok");
        // Sends nothing and keeps running, so the client is left waiting on a living server.
        if (mode == "never")
            return;
        if (mode == "error")
            return send(json{{"id", id}, {"error", {{"message", "boom"}}}});
        if (mode == "exit")
            std::exit(3);
        // Only the output ends: the loop goes on reading and logging input, and later writes fail
        // without stopping the server.
        if (mode == "close-stdout") {
            ::close(STDOUT_FILENO);
            return;
        }
        if (mode == "invalid-utf8") {
            // Written directly because these bytes cannot occur in UTF-8, and dump() throws on a
            // string that holds such bytes. The request itself gets no reply.
            write_all(STDOUT_FILENO, "\xff\xfe\n");
            return;
        }
        send(json{{"id", id}, {"result", json::object()}});
    }

    void thread(const json& id, const std::string& method, const json& params) {
        json answer = json::object();
        // Each start or resume uses up one scripted answer, whatever it says; when none are left
        // the defaults apply.
        if (!m_thread_answers.empty()) {
            answer = m_thread_answers.front();
            m_thread_answers.pop_front();
        }
        // The default is built before the scripted answer is looked at, so each thread/start
        // raises the number. If the first is answered with an error, "thr-1" is spent and the next
        // default is "thr-2".
        json result;
        if (method == "thread/resume")
            result = json{{"thread", {{"id", params.value("threadId", "")}}}};
        else
            result = json{{"thread", {{"id", "thr-" + std::to_string(++m_threads)}}}};
        // "never" wins over "error", and "error" over "result". The presence of the key decides,
        // not its value.
        if (answer.contains("never"))
            return;
        if (answer.contains("error"))
            return send(json{{"id", id}, {"error", answer["error"]}});
        if (answer.contains("result"))
            result = answer["result"];
        // The thread counts as loaded under the id in the reply, which a scripted result may have
        // changed. With a barrier it is loaded at once, before the reply goes out.
        if (result.contains("thread") && result["thread"].contains("id") &&
            result["thread"]["id"].is_string())
            m_loaded.insert(result["thread"]["id"].get<std::string>());
        if (answer.contains("barrier")) {
            std::string name = answer["barrier"];
            // Both functions hold copies, because this call has returned long before the file
            // appears.
            defer([name] { return released(name); },
                  [id, result] {
                      send(json{{"id", id}, {"result", result}});
                  });
            return;
        }
        send(json{{"id", id}, {"result", result}});
    }

    void interrupt(const json& id, const json& params) {
        std::string thread = params.value("threadId", "");
        // A copy of the mode from before this request. Empty means no scenario has set one, and
        // the request then marks the thread as interrupted, which the next step of drip() sees.
        // The "error" and "silent" modes leave the turn running.
        std::string mode = m_interrupt_modes[thread];
        if (mode.empty())
            m_interrupt_modes[thread] = "interrupted";
        if (mode == "silent")
            return;
        if (mode == "error")
            return send(json{{"id", id}, {"error", {{"message", "cannot interrupt"}}}});
        // The reply goes first and the end of the turn second, this time with the turn's id, which
        // completed() leaves out.
        send(json{{"id", id}, {"result", json::object()}});
        notify("turn/completed", {{"threadId", thread},
                                  {"turn", {{"id", params.value("turnId", "")}, {"status", "interrupted"}}}});
    }

    static json delta(const std::string& thread, const std::string& item, const std::string& text) {
        return json{{"threadId", thread}, {"itemId", item}, {"delta", text}};
    }

    static void completed(const std::string& thread, const std::string& status = "completed") {
        notify("turn/completed", {{"threadId", thread}, {"turn", {{"status", status}}}});
    }

    static void command_item(const std::string& thread, const std::string& id, const json& command) {
        json item{{"type", "commandExecution"}, {"id", id}};
        // A null command leaves the member out altogether instead of sending null.
        if (!command.is_null())
            item["command"] = command;
        notify("item/started", {{"threadId", thread}, {"item", item}});
        notify("item/completed", {{"threadId", thread}, {"item", item}});
    }

    void turn(const json& id, const json& params) {
        std::string thread = params.value("threadId", "");
        std::string prompt;
        // Only the first input item is read, so a scenario named in a later one has no effect.
        if (params.contains("input") && params["input"].is_array() && !params["input"].empty())
            prompt = params["input"][0].value("text", "");
        std::string scenario = scenario_in(prompt);
        std::string turn_id = "turn-" + std::to_string(++m_turns);
        json named{{"turn", {{"id", turn_id}}}};

        // Exits before any reply, so the client's turn/start is still open when the server goes.
        if (scenario == "exit-mid-turn")
            std::exit(1);
        if (scenario == "late-turn-id") {
            // The reply names no turn; the client learns the id only from turn/started, once the
            // test has created release-late.
            send(json{{"id", id}, {"result", json::object()}});
            defer([] { return released("late"); },
                  [thread, turn_id] {
                      notify("turn/started", {{"threadId", thread}, {"turn", {{"id", turn_id}}}});
                  });
            return;
        }
        // Sent before any notification of the turn, so from here on the client can know the turn's
        // id.
        send(json{{"id", id}, {"result", named}});
        if (scenario.empty()) {
            notify("turn/started", {{"threadId", thread}, {"turn", {{"id", turn_id}}}});
            command_item(thread, "c1", "/bin/bash -c 'brisal --json whoami'");
            notify("item/agentMessage/delta", delta(thread, "m1", "Hi"));
            notify("item/completed", {{"threadId", thread},
                                      {"item", {{"type", "agentMessage"}, {"id", "m1"}, {"text", "Hi"}}}});
            completed(thread);
        } else if (scenario == "full") {
            notify("turn/started", {{"threadId", thread}, {"turn", {{"id", turn_id}}}});
            // The five items give the command in different shapes: a string, an array that wraps a
            // shell, a plain array, an object, and none at all.
            command_item(thread, "c1", "/bin/bash -c 'brisal --json whoami'");
            command_item(thread, "c2", json::array({"bash", "-lc", "ls"}));
            command_item(thread, "c3", json::array({"ls", "-la"}));
            command_item(thread, "c4", json{{"x", 1}});
            command_item(thread, "c5", nullptr);
            notify("item/reasoning/summaryTextDelta", delta(thread, "r1", "plan"));
            notify("item/completed",
                   {{"threadId", thread}, {"item", {{"type", "reasoning"}, {"id", "r1"}, {"text", "plan"}}}});
            // The two deltas add up to the "Hello" of the completed item, so a client that shows
            // both would print it twice. Item "m2" has no deltas, and its text arrives only on
            // completion.
            notify("item/agentMessage/delta", delta(thread, "m1", "Hel"));
            notify("item/agentMessage/delta", delta(thread, "m1", "lo"));
            notify("item/completed", {{"threadId", thread},
                                      {"item", {{"type", "agentMessage"}, {"id", "m1"}, {"text", "Hello"}}}});
            notify("item/completed", {{"threadId", thread},
                                      {"item", {{"type", "agent_message"}, {"id", "m2"}, {"text", "Once"}}}});
            completed(thread);
        } else if (scenario == "echo") {
            // The prompt comes back as the answer once both turns of a test are running.
            notify("item/agentMessage/delta", delta(thread, "m1", prompt));
            defer([] { return released("echo"); }, [thread] { completed(thread); });
        } else if (scenario == "positions") {
            // The thread's id sits in a different place each time: in the params, under "thread",
            // "turn" or "item", and for p5 beside "method" with no params. The last two deltas
            // name a thread that this server did not start by default, and no thread.
            notify("item/agentMessage/delta", delta(thread, "a", "p1"));
            notify("item/agentMessage/delta", {{"thread", {{"id", thread}}}, {"delta", "p2"}});
            notify("item/agentMessage/delta", {{"turn", {{"threadId", thread}}}, {"delta", "p3"}});
            notify("item/agentMessage/delta", {{"item", {{"threadId", thread}}}, {"delta", "p4"}});
            send(json{{"method", "item/agentMessage/delta"}, {"threadId", thread}, {"delta", "p5"}});
            notify("item/agentMessage/delta", {{"threadId", "thr-nobody"}, {"delta", "lost"}});
            notify("item/agentMessage/delta", {{"delta", "everyone"}});
            completed(thread);
        } else if (scenario == "hang" || scenario == "interrupt-error" || scenario == "interrupt-silent") {
            // The mode is stored now and used when turn/interrupt arrives. None of these three
            // turns ends by itself; only "hang" can be ended by an interrupt.
            if (scenario != "hang")
                m_interrupt_modes[thread] = scenario == "interrupt-error" ? "error" : "silent";
            notify("turn/started", {{"threadId", thread}, {"turn", {{"id", turn_id}}}});
            notify("item/agentMessage/delta", delta(thread, "m1", "working"));
        } else if (scenario.starts_with("drip-")) {
            // "drip-SECONDS": a "." every quarter of a second that long, then "late" and the end; an
            // interrupt ends the dripping.
            notify("turn/started", {{"threadId", thread}, {"turn", {{"id", turn_id}}}});
            // An earlier turn on this thread may have left "interrupted" behind, which would end
            // the dripping at its first step.
            m_interrupt_modes.erase(thread);
            // "drip-2" gives 2 * 4 = 8 steps with a "." each, then a ninth with "late", so the
            // turn ends after about 2.25 seconds.
            drip(thread, static_cast<int>(std::stod(scenario.substr(5)) * 4));
        } else if (scenario == "retry") {
            // Retry notices, then the answer: the turn runs on through the notices.
            notify("turn/started", {{"threadId", thread}, {"turn", {{"id", turn_id}}}});
            for (std::string step : {"1/2", "2/2"}) {
                notify("error", {{"threadId", thread},
                                 {"turnId", turn_id},
                                 {"willRetry", true},
                                 {"error", {{"message", "Reconnecting... " + step}}}});
            }
            notify("item/agentMessage/delta", delta(thread, "m1", "recovered"));
            completed(thread);
        } else if (scenario == "failed-retries") {
            // Retries that fail: the final error, then the failed turn.
            notify(
                "error",
                {{"threadId", thread}, {"willRetry", true}, {"error", {{"message", "Reconnecting... 1/1"}}}});
            // The same message comes twice, here and in the failed turn below.
            notify("error",
                   {{"threadId", thread}, {"willRetry", false}, {"error", {{"message", "high demand"}}}});
            notify("turn/completed",
                   {{"threadId", thread},
                    {"turn", {{"status", "failed"}, {"error", {{"message", "high demand"}}}}}});
        } else if (scenario == "failed-auth") {
            // No error notification comes first, so the reason is found only inside the turn.
            notify("turn/completed", {{"threadId", thread},
                                      {"turn",
                                       {{"status", "failed"},
                                        {"error", {{"message", "access token could not be refreshed"}}}}}});
        } else if (scenario == "failed-bare") {
            // The turn fails without an "error" member, so there is no reason to show.
            completed(thread, "failed");
        } else if (scenario == "error-notification") {
            // Has no "willRetry" and no turn/completed after it: the notification is the only sign
            // that the turn is over.
            notify("error", {{"threadId", thread}, {"error", {{"message", "Fatal process out of memory"}}}});
        } else if (scenario == "error-plain") {
            // Here the message lies directly in the params, not inside an "error" object.
            notify("error", {{"threadId", thread}, {"message", "plain failure"}});
        } else if (scenario == "error-broadcast") {
            // Empty params name no thread, so the error cannot be tied to one turn.
            notify("error", json::object());
        } else if (scenario == "server-request") {
            // Three requests from the server, with a string, a null and a number as id. The turn
            // completes once three input lines holding "error" have been logged.
            send(json{{"id", "apr-1"},
                      {"method", "item/commandExecution/requestApproval"},
                      {"params", {{"threadId", thread}}}});
            send(json{{"id", nullptr}, {"method", "x"}});
            send(json{{"id", 7}, {"method", "y"}});
            defer([this] { return m_refusals >= 3; }, [thread] { completed(thread); });
        } else if (scenario == "freeze") {
            // The server stops answering anything once the turn runs: alive, silent.
            notify("turn/started", {{"threadId", thread}, {"turn", {{"id", turn_id}}}});
            notify("item/agentMessage/delta", delta(thread, "m1", "working"));
            ::raise(SIGSTOP);
        } else if (scenario == "oversize-delta" || scenario == "oversize-end") {
            // A line past the client's line limit: a text delta between others, or the turn's end carrying a
            // command's whole output.
            const std::string huge(m_knobs.value("oversize_bytes", std::size_t{17} * 1024 * 1024), 'x');
            // The default length is 17 * 1024 * 1024 = 17,825,792 characters. Short deltas stand
            // on both sides of the long one, so text lost around it shows up in the answer.
            notify("item/agentMessage/delta", delta(thread, "m1", "A"));
            if (scenario == "oversize-end") {
                // The long line is itself the end of the turn, and no shorter turn/completed
                // follows it.
                notify("turn/completed",
                       {{"threadId", thread},
                        {"turn",
                         {{"status", "completed"},
                          {"items",
                           json::array({{{"type", "commandExecution"}, {"aggregatedOutput", huge}}})}}}});
                return;
            }
            notify("item/agentMessage/delta", delta(thread, "m1", huge));
            notify("item/agentMessage/delta", delta(thread, "m1", "B"));
            notify("item/agentMessage/delta", delta(thread, "m1", "C"));
            completed(thread);
        } else if (scenario == "close-stdout") {
            ::close(STDOUT_FILENO);
        } else if (scenario == "invalid-utf8") {
            write_all(STDOUT_FILENO, "\xff\xfe\n");
        } else if (scenario == "stderr-flood") {
            // Of these 150 lines, 15 hold the Authorization text (3, 13, up to 143) and 15 the
            // escape character (7, 17, up to 147).
            for (int i = 1; i <= 150; ++i)
                write_all(STDERR_FILENO, stderr_line(i));
            completed(thread);
        } else if (scenario == "replay") {
            // Recorded notifications for thread "thr-1", as fast as the pipe takes them.
            write_all(STDOUT_FILENO, read_scenario("codex-replay.jsonl"));
        } else {
            // A mistyped scenario name is reported to the client as a turn error, and the server
            // keeps running.
            notify("error", {{"threadId", thread}, {"message", "unknown scenario " + scenario}});
        }
    }

    // Each call queues a single step 250 ms ahead, and that step queues the next. The loop reads
    // input between steps, so an interrupt can arrive while the text is dripping.
    void drip(const std::string& thread, int left) {
        const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        defer([at] { return std::chrono::steady_clock::now() >= at; },
              [this, thread, left] {
                  // Ends without a turn/completed, because interrupt() has already sent it.
                  if (m_interrupt_modes[thread] == "interrupted")
                      return;
                  if (left > 0) {
                      notify("item/agentMessage/delta", delta(thread, "m1", "."));
                      return drip(thread, left - 1);
                  }
                  notify("item/agentMessage/delta", delta(thread, "m1", "late"));
                  completed(thread);
              });
    }

    json m_knobs;
    std::string m_stdin_log;
    std::deque<json> m_thread_answers;
    // Ids of started or resumed threads. They are consulted only when "unload_after_turn" is set.
    std::set<std::string> m_loaded;
    std::vector<Deferred> m_deferred;
    // By thread id: "error" or "silent" as a scenario set it, "interrupted" after an interrupt,
    // and empty or absent otherwise.
    std::map<std::string, std::string> m_interrupt_modes;
    int m_threads = 0;
    int m_turns = 0;
    // Counts over the server's whole life and is not reset between turns.
    int m_refusals = 0;
};

int run_app_server(const Args& args) {
    log_invocation("codex", args);
    json knobs = json::object();
    // A missing or empty file means default behaviour. Text that does not parse, or is not an
    // object, ends the run with status 70 before any input is read.
    if (std::string text = read_scenario("codex-app-server.json"); !text.empty()) {
        knobs = json::parse(text, nullptr, false);
        if (!knobs.is_object()) {
            std::fprintf(stderr, "brisal-fake: codex-app-server.json is not a JSON object\n");
            return 70;
        }
    }
    return AppServer(std::move(knobs)).run();
}

} // namespace

int run_codex(const Args& args) {
    if (auto status = answer_version("codex", args))
        return *status;
    // Comes before the account commands and the server, so an entry in codex.json for "login
    // status", or even "app-server", replaces the built-in behaviour.
    if (auto status = answer_scripted("codex", args))
        return *status;
    if (auto status = answer_account("codex", args))
        return *status;
    if (args.size() == 1 && args[0] == "app-server")
        return run_app_server(args);
    // Any other command line succeeds without output, and the log is its only trace.
    log_invocation("codex", args);
    return 0;
}

} // namespace fake
