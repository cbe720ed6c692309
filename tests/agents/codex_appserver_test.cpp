/*
 * Runs whole ChatGPT turns through m_chats against a scripted app server and checks the events,
 * the lines sent and the processes left. A prompt's "@scenario:NAME" picks how the server treats
 * that turn, a knob file sets the server's general behaviour, and release files let a held step go
 * on. Tests that interfere with a running turn first wait for a recorded event or a logged line,
 * then stop the turn or let it continue. While a server lives, later turns of the test reuse it,
 * so its logged input and request numbers keep growing.
 */
#include "agents/codex_appserver.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "turn_fixture.h"

namespace agents_test {
namespace {

// The failure text of the "failed-auth" row below. That row also expects auth.json to be deleted
// and the server to be gone.
const std::string kChatGptSignInAgain =
    "ChatGPT needs you to sign in again. Open Settings and select Sign in.";

// The helpers open the log files afresh on each call and keep nothing in memory, so a test can
// poll them while the server is still writing.
class CodexWorld : public TurnWorld {
  protected:
    // The third argument selects the agent. Without it, input() makes a turn for the other agent,
    // as the account change test does.
    agents::StartAgentTurnInput chatgpt(std::string turn, std::string prompt) {
        return input(std::move(turn), std::move(prompt), "codex");
    }

    // Replaces the whole knob file, so a knob that is not repeated in the next call is gone. The
    // temporary stream closes at the end of the statement, which puts the text on disk before the
    // next turn starts.
    void server_knobs(std::string_view json) { std::ofstream(fake_dir() / "codex-app-server.json") << json; }
    // The file's existence is the signal, its content is empty. A scenario held at this name goes
    // on once the file appears, and nothing here takes it away again.
    void release(std::string_view name) {
        std::ofstream(fake_dir() / ("release-" + std::string(name))) << "";
    }

