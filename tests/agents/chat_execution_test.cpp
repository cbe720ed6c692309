#include "agents/chat_execution.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "agents/agent_stream.h"
#include "turn_fixture.h"

namespace agents_test {
namespace {

using agents::kIncompleteResponse;

// The scenarios error-result, error-result-exit1 and not-logged-in all end in this text, both as
// the error event and as the turn's result.
const std::string kClaudeSignInAgain = "Claude needs you to sign in again. Open Settings and select Sign in.";

enum class Stop { None, Graceful, Forced };

struct OutcomeCase {
    // Spliced into the prompt after "@scenario:"; also the trace label when a row fails.
    std::string scenario;
    // A row with a stop must have a scenario that sends a session event, because the test waits
    // for that event before stopping.
    Stop stop;
    std::vector<std::string> events;   // as built by event(); "T" is the turn id
    // A stopped turn is a failure too: its result is "Stopped", though its events hold no error.
    std::optional<std::string> result; // nullopt: success
};

// Event lists are complete and in order, so an extra or repeated event fails the row as surely as
// a missing one. In each row the last event is the end event, after an error as well as after a
// success.
std::vector<OutcomeCase> outcome_cases() {
    const std::string hidden(agents::kHiddenErrorText);
    // The first 2000 characters of the diagnostics (lines of 1023 "x"), then the cut mark.
    std::string flooded = std::string(1023, 'x') + "\n" + std::string(976, 'x') + "\u2026";
    // The flooded text adds up as 1023 "x", 1 newline and 976 "x", which is 2000 characters before
    // the cut mark.
    return {
        {"full",
         Stop::None,
         {event("T", "session", {}, "sess-1"), event("T", "thinking", "plan"), event("T", "text", "Hel"),
          event("T", "text", "lo"), event("T", "tool", "Bash", {}, "tu_1"),
          event("T", "tool", "brisal --json whoami", {}, "tu_1"),
          event("T", "tool", "Read /w/a.txt", {}, "tu_2"), event("T", "end")},
         std::nullopt},
        {"error-result",
         Stop::None,
         {event("T", "session", {}, "sess-1"), event("T", "error", kClaudeSignInAgain), event("T", "end")},
         kClaudeSignInAgain},
        {"error-result-exit1",
         Stop::None,
         {event("T", "error", kClaudeSignInAgain), event("T", "end")},
         kClaudeSignInAgain},
        {"error-result-bare",
         Stop::None,
         {event("T", "error", "Claude returned an error"), event("T", "end")},
         "Claude returned an error"},
        {"resume-unknown",
         Stop::None,
         {event("T", "error", "No conversation found with session ID: 0f0e"), event("T", "end")},
         "No conversation found with session ID: 0f0e"},
        {"not-logged-in",
         Stop::None,
         {event("T", "session", {}, "sess-1"), event("T", "error", kClaudeSignInAgain), event("T", "end")},
         kClaudeSignInAgain},
        {"error-result-bare-stderr",
         Stop::None,
         {event("T", "error", "Sandbox required but unavailable: socat not installed"), event("T", "end")},
         "Sandbox required but unavailable: socat not installed"},
        {"no-result",
         Stop::None,
         {event("T", "session", {}, "sess-1"), event("T", "text", "partial"),
          event("T", "error", std::string(kIncompleteResponse)), event("T", "end")},
         std::string(kIncompleteResponse)},
        {"exit1-stderr",
         Stop::None,
         {event("T", "error", "fatal: boom\n  second line"), event("T", "end")},
         "fatal: boom\n  second line"},
        {"exit1-silent",
         Stop::None,
         {event("T", "error", "claude exited with exit status: 1"), event("T", "end")},
         "claude exited with exit status: 1"},
        {"stderr-secret", Stop::None, {event("T", "error", hidden), event("T", "end")}, hidden},
        // Past the pipe's buffer and the diagnostics cap (kFloodLimits).
        {"stderr-flood-256", Stop::None, {event("T", "error", flooded), event("T", "end")}, flooded},
        // A line past the line cap is skipped; reading goes on after it.
        {"stdout-flood-320", Stop::None, {event("T", "text", "after"), event("T", "end")}, std::nullopt},
        // Invalid UTF-8 ends the reading (the rest is drained unread), so the result line is never seen.
        {"invalid-utf8",
         Stop::None,
         {event("T", "text", "before"), event("T", "error", std::string(kIncompleteResponse)),
          event("T", "end")},
         std::string(kIncompleteResponse)},
        {"no-final-newline",
         Stop::None,
         {event("T", "session", {}, "sess-1"), event("T", "end")},
         std::nullopt},
        {"hang", Stop::Graceful, {event("T", "session", {}, "sess-1"), event("T", "end")}, "Stopped"},
        // After a stop request the end counts as stopped however the agent exits.
        {"term-exit-143",
         Stop::Graceful,
         {event("T", "session", {}, "sess-1"), event("T", "end")},
         "Stopped"},
        {"ignore-term", Stop::Forced, {event("T", "session", {}, "sess-1"), event("T", "end")}, "Stopped"},

        // A descendant in a session of its own keeps the pipes open; the turn still ends after the grace
        // period.
        {"pipe-holder", Stop::None, {event("T", "session", {}, "sess-1"), event("T", "end")}, std::nullopt},
    };
}

// Smaller than the application's, so that the floods that cross them stay small.
constexpr agents::TurnLimits kFloodLimits{.max_line = 256 * 1024, .diagnostics_cap = 64 * 1024};

TEST_F(TurnWorld, OutcomeOfEachWayATurnEnds) {
    // The defaults are pinned here, at 16 MiB a line and 1 MiB of diagnostics, because the rows
    // below run with smaller limits and would not notice a change to them.
    EXPECT_EQ(agents::TurnLimits{}.max_line, std::size_t{16} << 20);
    EXPECT_EQ(agents::TurnLimits{}.diagnostics_cap, std::size_t{1} << 20);
    auto services = this->services();
    services.limits.max_line = kFloodLimits.max_line;
    services.limits.diagnostics_cap = kFloodLimits.diagnostics_cap;
    // Replaces the fixture's object so that the small limits apply to all rows; the new object has
    // to be given m_codex as well.
    m_chats = std::make_shared<agents::ChatExecution>(std::move(services));
    m_chats->set_codex(m_codex);
    int index = 0;
    for (const auto& row : outcome_cases()) {
        SCOPED_TRACE(row.scenario);
        // Ids run turn-1, turn-2 and so on. They keep the rows apart in the one recorder, and the
        // final index doubles as the number of turns run.
        std::string turn = "turn-" + std::to_string(++index);
        auto finished = start(m_chats->run(input(turn, "go @scenario:" + row.scenario)));
        if (row.stop != Stop::None) {
            // Without this wait the stop could arrive while the turn is still starting, which is a
            // different path with its own test below. The search text relies on kind directly
            // following turnId in the recorded payload.
            ASSERT_TRUE(m_recorder.wait_for("\"turnId\":\"" + turn + "\",\"kind\":\"session\""));
            if (row.stop == Stop::Graceful) {
                EXPECT_TRUE(run(m_chats->stop_agent_turn(turn)));
            } else {
                EXPECT_TRUE(run(m_chats->stop(turn, false))); // ignored by the stand-in
                EXPECT_TRUE(run(m_chats->stop(turn, true)));
            }
        }
        // Blocks until the turn is over, so the event list read below is complete.
        auto result = finished.get();
        if (row.result) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *row.result);
        } else {
            EXPECT_TRUE(result) << result.error();
        }
        // Puts the real id in place of "T": for the first row the expected events carry turn-1.
        EXPECT_EQ(m_recorder.turn(turn), with_turn(row.events, turn));
        // A process that left the agent's group outlives the turn, so the test ends it itself.
        if (auto holder = read_pid_file(fake_dir() / "holder.pid")) {
            ::kill(*holder, SIGKILL);
            // If the file stayed, the next row would find the old pid and signal it again.
            fs::remove(fake_dir() / "holder.pid");
        }
    }
    // Refers to the sum over all rows: one start and one finish for each turn, including those
    // that failed or were stopped.
    EXPECT_EQ(m_started.load(), index);
    EXPECT_EQ(m_finished.load(), index);
    EXPECT_TRUE(table_empty());
}

// Each input breaks one rule that is checked before a process is launched. The caller gets the
// reason as the result, and the recorder stays empty: not even an end event is sent.
TEST_F(TurnWorld, TurnsRefusedBeforeTheAgentStartsSendNoEvent) {
    struct Case {
        std::string name;
        agents::StartAgentTurnInput input;
        std::string error;
    };
    auto six = input("t-six", "x");
    // One more than the limit of five. The attachments are empty, so the count alone has to cause
    // the refusal.
    six.attachments.resize(6);
    std::vector<Case> cases{
        {"unknown backend", input("t-unknown", "x", "gemini"), "Unknown agent runtime: gemini"},
        {"ChatGPT with a bad model",
         [&] {
             // The same bad model is tried on both backends, to show that the check covers each of
             // them.
             auto in = input("t-codex", "x", "codex");
             in.model = "-x";
             return in;
         }(),
         "model id contains unsupported characters"},
        {"six attachments", six, "attach at most 5 files per message"},
        {"bad model",
         [&] {
             auto in = input("t-model", "x");
             in.model = "-x";
             return in;
         }(),
         "model id contains unsupported characters"},
        {"bad session id",
         [&] {
             auto in = input("t-session", "x");
             // A value with leading dashes would read as an option if it stood among an agent's
             // arguments.
             in.session_id = "--help";
             return in;
         }(),
         "invalid session id"},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto result = run(m_chats->run(row.input));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), row.error);
    }
    // An unknown backend prepares no home.
    EXPECT_FALSE(fs::exists(app_home() / "gemini-home"));
    // Checked once after the loop, so it covers all the rows together.
    EXPECT_TRUE(m_recorder.events().empty());
    EXPECT_EQ(m_started.load(), 0);
}