    // The application servers started so far, in order.
    std::vector<pid_t> servers() {
        // A log that does not exist yet gives an empty list, since getline fails at once. Callers
        // may therefore poll before the first server has started.
        std::vector<pid_t> pids;
        std::ifstream log(fake_dir() / "log" / "codex.jsonl");
        for (std::string line; std::getline(log, line);) {
            auto record = core::json::Json::parse(line);
            // The log can hold other runs of the program too. An argument list of exactly
            // "app-server" is what marks a server.
            if (record["argv"] == core::json::Json::array({"app-server"}))
                pids.push_back(record["pid"].get<pid_t>());
        }
        return pids;
    }
    // The index counts servers, not log lines: 0 is the first record that servers() would list.
    // With too few servers the result is a null value.
    core::json::Json server_record(std::size_t index) {
        std::ifstream log(fake_dir() / "log" / "codex.jsonl");
        std::size_t seen = 0;
        for (std::string line; std::getline(log, line);) {
            auto record = core::json::Json::parse(line);
            // The order of the two conditions matters: seen grows only for records that already
            // passed the argument check, so other lines in the log do not shift the index.
            if (record["argv"] == core::json::Json::array({"app-server"}) && seen++ == index)
                return record;
        }
        return {};
    }
    // What a server read on its standard input, line by line.
    std::vector<std::string> server_input(pid_t pid) {
        std::vector<std::string> lines;
        // Each server has its own input file, named by its process id, so the lines of a replaced
        // server never mix with those of the next one.
        std::ifstream log(fake_dir() / "log" / ("codex-app-server-" + std::to_string(pid) + ".stdin"));
        for (std::string line; std::getline(log, line);)
            lines.push_back(line);
        return lines;
    }
    // Counts lines, not occurrences: the comparison adds 0 or 1 for a line even when the needle
    // stands in it twice. The count covers the server's whole life, so tests with several turns
    // compare against an earlier count or add up the turns.
    std::size_t count_input(pid_t pid, std::string_view needle) {
        std::size_t count = 0;
        for (const auto& line : server_input(pid))
            count += line.find(needle) != std::string::npos;
        return count;
    }
    bool has_active_turns() { return run(m_codex->has_active_turns()); }
    // The thread a turn ran on, from its "session" event.
    std::string session_of(const std::string& turn) {
        // Needs a turn whose first event is "session". A turn refused or stopped before its thread
        // was known has no such event, and a turn with no events at all would make front()
        // undefined.
        return core::json::Json::parse(m_recorder.turn(turn).front())["sessionId"].get<std::string>();
    }
};

// Pins the complete exchange of one turn: the events in order, the bytes sent to the server, and
// the process it runs in.
TEST_F(CodexWorld, ATurnStreamsItsEventsAfterTheExactHandshake) {
    auto in = chatgpt("t-1", "Hello @scenario:full");
    in.model = "gpt-5";
    in.effort = "high";
    EXPECT_TRUE(run(m_chats->run(in)));
    // Comparing the full list also proves that nothing else was sent. Each tool call appears twice
    // with the same label and id, "session" comes first and "end" last.
    EXPECT_EQ(
        m_recorder.turn("t-1"),
        (std::vector<std::string>{
            event("t-1", "session", {}, "thr-1"), event("t-1", "tool", "brisal --json whoami", {}, "c1"),
            event("t-1", "tool", "brisal --json whoami", {}, "c1"), event("t-1", "tool", "ls", {}, "c2"),
            event("t-1", "tool", "ls", {}, "c2"), event("t-1", "tool", "ls -la", {}, "c3"),
            event("t-1", "tool", "ls -la", {}, "c3"), event("t-1", "tool", R"({"x":1})", {}, "c4"),
            event("t-1", "tool", R"({"x":1})", {}, "c4"), event("t-1", "tool", "Command", {}, "c5"),
            event("t-1", "tool", "Command", {}, "c5"), event("t-1", "thinking", "plan"),
            event("t-1", "text", "Hel"), event("t-1", "text", "lo"), event("t-1", "text", "Once"),
            event("t-1", "end")}));
    auto pids = servers();
    ASSERT_EQ(pids.size(), 1u);
    // The running server is listed for the application's end.
    auto listed = m_codex->server_processes();
    // A hard stop here, because the next line reads the first element.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].pid(), pids[0]);
    const std::string workspace = (app_home() / "workspace").string();
    auto input_lines = server_input(pids[0]);
    // Four lines make up the exchange: initialize, the initialized notification, thread/start and
    // turn/start. The notification carries no id, so the three requests are numbered 1, 2 and 3.
    ASSERT_EQ(input_lines.size(), 4u);
    // The keys inside each object stand in alphabetical order, which is what lets these lines be
    // compared as plain text.
    EXPECT_EQ(input_lines[0],
              R"({"id":1,"method":"initialize","params":{"capabilities":{"experimentalApi":true},)"
              R"("clientInfo":{"name":"brisal-desktop","title":"Brisal Desktop","version":"0.1.24"}}})");
    EXPECT_EQ(input_lines[1], R"({"method":"initialized","params":{}})");
    // The model goes into both thread/start and turn/start, while the effort appears in turn/start
    // alone. The thread id "thr-1" in the next request is the one from the session event above.
    EXPECT_EQ(input_lines[2],
              R"({"id":2,"method":"thread/start","params":{"approvalPolicy":"never","cwd":")" + workspace +
                  R"(","model":"gpt-5","permissions":"brisal-desktop","serviceTier":"flex"}})");
    EXPECT_EQ(
        input_lines[3],
        R"({"id":3,"method":"turn/start","params":{"approvalPolicy":"never","effort":"high","input":[{"text":"Hello @scenario:full","type":"text"}],"model":"gpt-5","permissions":"brisal-desktop","serviceTier":"flex","threadId":"thr-1"}})");
    // The server runs in the workspace, in its own group, with the agent environment.
    auto record = server_record(0);
    EXPECT_EQ(record["cwd"], workspace);
    // A group id equal to the process id means that the server leads its own group, so a signal to
    // that group also reaches the helpers it started and leaves the test process out.
    EXPECT_EQ(record["pgid"], record["pid"]);
    EXPECT_EQ(record["env"]["CODEX_HOME"], (app_home() / "codex-home").string());
    EXPECT_FALSE(record["env"].contains("ANTHROPIC_API_KEY"));
    EXPECT_EQ(m_started.load(), 1);
    EXPECT_EQ(m_finished.load(), 1);
    EXPECT_FALSE(has_active_turns());
}

// The delay widens the time in which the second turn finds a server that is starting but not
// ready. If each turn started its own, servers() would hold two entries.
TEST_F(CodexWorld, TwoConcurrentTurnsShareOneServerAndGetOnlyTheirOwnText) {
    server_knobs(R"({"start_delay_ms": 200})"); // both turns ask for the server while it starts
    auto a = start(m_chats->run(chatgpt("t-a", "alpha @scenario:echo")));
    auto b = start(m_chats->run(chatgpt("t-b", "beta @scenario:echo")));
    // Both texts must have arrived before the release. Until then neither turn can finish, so the
    // two surely overlap instead of running one after the other.
    ASSERT_TRUE(m_recorder.wait_for("alpha @scenario:echo"));
    ASSERT_TRUE(m_recorder.wait_for("beta @scenario:echo"));
    release("echo");
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    EXPECT_EQ(servers().size(), 1u);
    // Which turn gets the first thread id depends on timing, so the expected id is taken from the
    // turn itself. The check that the two ids differ follows below.
    EXPECT_EQ(m_recorder.turn("t-a"),
              (std::vector<std::string>{event("t-a", "session", {}, session_of("t-a")),
                                        event("t-a", "text", "alpha @scenario:echo"), event("t-a", "end")}));
    EXPECT_EQ(m_recorder.turn("t-b"),
              (std::vector<std::string>{event("t-b", "session", {}, session_of("t-b")),
                                        event("t-b", "text", "beta @scenario:echo"), event("t-b", "end")}));
    EXPECT_NE(session_of("t-a"), session_of("t-b"));
}