// The turn must fail at once instead of waiting for the gate: this thread holds the lock and
// releases it only after run() returns, so a waiting turn would hang the test.
TEST_F(TurnWorld, AHeldGateRefusesATurnAtOnce) {
    auto held = run(m_chats->gate().lock());
    auto result = run(m_chats->run(input("t-gate", "hello")));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), agents::kChangeInProgress);
    EXPECT_TRUE(m_recorder.events().empty());
    held.release();
    // The refused turn left nothing behind that blocks a later one.
    EXPECT_TRUE(run(m_chats->run(input("t-after", "hello"))));
}

TEST_F(TurnWorld, ChildRunsInTheWorkspaceWithTheAgentEnvironmentAndAttachmentsNamed) {
    auto dir = app_home() / "workspace" / ".attachments" / "batch";
    fs::create_directories(dir);
    std::ofstream(dir / "notes.txt") << "hello";
    auto in = input("t-files", "read this");
    in.attachments.push_back(
        {.name = "notes.txt", .media_type = "text/plain", .path = (dir / "notes.txt").string()});
    ASSERT_TRUE(run(m_chats->run(in)));

    std::ifstream log(fake_dir() / "log" / "claude.jsonl");
    std::string line;
    // This test runs a single turn, so the first line of the log is its record.
    ASSERT_TRUE(std::getline(log, line));
    auto record = core::json::Json::parse(line);
    // The prompt names the attachment by its resolved path, so the expected text must be resolved
    // too, or a symlink in the temporary directory would break the comparison.
    auto canonical = fs::canonical(dir / "notes.txt").string();
    EXPECT_EQ(record["argv"][0], "-p");
    EXPECT_EQ(record["input"],
              "read this\n\n[Files attached by the user \u2014 read these paths as needed:]\n- " + canonical +
                  " (text/plain)\n");
    EXPECT_EQ(record["cwd"], fs::canonical(app_home() / "workspace").string());
    // The child leads a process group of its own. That is what lets a stop signal the agent and
    // its descendants together without touching the test process.
    EXPECT_EQ(record["pgid"], record["pid"]);
    EXPECT_FALSE(record["env"].contains("ANTHROPIC_API_KEY"));
    // Unlike cwd, which is compared in resolved form, the variable holds the path as the
    // application built it.
    EXPECT_EQ(record["env"]["BRISAL_AGENT_WORKSPACE"], (app_home() / "workspace").string());
}