// Runs the rows in order on one client. The order matters, since a row reuses the server that the
// row before it left alive.
TEST_F(CodexWorld, OutcomeOfEachWayATurnEnds) {
    struct Case {
        std::string scenario;
        std::vector<std::string> streamed; // after "session"; "T" is the turn id
        std::vector<std::string> results;  // the accepted failure texts; none: success
        bool server_survives = true;
    };
    const std::string exited = "ChatGPT app server exited with exit status: 1";
    const std::string bad_output = "ChatGPT app server output failed: stream did not contain valid UTF-8";
    const std::string closed = "ChatGPT app server closed unexpectedly.";
    const std::string too_large = "ChatGPT app server sent a message too large to read.";
    const std::string oom =
        "ChatGPT could not start its local runtime. Restart Brisal Desktop and try again.";
    std::vector<Case> cases{
        {"positions",
         {event("T", "text", "p1"), event("T", "text", "p2"), event("T", "text", "p3"),
          event("T", "text", "p4"), event("T", "text", "p5"), event("T", "text", "everyone")},
         {}},
        {"server-request", {}, {}},
        {"failed-bare", {}, {"ChatGPT turn failed"}},
        {"error-notification", {}, {oom}},
        {"error-plain", {}, {"plain failure"}},
        {"error-broadcast", {}, {"ChatGPT returned an error"}},
        // Retry notices keep the turn running; the final error ends it once.
        {"retry", {event("T", "text", "recovered")}, {}},
        {"failed-retries", {}, {"high demand"}},
        // The exit watcher and the end of output race to close; either reason may win.
        {"exit-mid-turn", {}, {exited, closed}, false},
        {"close-stdout", {}, {closed}, false},
        {"invalid-utf8", {}, {bad_output}, false},
        {"failed-auth", {}, {kChatGptSignInAgain}, false},
        // A line past the reader's limit (a quarter over it) ends only its turn when it held text not seen
        // otherwise; the turn's end is read from its reduced form. The server serves on.
        {"oversize-delta", {event("T", "text", "A")}, {too_large}},
        {"oversize-end", {event("T", "text", "A")}, {}},
    };
    // A line limit far below the application's (pinned by the output reader's tests), and lines just past it.
    auto services = codex_services();
    // The limit is 256 * 1024 = 262144 bytes and the server's large lines have 327680, which is
    // 65536 more. A small limit reaches the same path without moving megabytes.
    services.limits.connection.max_line = 256 * 1024;
    // The client is exchanged before the first turn, so every server of this test reads with the
    // small limit. m_chats must get the same client, or has_active_turns() would ask one that ran
    // nothing.
    m_codex = std::make_shared<agents::CodexClient>(std::move(services));
    m_chats->set_codex(m_codex);
    server_knobs(R"({"oversize_bytes": 327680})");
    // An output stream does not create missing directories, so without this the auth.json files
    // below would silently not be written.
    fs::create_directories(app_home() / "codex-home");
    int index = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.scenario);
        // Written again for each row, because the "failed-auth" row deletes it and the check at
        // the end of a row needs a file that was there at its start.
        std::ofstream(app_home() / "codex-home" / "auth.json") << "{}";
        const std::string turn = "turn-" + std::to_string(++index);
        auto before = servers();
        // Must be taken before the turn runs. An empty list means that no server has started yet,
        // and a dead last server means that this turn has to start one.
        const bool reusable = !before.empty() && process_alive(before.back());
        auto result = run(m_chats->run(chatgpt(turn, "go @scenario:" + row.scenario)));
        auto expected = row.streamed;
        if (row.results.empty()) {
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            // Where two reasons can win a race, either is accepted. The text that did win then
            // goes into the expected events, so the returned error and the error event must still
            // agree.
            EXPECT_NE(std::find(row.results.begin(), row.results.end(), result.error()), row.results.end())
                << result.error();
            expected.push_back(event("T", "error", result.error()));
        }
        expected.push_back(event("T", "end"));
        auto events = m_recorder.turn(turn);
        ASSERT_FALSE(events.empty());
        EXPECT_NE(events.front().find("\"kind\":\"session\""), std::string::npos);
        // The session id differs from row to row, so the first event is checked for its kind only
        // and removed before the rest is compared.
        events.erase(events.begin());
        EXPECT_EQ(events, with_turn(expected, turn));
        // A server whose connection closed is gone and the next turn starts a fresh one; one that still
        // serves is reused.
        auto after = servers();
        ASSERT_FALSE(after.empty());
        // The first row goes from 0 servers to 1, and the next rows stay at 1 until
        // "exit-mid-turn" ends it. "close-stdout", "invalid-utf8", "failed-auth" and
        // "oversize-delta" each start another, and "oversize-end" reuses the fifth.
        EXPECT_EQ(after.size(), reusable ? before.size() : before.size() + 1);
        if (row.server_survives)
            EXPECT_TRUE(process_alive(after.back()));
        else
            EXPECT_TRUE(wait_gone(after.back()));
        // Only the expired sign-in is removed.
        EXPECT_EQ(fs::exists(app_home() / "codex-home" / "auth.json"), row.scenario != "failed-auth");
    }
    // Every server request was refused with its own id.
    const std::string refusal =
        R"({"error":{"code":-32601,"message":"Interactive approval is not available in Brisal Desktop"},"id":)";
    // The "server-request" row yields three refusals, with a string, a null and a number as id.
    // Comparing whole lines checks that each id comes back in its own type and not as text.
    std::size_t refusals = 0;
    for (pid_t pid : servers()) {
        for (const auto& line : server_input(pid))
            refusals += line == refusal + "\"apr-1\"}" || line == refusal + "null}" || line == refusal + "7}";
    }
    EXPECT_EQ(refusals, 3u);
    // Failed turns count as well: with 14 rows both counters stand at 14, so no way of ending
    // skips the finish or reports it twice.
    EXPECT_EQ(m_started.load(), index);
    EXPECT_EQ(m_finished.load(), index);
    EXPECT_FALSE(has_active_turns());
}