// The prompt reaches the agent on standard input byte for byte, whatever it begins with, holds or weighs;
// none of it is among the arguments. A command word first is refused before anything starts.
TEST_F(TurnWorld, PromptsReachTheAgentUnchangedOnStandardInput) {
    // The fourth prompt needs its explicit length, 6 + 1 + 5 = 12 bytes, since a plain literal
    // would end at the NUL. The last is over 300 KiB, more than Linux accepts as a single
    // argument, and carries its scenario marker at the very end.
    const std::vector<std::string> prompts = {
        "- buy 10 USDC\n- sell 5 SOL",
        "-5% is my stop loss",
        "--dangerously-skip-permissions",
        std::string("before\0after", 12),
        std::string(300 * 1024, 'x') + " @scenario:full",
    };
    int index = 0;
    for (const auto& prompt : prompts) {
        // Shortened so that a failure does not print the 300 KiB prompt.
        SCOPED_TRACE(prompt.substr(0, 40));
        ASSERT_TRUE(run(m_chats->run(input("t-prompt-" + std::to_string(++index), prompt))));
        std::ifstream log(fake_dir() / "log" / "claude.jsonl");
        // The log grows by a record with each turn, so the last line is the one for the current
        // prompt.
        std::string line, last;
        while (std::getline(log, line))
            last = line;
        auto record = core::json::Json::parse(last);
        EXPECT_EQ(record["input"], prompt);
        EXPECT_EQ(record["argv"][0], "-p");
        for (const auto& argument : record["argv"])
            EXPECT_NE(argument, prompt);
    }

    // The prompts above have already started agents, so the refusal is checked against this count
    // and not against zero.
    const auto started = m_started.load();
    auto refused = run(m_chats->run(input("t-command", "/compact")));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(
        refused.error().starts_with("Claude may read a message that begins with \u201c/compact\u201d"));
    EXPECT_EQ(m_started.load(), started);
}

// A stop for an id that is not running is a success, both before any turn and after one has ended,
// so a caller need not know whether the turn is still there.
TEST_F(TurnWorld, StopsReachTheWholeGroupAndUnknownTurnsSucceed) {
    EXPECT_TRUE(run(m_chats->stop_agent_turn("never-ran")));
    EXPECT_TRUE(run(m_chats->stop("never-ran", true)));
    EXPECT_TRUE(signals().empty());

    auto finished = start(m_chats->run(input("t-group", "@scenario:grandchild")));
    ASSERT_TRUE(m_recorder.wait_for("\"kind\":\"session\""));
    auto grandchild = read_pid_file(fake_dir() / "grandchild.pid");
    ASSERT_TRUE(grandchild);
    EXPECT_TRUE(process_alive(*grandchild));
    EXPECT_TRUE(run(m_chats->stop_agent_turn("t-group")));
    auto result = finished.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Stopped");
    EXPECT_TRUE(wait_gone(*grandchild));
    // A single SIGTERM was recorded, yet the grandchild is gone as well: the signal went to the
    // group, not just to the agent.
    EXPECT_EQ(signals(), std::vector<int>{SIGTERM});
    // Its entry is gone and a late stop finds nothing.
    EXPECT_TRUE(table_empty());
    EXPECT_TRUE(run(m_chats->stop_agent_turn("t-group")));
}