// The server gives its thread answers in the listed order, one per turn. The first holds both ids
// and "threadId" wins, the second falls back to "id", and the third holds none and fails. The
// fourth is just as empty, but the turn asked for "thr-s" and keeps that id. The fifth passes on
// the server's own error.
TEST_F(CodexWorld, TheThreadIdComesFromTheResultOrTheResumedSession) {
    server_knobs(R"({"threads":[{"result":{"threadId":"t-top","id":"t-id"}},{"result":{"id":"t-id"}},)"
                 R"({"result":{}},{"result":{}},{"error":{"message":"denied"}}]})");
    struct Case {
        std::optional<std::string> session;
        std::string outcome; // the session event's id, or the failure
    };
    std::vector<Case> cases{
        {std::nullopt, "t-top"},
        {std::nullopt, "t-id"},
        {std::nullopt, "thread/start response did not include a thread ID"},
        {"thr-s", "thr-s"},
        {"thr-d", "denied"},
    };
    int index = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.outcome);
        const std::string turn = "thread-" + std::to_string(++index);
        auto in = chatgpt(turn, "x");
        in.session_id = row.session;
        auto result = run(m_chats->run(in));
        auto events = m_recorder.turn(turn);
        // The branch follows what happened, not what the row expects. A wrong result still fails,
        // since a session event never carries a text such as "denied".
        if (result) {
            EXPECT_EQ(events.front(), event(turn, "session", {}, row.outcome));
        } else {
            EXPECT_EQ(result.error(), row.outcome);
            // Without a thread there is no session event: the turn shows its error and the end,
            // nothing more.
            EXPECT_EQ(events, with_turn({event("T", "error", row.outcome), event("T", "end")}, turn));
        }
    }
    // A refused thread leaves the server usable, so all five turns ran on the first one. The two
    // rows with a session sent thread/resume instead of thread/start.
    EXPECT_EQ(servers().size(), 1u);
    EXPECT_EQ(count_input(servers()[0], "thread/resume"), 2u);
}