TEST_F(TurnWorld, AStopAskedWhileATurnStartsReachesItsAgentOnceListed) {
    // The stop comes before the turn's agent was listed, and found nothing to stop: while the start command
    // runs, or before it began (the page's stop overtook its start). The start stops the agent as it lists
    // it, with the signal the stop asked for: a forced one (a scheduled run past its limit) kills it.
    struct Case {
        std::string backend;
        bool before_start;
        bool forced;
    };
    // The four claude rows give the signals expected below, in order: SIGTERM for the first and
    // third, SIGKILL for the last two. The codex rows add none.
    for (const Case& row :
         {Case{"claude", false, false}, Case{"codex", false, false}, Case{"claude", true, false},
          Case{"codex", true, false}, Case{"claude", false, true}, Case{"claude", true, true}}) {
        // Builds a distinct id for each row, such as t-early-claude-before-forced, so a stop noted
        // for one row cannot apply to another.
        const std::string turn =
            "t-early-" + row.backend + (row.before_start ? "-before" : "") + (row.forced ? "-forced" : "");
        SCOPED_TRACE(turn);
        // While the entry lives, the turn counts as starting. It is made before the stop or after
        // it depending on the row, but is in place before run() in both cases, and goes away at
        // the end of the iteration.
        std::optional<agents::StartingTurns::Entry> starting;
        if (!row.before_start)
            starting.emplace(m_chats->starting_turns(), turn);
        if (row.forced) {
            EXPECT_TRUE(run(m_chats->stop(turn, false)));
            EXPECT_TRUE(run(m_chats->stop(turn, true)));
            EXPECT_TRUE(run(m_chats->stop(turn, false))); // a later stop without force does not soften it
        } else {
            EXPECT_TRUE(run(m_chats->stop_agent_turn(turn)));
        }
        if (row.before_start)
            starting.emplace(m_chats->starting_turns(), turn);
        auto result = run(m_chats->run(input(turn, "hello", row.backend)));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Stopped");
        // Only the last event is compared; what was sent before the stop took hold is left open.
        EXPECT_EQ(m_recorder.turn(turn).back(), event(turn, "end"));
    }
    // The Claude children's groups.
    EXPECT_EQ(signals(), (std::vector<int>{SIGTERM, SIGTERM, SIGKILL, SIGKILL}));
    EXPECT_TRUE(table_empty());
    // Once its start is over, a turn's stop marks nothing.
    EXPECT_FALSE(m_chats->starting_turns().ask_stop("t-early-claude"));
}

TEST_F(TurnWorld, WhatTheAgentLeavesInItsGroupEndsWithTheTurn) {
    auto result = run(m_chats->run(input("t-left", "@scenario:leave-sleeper")));
    EXPECT_TRUE(result) << result.error();
    auto sleeper = read_pid_file(fake_dir() / "sleeper.pid");
    ASSERT_TRUE(sleeper);
    EXPECT_TRUE(wait_gone(*sleeper));
    // The sleeper was ended by the turn's own clean-up, which does not show up as a stop signal,
    // and the turn still succeeds.
    EXPECT_TRUE(signals().empty());
    EXPECT_TRUE(table_empty());
}

// The agent's command tool starts its shell in a session of its own: however the turn ends, that shell and
// what it started are gone by the time the turn has ended.
TEST_F(TurnWorld, WhatTheAgentStartedInASessionOfItsOwnEndsWithTheTurn) {
    struct Case {
        std::string scenario;
        Stop stop;
        std::string result;
    };
    // Covers an agent that dies by itself, one that obeys the first stop and one that has to be
    // killed, because an agent ended by SIGKILL cannot clean up after itself.
    const std::vector<Case> cases{
        {"session-tree-crash", Stop::None, "claude exited with signal: 9 (SIGKILL)"},
        {"session-tree", Stop::Graceful, "Stopped"},
        {"session-tree-ignore-term", Stop::Forced, "Stopped"},
    };
    int index = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.scenario);
        std::string turn = "t-session-" + std::to_string(++index);
        auto finished = start(m_chats->run(input(turn, "go @scenario:" + row.scenario)));
        ASSERT_TRUE(m_recorder.wait_for("\"turnId\":\"" + turn + "\",\"kind\":\"session\""));
        if (row.stop == Stop::Graceful) {
            EXPECT_TRUE(run(m_chats->stop_agent_turn(turn)));
        } else if (row.stop == Stop::Forced) {
            EXPECT_TRUE(run(m_chats->stop(turn, false))); // ignored by the stand-in
            EXPECT_TRUE(run(m_chats->stop(turn, true)));
        }
        auto result = finished.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), row.result);
        // Runs as soon as the result is in, since the shell's tree must be gone by then and not
        // some time later.
        expect_session_tree_ended();
    }
    EXPECT_TRUE(table_empty());
}