// Breaks the handshake in several ways. A failed server must not stay in the client, or the next
// turn would be given a connection that cannot work.
TEST_F(CodexWorld, AFailedStartKillsTheServerGroupAndLeavesTheSlot) {
    struct Case {
        std::string knobs;
        std::vector<std::string> results; // either text may win when the server both exits and closes
    };
    std::vector<Case> cases{
        {R"({"initialize":"never","grandchild":true})", {"ChatGPT app server request timed out: initialize"}},
        {R"({"initialize":"error"})", {"boom"}},
        // A server that exits by itself leaves a helper in its group: it ends with the server.
        {R"({"initialize":"exit","grandchild":true})",
         {"ChatGPT app server exited with exit status: 3", "ChatGPT app server closed unexpectedly."}},
        {R"({"initialize":"close-stdout"})", {"ChatGPT app server closed unexpectedly."}},
        {R"({"initialize":"invalid-utf8"})",
         {"ChatGPT app server output failed: stream did not contain valid UTF-8"}},
    };
    int index = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.knobs);
        server_knobs(row.knobs);
        const std::string turn = "init-" + std::to_string(++index);
        auto result = run(m_chats->run(chatgpt(turn, "x")));
        ASSERT_FALSE(result);
        EXPECT_NE(std::find(row.results.begin(), row.results.end(), result.error()), row.results.end())
            << result.error();
        EXPECT_EQ(m_recorder.turn(turn),
                  with_turn({event("T", "error", result.error()), event("T", "end")}, turn));
        // One more server per row shows that none was reused. It also guards the call to back() on
        // the next line.
        ASSERT_EQ(servers().size(), static_cast<std::size_t>(index));
        EXPECT_TRUE(wait_gone(servers().back()));
        // Only the rows with the "grandchild" knob leave this file. It is removed after the check,
        // so that a later row does not read the id of a process that belonged to an earlier
        // server.
        if (auto grandchild = read_pid_file(fake_dir() / "codex-grandchild.pid")) {
            EXPECT_TRUE(wait_gone(*grandchild));
            fs::remove(fake_dir() / "codex-grandchild.pid");
        }
    }
    // The next turn starts a working server.
    fs::remove(fake_dir() / "codex-app-server.json");
    // With the knob file gone the server behaves normally. After five failed rows this is the
    // sixth server.
    EXPECT_TRUE(run(m_chats->run(chatgpt("after", "x"))));
    EXPECT_EQ(servers().size(), static_cast<std::size_t>(index + 1));
}

// The server writes 150 lines and 100 are passed on, so the last 50 are dropped. The cap counts
// lines, whatever their content.
TEST_F(CodexWorld, ErrorLinesAreCappedHiddenAndEscaped) {
    server_knobs(R"({"stderr_lines": 150})");
    EXPECT_TRUE(run(m_chats->run(chatgpt("t-1", "x"))));
    // Error lines arrive independently of the turn's end, so the test has to wait for them. The
    // lock is taken anew on each poll and given back in between, or the lines could never be
    // added.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(m_stderr_mutex);
        return m_stderr.size() >= 100;
    }));
    std::this_thread::sleep_for(100ms); // nothing beyond the hundredth line arrives
    std::lock_guard lock(m_stderr_mutex);
    ASSERT_EQ(m_stderr.size(), 100u);
    EXPECT_EQ(m_stderr[0], "[codex-app-server] diagnostic line 1\n");
    EXPECT_EQ(m_stderr[2], "[codex-app-server] " + std::string(agents::kHiddenErrorText) + "\n");
    // The escape byte comes out as the four visible characters \x1b, so the server's output cannot
    // change the colours of a terminal that shows the log.
    EXPECT_EQ(m_stderr[6], "[codex-app-server] diagnostic line 7 \\x1b[31mred\n");
    EXPECT_EQ(m_stderr[99], "[codex-app-server] diagnostic line 100\n");
}

// An interrupt has to name the server's turn id, and that id comes with the answer to turn/start,
// which this scenario holds back.
TEST_F(CodexWorld, AStopBeforeTheServerNamesTheTurnSendsOneInterruptLater) {
    auto turn = start(m_chats->run(chatgpt("t-late", "@scenario:late-turn-id")));
    ASSERT_TRUE(m_recorder.wait_for("\"turnId\":\"t-late\",\"kind\":\"session\""));
    pid_t server = servers().front();
    // Without this wait the stop could come before turn/start was written. That is a different
    // path, in which no turn starts at all.
    ASSERT_TRUE(wait_until([&] { return count_input(server, "turn/start") == 1; }));
    EXPECT_TRUE(run(m_chats->stop_agent_turn("t-late"))); // answered at once
    EXPECT_TRUE(run(m_chats->stop_agent_turn("t-late")));
    // Both stops have returned and still nothing was sent, so the wish to stop is remembered until
    // the id is known.
    EXPECT_EQ(count_input(server, "turn/interrupt"), 0u);
    release("late");
    auto result = turn.get();
    EXPECT_EQ(result.error(), "Stopped");
    EXPECT_EQ(m_recorder.turn("t-late"),
              (std::vector<std::string>{event("t-late", "session", {}, "thr-1"),
                                        event("t-late", "error", "Stopped"), event("t-late", "end")}));
    auto interrupts = server_input(server);
    EXPECT_EQ(count_input(server, "turn/interrupt"), 1u);
    // The numbers 1 to 3 went to initialize, thread/start and turn/start, so the single interrupt
    // is request 4. It is also the last line sent, which shows that the second stop added nothing.
    EXPECT_EQ(interrupts.back(),
              R"({"id":4,"method":"turn/interrupt","params":{"threadId":"thr-1","turnId":"turn-1"}})");
}

TEST_F(CodexWorld, APendingStopSendsNoTurnStart) {
    // The thread starts once released, or never: then the server is ended with the stop.
    server_knobs(R"({"threads":[{"barrier":"thread"},{"never":true}]})");
    struct Case {
        std::string turn;
        bool server_answers;
    };
    for (const auto& row : {Case{"t-pending", true}, Case{"t-pending-silent", false}}) {
        SCOPED_TRACE(row.turn);
        auto turn = start(m_chats->run(chatgpt(row.turn, "x")));
        // Both rows run on the same server and its log is not cleared. The first row's
        // thread/start is still counted in the second, which therefore waits for 2.
        const std::size_t starts = row.server_answers ? 1 : 2;
        EXPECT_TRUE(wait_until(
            [&] { return !servers().empty() && count_input(servers()[0], "thread/start") == starts; }));
        EXPECT_TRUE(has_active_turns());
        // The stop returns while the thread is still held back, so it cannot be waiting for the
        // server's answer.
        EXPECT_TRUE(run(m_chats->stop_agent_turn(row.turn)));
        if (row.server_answers)
            release("thread");
        EXPECT_EQ(turn.get().error(), "Stopped");
        // The turn was stopped before its thread was known, so there is no session event even in
        // the row where the thread does start later.
        EXPECT_EQ(m_recorder.turn(row.turn),
                  (std::vector<std::string>{event(row.turn, "error", "Stopped"), event(row.turn, "end")}));
        EXPECT_EQ(count_input(servers()[0], "turn/start"), 0u);
        EXPECT_FALSE(has_active_turns());
        // A server that answers late is kept. One that never answers the open thread request is
        // ended, since it cannot be relied on for the next turn.
        if (row.server_answers)
            EXPECT_TRUE(process_alive(servers()[0]));
        else
            EXPECT_TRUE(wait_gone(servers()[0]));
    }
}

// Covers an interrupt that works, one that is refused and one that gets no answer. The stopped
// turn looks the same in each, while the server and its other turn fare differently.
TEST_F(CodexWorld, AStopEndsTheTurnWhateverTheServerDoesWithTheInterrupt) {
    struct Case {
        std::string scenario;
        bool server_survives; // it ended the turn; else it is ended with it
    };
    const std::vector<Case> cases{{"hang", true}, {"interrupt-error", false}, {"interrupt-silent", false}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.scenario);
        const std::string id = "t-" + row.scenario;
        const std::string other_id = "o-" + row.scenario;
        auto turn = start(m_chats->run(chatgpt(id, "@scenario:" + row.scenario)));
        // The first text shows that the turn is under way on the server, so the stop meets a
        // running turn and not a pending one.
        ASSERT_TRUE(m_recorder.wait_for("\"turnId\":\"" + id + "\",\"kind\":\"text\""));
        // Another conversation's turn on the same server.
        auto other = start(m_chats->run(chatgpt(other_id, "@scenario:hang")));
        ASSERT_TRUE(m_recorder.wait_for("\"turnId\":\"" + other_id + "\",\"kind\":\"text\""));
        const auto before = servers();
        const pid_t server = before.back();

        // Two stops, one interrupt.
        const std::size_t interrupts = count_input(server, "turn/interrupt");
        // Both stops are started before either is awaited, so the second meets a turn that may
        // already be stopping. It must succeed without sending an interrupt of its own.
        auto stop = start(m_chats->stop_agent_turn(id));
        auto again = start(m_chats->stop_agent_turn(id));
        EXPECT_TRUE(stop.get());
        EXPECT_TRUE(again.get());
        EXPECT_EQ(turn.get().error(), "Stopped");
        EXPECT_EQ(
            m_recorder.turn(id),
            (std::vector<std::string>{event(id, "session", {}, session_of(id)), event(id, "text", "working"),
                                      event(id, "error", "Stopped"), event(id, "end")}));
        EXPECT_EQ(count_input(server, "turn/interrupt"), interrupts + 1);

        if (row.server_survives) {
            EXPECT_TRUE(process_alive(server));
            // The other conversation must not notice the stop: its future is still open after 50
            // ms. It then needs its own stop, or the turn would hang on.
            EXPECT_EQ(other.wait_for(50ms), std::future_status::timeout);
            EXPECT_TRUE(run(m_chats->stop_agent_turn(other_id)));
            EXPECT_EQ(other.get().error(), "Stopped");
        } else {
            // A server that kept the turn running is ended; its other turns end with a plain error.
            EXPECT_TRUE(wait_gone(server));
            EXPECT_EQ(other.get().error(), agents::kChatGptStopIgnored);
        }
        // The next turn works, on a new server where the old one was ended.
        EXPECT_TRUE(run(m_chats->run(chatgpt("n-" + row.scenario, "x"))));
        // The counts run 1 to 1 for "hang", 1 to 2 for "interrupt-error" and 2 to 3 for
        // "interrupt-silent".
        EXPECT_EQ(servers().size(), before.size() + (row.server_survives ? 0 : 1));
    }
    EXPECT_FALSE(has_active_turns());
}