TEST_F(TurnWorld, AStopDuringTheReadersGraceReachesWhatTheAgentLeft) {
    // The sleeper holds the output pipes, so the readers wait out their grace period after the agent exits.
    auto services = this->services();
    // Long enough for the test to see the agent exit and send its stop while the turn is still
    // open.
    services.limits.reader_grace = std::chrono::seconds(30);
    auto& chats = own_chats(services);
    auto finished = start(chats.run(input("t-grace", "@scenario:leave-sleeper-on-pipes")));
    ASSERT_TRUE(m_recorder.wait_for("\"kind\":\"session\""));
    auto sleeper = read_pid_file(fake_dir() / "sleeper.pid");
    ASSERT_TRUE(sleeper);
    // The stop comes once the agent itself has exited; its entry stays until the turn ends.
    const pid_t agent = run([](app::ProcessState& processes) -> core::Task<pid_t> {
        // The table of turns is shared with the running turn, so it is read under its lock.
        auto held = co_await processes.lock.lock();
        auto entry = processes.turns.find("t-grace");
        // Zero stands for "not listed", and the check that follows rejects it before it is used as
        // a pid.
        co_return entry == processes.turns.end() ? 0 : entry->second.pid();
    }(*m_processes));
    ASSERT_GT(agent, 0);
    ASSERT_TRUE(wait_gone(agent));
    EXPECT_TRUE(run(chats.stop_agent_turn("t-grace")));
    EXPECT_TRUE(wait_gone(*sleeper));
    // The agent had already exited by itself, so the turn is a success despite the stop, not
    // "Stopped".
    EXPECT_TRUE(finished.get());
    EXPECT_EQ(signals(), std::vector<int>{SIGTERM});
}

TEST_F(TurnWorld, DiagnosticsAreCappedOnACharacterBoundary) {
    auto services = this->services();
    services.limits.diagnostics_cap = 20; // "fatal: boom\n  second line" is 25 bytes
    auto& chats = own_chats(std::move(services));
    auto result = run(chats.run(input("t-cap", "@scenario:exit1-stderr")));
    ASSERT_FALSE(result);
    // The first line and its newline take 12 bytes, and the two spaces and "second" take the other
    // 8. The cap adds no cut mark.
    EXPECT_EQ(result.error(), "fatal: boom\n  second");
}

// When the exit status is unknown the turn reports only through its result; not even the end event
// goes out.
TEST(ClaudeOutcome, AWaitFailureSendsNoEvent) {
    EventRecorder recorder;
    agents::EventChannel channel{.emit = [&](std::string_view name, const core::json::OrderedJson& payload) {
        recorder.record(name, payload);
    }};
    auto result = agents::finish_claude_turn(
        channel, "t",
        agents::ClaudeOutcomeInput{.backend = "claude", .exit = core::fail("No child processes")});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Wait for claude: No child processes");
    EXPECT_TRUE(recorder.events().empty());
}