TEST_F(CodexWorld, AServerThatStopsAnsweringIsReplacedAndItsTurnsEnd) {
    auto frozen_in = chatgpt("t-frozen", "@scenario:freeze");
    auto frozen = start(m_chats->run(frozen_in));
    ASSERT_TRUE(m_recorder.wait_for("working"));
    const pid_t server = servers().front();

    // The next turn, in another conversation, finds no answer in time: the server is ended with every turn on
    // it, and nothing waits for it any longer.
    auto timed_out = run(m_chats->run(chatgpt("t-next", "x")));
    EXPECT_EQ(timed_out.error(), "ChatGPT app server request timed out: thread/start");
    // The two turns get different texts. The one whose request ran out of time names that request,
    // while the one that was merely on the same connection learns that the server stopped
    // responding.
    EXPECT_EQ(frozen.get().error(), "ChatGPT app server stopped responding.");
    EXPECT_EQ(m_recorder.turn("t-frozen").back(), event("t-frozen", "end"));
    EXPECT_TRUE(wait_gone(server));
    EXPECT_FALSE(has_active_turns());

    // The frozen turn's conversation goes on, on a new server that resumes its thread.
    auto resumed_in = chatgpt("t-resumed", "x");
    // The thread id is read from the recorded events of the failed turn, which are still there
    // after its server is gone.
    resumed_in.session_id = session_of("t-frozen");
    EXPECT_TRUE(run(m_chats->run(resumed_in)));
    auto pids = servers();
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_EQ(count_input(pids[1], R"("method":"thread/resume")"), 1u);
    // The id appears in thread/resume and again in turn/start, hence two lines. A new server has
    // not loaded the thread, so the resume has to come first.
    EXPECT_EQ(count_input(pids[1], R"("threadId":")" + *resumed_in.session_id + "\""), 2u);
}

// Two turns on one thread would get each other's notifications, since these are routed by thread
// id. Setting the session id beforehand puts both turns on the same thread.
TEST_F(CodexWorld, ASecondTurnOnARunningThreadIsRefused) {
    auto first_in = chatgpt("t-first", "@scenario:hang");
    first_in.session_id = "thr-x";
    auto first = start(m_chats->run(first_in));
    ASSERT_TRUE(m_recorder.wait_for("working"));
    auto second_in = chatgpt("t-second", "@scenario:hang");
    second_in.session_id = "thr-x";
    EXPECT_EQ(run(m_chats->run(second_in)).error(), agents::kChatGptConversationRunning);
    // The refused turn has no session event, because it never got hold of the thread.
    EXPECT_EQ(m_recorder.turn("t-second"),
              (std::vector<std::string>{
                  event("t-second", "error", std::string(agents::kChatGptConversationRunning)),
                  event("t-second", "end")}));
    // The refusal must not disturb the turn that owns the thread, which is still running and has
    // to be stopped by hand.
    EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
    EXPECT_TRUE(run(m_chats->stop_agent_turn("t-first")));
    EXPECT_EQ(first.get().error(), "Stopped");
}

TEST_F(CodexWorld, StopAllDiscardsAtOnceOrGivesUpOnAStuckEntry) {
    // With no server started there is nothing to end, and this counts as success.
    EXPECT_TRUE(run(m_codex->stop_all()));
    EXPECT_TRUE(run(m_chats->run(chatgpt("t-1", "x"))));
    EXPECT_EQ(servers().size(), 1u);
    EXPECT_TRUE(run(m_codex->stop_all()));
    EXPECT_TRUE(wait_gone(servers()[0]));

    // The end of output that the kill causes never overtakes the discard's reason; the two race, so a few
    // rounds.
    for (int round = 0; round < 8; ++round) {
        const std::string id = "t-round-" + std::to_string(round);
        auto hang = start(m_chats->run(chatgpt(id, "@scenario:hang")));
        ASSERT_TRUE(m_recorder.wait_for("\"turnId\":\"" + id + "\",\"kind\":\"text\""));
        EXPECT_TRUE(run(m_codex->stop_all()));
        // Had the end of output won, the turn would report that the server closed unexpectedly.
        // The discard must therefore record its reason before the kill takes effect.
        EXPECT_EQ(hang.get().error(), agents::kChatGptAuthRefresh) << "round " << round;
    }

    // Stands for a turn that never gets past its start. Such an entry has no connection to close,
    // so stop_all() can only wait for it to leave.
    m_codex->enter_pending("never-leaves");
    EXPECT_TRUE(has_active_turns());
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(m_codex->stop_all()).error(), agents::kChatGptTasksNotStopped);
    // The lower bound shows that stop_all() gave the entry at least three seconds before it
    // reported failure, instead of failing at once.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
    // Takes the entry back, so that the client is not left with a pending turn when the fixture
    // ends.
    m_codex->leave_pending("never-leaves");
}