// The rows fix the precedence: a requested stop first, then the streamed error, then the
// diagnostics, then the exit status. A streamed error that gives no reason ranks below the
// diagnostics. An error event is sent only when its text differs from the error already streamed.
TEST(ClaudeOutcome, NonZeroExitMessageOrder) {
    struct Case {
        std::string name;
        agents::ClaudeOutcomeInput outcome;
        std::vector<std::string> events;
        std::string result;
    };
    auto exit1 = core::ExitStatus::exited_with(1);
    std::vector<Case> cases{
        {"the streamed error wins and is not repeated",
         {.backend = "claude", .exit = exit1, .last_error = "rate limited", .diagnostics = "trace"},
         {event("t", "end")},
         "rate limited"},
        {"an error whose friendly form differs is sent",
         {.backend = "claude", .exit = exit1, .last_error = "  spaced  ", .diagnostics = "trace"},
         {event("t", "error", "spaced"), event("t", "end")},
         "spaced"},
        {"blank diagnostics fall back to the status",
         {.backend = "claude", .exit = core::ExitStatus::killed_by(SIGKILL), .diagnostics = " \n "},
         {event("t", "error", "claude exited with signal: 9 (SIGKILL)"), event("t", "end")},
         "claude exited with signal: 9 (SIGKILL)"},
        {"exit status 143 is not a stop",
         {.backend = "claude", .exit = core::ExitStatus::exited_with(143)},
         {event("t", "error", "claude exited with exit status: 143"), event("t", "end")},
         "claude exited with exit status: 143"},
        {"after a stop request exit status 143 is a stop",
         {.backend = "claude", .exit = core::ExitStatus::exited_with(143), .stop_requested = true},
         {event("t", "end")},
         "Stopped"},
        {"after a stop request a failure is a stop",
         {.backend = "claude", .exit = exit1, .last_error = "rate limited", .stop_requested = true},
         {event("t", "end")},
         "Stopped"},
        {"a result without a reason gives way to standard error",
         {.backend = "claude",
          .exit = exit1,
          .last_error = "Claude returned an error",
          .diagnostics = "no session"},
         {event("t", "error", "no session"), event("t", "end")},
         "no session"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A new recorder for each row, because all rows use the turn id "t".
        EventRecorder recorder;
        agents::EventChannel channel{
            .emit = [&](std::string_view name, const core::json::OrderedJson& payload) {
                recorder.record(name, payload);
            }};
        auto result = agents::finish_claude_turn(channel, "t", row.outcome);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), row.result);
        EXPECT_EQ(recorder.turn("t"), row.events);
    }
}

// ---- no zombie and no leaked descriptor once the suite has run ----

std::multiset<std::string> pipe_and_process_descriptors() {
    // A multiset, since both ends of a pipe have the same link target and a plain set would miss
    // one end left open.
    std::multiset<std::string> out;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // A descriptor may close between the listing and the read. The call then returns an empty
        // path, which matches neither test, instead of throwing.
        std::error_code error;
        auto target = fs::read_symlink(entry.path(), error).string();
        if (target.starts_with("pipe:") || target.find("pidfd") != std::string::npos)
            out.insert(target);
    }
    return out;
}

// A child that has exited but was not waited for keeps its entry in /proc, so zombies are found as
// well as live children.
std::vector<pid_t> own_children() {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // If the process has vanished since the listing, the file does not open and the loop reads
        // nothing.
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            // Skips the five characters of "PPid:"; stol passes over the whitespace before the
            // number.
            if (line.starts_with("PPid:") && std::stol(line.substr(5)) == ::getpid()) {
                out.push_back(static_cast<pid_t>(std::stol(name)));
            }
        }
    }
    return out;
}

class ProcessHygiene : public ::testing::Environment {
  public:
    // Taken before the first test, so descriptors the test runner was started with do not count as
    // leaks.
    void SetUp() override { m_descriptors = pipe_and_process_descriptors(); }
    void TearDown() override {
        // Children killed at the end of a test are reaped in the background; give the reaper a moment.
        for (int i = 0;
             i < 1000 && (!own_children().empty() || pipe_and_process_descriptors() != m_descriptors); ++i) {
            // At most 1000 rounds of 5 ms, about five seconds plus the scans; the loop ends as
            // soon as both conditions hold.
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(own_children(), std::vector<pid_t>{}) << "children left unreaped";
        EXPECT_EQ(pipe_and_process_descriptors(), m_descriptors) << "pipes or pidfds left open";
    }

  private:
    std::multiset<std::string> m_descriptors;
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object and deletes it; the variable exists only to make the call happen.
[[maybe_unused]] const auto* const kHygiene = ::testing::AddGlobalTestEnvironment(new ProcessHygiene);

} // namespace
} // namespace agents_test