// The result includes the entries "." and ".." and the descriptor opened for the listing itself.
// These three are in every count, so only the difference between two calls means anything.
std::size_t open_descriptors() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

TEST_F(CodexWorld, AnAccountChangeStopsBothAgentsAndLeavesNothingBehind) {
    // One turn of each agent first, so that the runtime's own descriptors exist before counting.
    EXPECT_TRUE(run(m_chats->run(chatgpt("warm-chatgpt", "x"))));
    EXPECT_TRUE(run(m_chats->run(input("warm-claude", "x"))));
    // The warm-up server is ended before counting. Its pipes would otherwise raise the baseline
    // and hide a leak of the same size later.
    EXPECT_TRUE(run(m_codex->stop_all()));
    EXPECT_TRUE(wait_gone(servers()[0]));
    std::this_thread::sleep_for(500ms); // past the exit grace of the stopped server's streams
    const std::size_t descriptors = open_descriptors();

    // One after the other: a turn refuses to start while another briefly holds the gate.
    auto chatgpt_turn = start(m_chats->run(chatgpt("t-chatgpt", "@scenario:hang")));
    ASSERT_TRUE(m_recorder.wait_for("working"));
    auto claude_turn = start(m_chats->run(input("t-claude", "@scenario:hang")));
    ASSERT_TRUE(m_recorder.wait_for("\"turnId\":\"t-claude\",\"kind\":\"session\""));
    // Success hands back the gate, still held. Both turns have to end before that, and the futures
    // below show the reason each one got.
    auto held = run(m_chats->account_change());
    ASSERT_TRUE(held) << held.error();
    // The ChatGPT turn ends with the connection and gets the discard's reason, while the other
    // agent's turn is stopped like one the user stops.
    EXPECT_EQ(chatgpt_turn.get().error(), agents::kChatGptAuthRefresh);
    EXPECT_EQ(claude_turn.get().error(), "Stopped");
    // While the gate is held, no turn starts.
    EXPECT_EQ(run(m_chats->run(chatgpt("t-refused", "x"))).error(), agents::kChangeInProgress);
    held->release();

    // Index 0 is the warm-up server, so index 1 is the one that ran "t-chatgpt".
    EXPECT_TRUE(wait_gone(servers()[1]));
    EXPECT_TRUE(table_empty());
    EXPECT_FALSE(has_active_turns());
    // Descriptors close a little after the turns end, so the count is polled. Fewer than before is
    // fine as well.
    EXPECT_TRUE(wait_until([&] { return open_descriptors() <= descriptors; })) << open_descriptors();
}

// A thread the server started or resumed takes its next turn at once: the resume's answer holds the whole
// history. One the server no longer holds is resumed, then its turn starts.
TEST_F(CodexWorld, ALoadedThreadTakesItsNextTurnWithoutAResume) {
    struct Case {
        bool unloads;
        std::size_t resumes; // after the first turn, for the two turns after it
    };
    for (const Case row : {Case{false, 0}, Case{true, 2}}) {
        SCOPED_TRACE(row.unloads);
        // Written before the case's first turn. The connection of the previous case was discarded,
        // so this turn starts a new server under the new knobs.
        server_knobs(row.unloads ? R"({"unload_after_turn":true})" : "{}");
        const std::string tag = row.unloads ? "u" : "l";
        EXPECT_TRUE(run(m_chats->run(chatgpt(tag + "-1", "x"))));
        const std::string thread = session_of(tag + "-1");
        for (const std::string& turn : {tag + "-2", tag + "-3"}) {
            auto in = chatgpt(turn, "x");
            in.session_id = thread;
            EXPECT_TRUE(run(m_chats->run(in)));
            // The user stays in the same conversation either way: a resume must not move the turn
            // to another thread.
            EXPECT_EQ(session_of(turn), thread);
        }
        ASSERT_FALSE(servers().empty());
        const pid_t server = servers().back();
        EXPECT_EQ(count_input(server, R"("method":"thread/resume")"), row.resumes);
        // A loaded thread needs one turn/start per turn, 3 in all. When the thread is unloaded,
        // the first turn takes one and the two later ones take two each, a failed try and another
        // after the resume: 1 + 2 * 2 = 5.
        EXPECT_EQ(count_input(server, R"("method":"turn/start")"), row.unloads ? 5u : 3u);
        // Ends the server so that the next case starts its own, with its own knobs and with counts
        // that begin at zero.
        EXPECT_TRUE(run(m_codex->discard_connection("next case")));
    }
}

} // namespace
} // namespace agents_test
