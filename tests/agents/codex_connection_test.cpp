/*
 * Tests the line-based JSON connection to the app server over real pipes, with the test playing
 * the server. Requests go out as numbered lines, answers find their request by that number,
 * notifications go to the route of their thread, and requests from the server are refused. Most
 * tests read the client's line before they answer, which fixes the numbering and proves that the
 * request is waiting. A connection ends once, with one reason, and that reason reaches the waiting
 * requests and the registered routes.
 */
#include "agents/codex_connection.h"

#include <gtest/gtest.h>

#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace {

using namespace std::chrono_literals;
using agents::codex::Closed;
using agents::codex::Connection;
using agents::codex::Json;
using agents::codex::ServerMessage;

// The server's side of a connection: the test reads what the client writes and writes what it reads.
class Peer {
  public:
    // Each pipe is split between the two sides: the client gets the write end of its input and the
    // read ends of the server's output and error output, and the test keeps the opposite ends.
    // O_CLOEXEC keeps them from processes started meanwhile, which could otherwise hold a pipe
    // open and hide its end.
    Peer() {
        int in[2], out[2], err[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        m_from_client.reset(in[0]);
        m_to_client.reset(out[1]);
        m_error.reset(err[1]);
        pipes = {.input = core::UniqueFd(in[1]),
                 .output = core::UniqueFd(out[0]),
                 .error = core::UniqueFd(err[0])};
    }

    // Blocks while the pipe is full, so it returns only when the client has read enough. A failed
    // write records a test failure and leaves the function instead of looping forever.
    void send(std::string_view bytes) {
        // One write may take just part of the bytes, so the rest is offered again until none is
        // left.
        while (!bytes.empty()) {
            ssize_t n = ::write(m_to_client.get(), bytes.data(), bytes.size());
            ASSERT_GT(n, 0);
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // The next line the client wrote (without "\n"); empty after 5 s.
    std::string line() {
        // A single read may bring several lines or half of one. What follows the first line break
        // stays in m_buffer for the next call, so the buffer is searched before the pipe is read.
        for (;;) {
            if (auto newline = m_buffer.find('\n'); newline != std::string::npos) {
                std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                return line;
            }
            pollfd entry{m_from_client.get(), POLLIN, 0};
            // The 5 s apply to each wait, not to the whole line. A timeout and a poll error both
            // end in an empty string, which no expected line equals.
            if (::poll(&entry, 1, 5000) <= 0)
                return "";
            char chunk[4096];
            ssize_t n = ::read(m_from_client.get(), chunk, sizeof chunk);
            // The client's end is closed or the read failed. A line begun but not finished stays
            // in the buffer and is not returned.
            if (n <= 0)
                return "";
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // The client sees the end of the server's output. Its input pipe stays open, so lines it has
    // written can still be read.
    void close_output() { m_to_client.reset(); }

    // Moved into Connection::start(), so a Peer serves one connection. The ends it keeps are
    // separate members and stay usable after the move.
    agents::codex::ServerPipes pipes;

  private:
    core::UniqueFd m_from_client;
    core::UniqueFd m_to_client;
    // Held open and not written to, so the client's error output stays silent but does not end
    // while the peer lives.
    core::UniqueFd m_error;
    std::string m_buffer;
};

// Gives each test a fresh connection, with request numbers starting at 1, and a peer that does
// only what the test tells it.
class ConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core::ignore_sigpipe(); // a write to a peer that closed must fail, not end the test process
        connection = Connection::start(m_runtime.io().get_executor(), std::move(peer.pipes), std::nullopt, {},
                                       [this](std::string_view line) {
                                           std::lock_guard lock(m_mutex);
                                           m_reported.emplace_back(line);
                                       });
    }
    void TearDown() override {
        // The close comes before the end of output, so the connection ends with the test's reason.
        // It goes on draining the pipe after a close, and closing the peer's end lets that finish.
        connection->close("test over");
        peer.close_output();
    }

    // The task starts running on the runtime's threads right away, not when the future is read.
    // The test thread is thus free to play the server meanwhile.
    template <typename T> std::future<T> start(core::Task<T> task) {
        return boost::asio::co_spawn(m_runtime.executor(), std::move(task), boost::asio::use_future);
    }
    // The limit decides what a forgotten answer does: when it passes, the request fails and the
    // whole connection closes with it.
    std::future<core::Result<Json>> request(std::string method, std::chrono::milliseconds limit = 5s) {
        return start(connection->request(std::move(method), Json::object(), limit));
    }
    // The next message of a route, waiting at most 5 s.
    std::optional<ServerMessage> next(const agents::codex::Route& route) {
        // 1000 tries with a pause of 5 ms give the 5 s. The queue is polled because the test
        // thread is not a coroutine and cannot await it.
        for (int i = 0; i < 1000; ++i) {
            if (auto message = route->try_pop())
                return message;
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }
    // The next notification of a route; the notifications of one message are kept for the next calls.
    std::optional<Json> next_notification(const agents::codex::Route& route) {
        // The leftovers are kept per route, so reading from A does not consume what came for B.
        // The map leaves its entries in place, so the reference stays valid.
        auto& read = m_read[route.get()];
        if (read.empty()) {
            auto message = next(route);
            if (!message)
                return std::nullopt;
            // One queued message can yield several notifications. They are unpacked together and
            // handed out one per call, in their order.
            agents::codex::NotificationReader notifications(std::move(*message));
            while (auto notification = notifications.next())
                read.push_back(std::move(*notification));
        }
        // Still empty after a message arrived: it held no notification, and the caller gets the
        // same answer as after a timeout.
        if (read.empty())
            return std::nullopt;
        Json notification = std::move(read.front());
        read.pop_front();
        return notification;
    }

    std::map<const void*, std::deque<Json>> m_read;
    // Declared before the peer and the connection, so it is destroyed after both and its threads
    // are still there while these two are taken down.
    core::Runtime m_runtime{core::Runtime::Options{.task_threads = 4, .blocking_threads = 1}};
    Peer peer;
    std::shared_ptr<Connection> connection;
    std::mutex m_mutex;
    std::vector<std::string> m_reported;
};

// The line of the first request is read before the second starts. Otherwise the two could be
// numbered in either order, since tasks run on several threads.
TEST_F(ConnectionTest, RequestsAreNumberedFromOneAndGetTheirOwnAnswers) {
    auto first = request("initialize");
    EXPECT_EQ(peer.line(), R"({"id":1,"method":"initialize","params":{}})");
    auto second = request("thread/start");
    EXPECT_EQ(peer.line(), R"({"id":2,"method":"thread/start","params":{}})");
    // The answers come in reverse order in a single write, with spaces around one of them and an
    // empty line at the end. Matching by id makes the order irrelevant, and the blanks must not
    // count as messages.
    peer.send("{\"id\":2,\"result\":{\"b\":2}}\n  {\"id\":1,\"result\":{\"a\":1}}  \n\n");
    EXPECT_EQ(first.get(), Json::parse(R"({"a":1})"));
    EXPECT_EQ(second.get(), Json::parse(R"({"b":2})"));
    // A notification gets no id and expects no answer, so its task is done as soon as the line has
    // been written.
    auto sent = start(connection->notify("initialized", Json::object(), 1s));
    EXPECT_TRUE(sent.get());
    EXPECT_EQ(peer.line(), R"({"method":"initialized","params":{}})");
}

TEST_F(ConnectionTest, FailingAnswers) {
    struct Case {
        std::string answer;
        core::Result<Json> outcome;
    };
    // The presence of "error" decides, not its value: null still fails, with a general text. An
    // answer with neither "error" nor "result" counts as success with a null value, as long as the
    // line could be kept whole.
    std::vector<Case> cases{
        {R"({"error":null})", core::fail("ChatGPT app server returned an error")},
        {R"({"error":"plain"})", core::fail("plain")},
        {R"({"error":{"message":"boom"}})", core::fail("boom")},
        {R"({})", Json()},
    };
    std::uint64_t id = 1;
    for (const auto& row : cases) {
        auto answer = request("x");
        EXPECT_EQ(peer.line(), R"({"id":)" + std::to_string(id) + R"(,"method":"x","params":{}})");
        Json reply = Json::parse(row.answer);
        // The row gives only the body, and the id is added here because it grows with each request
        // on the shared connection. The expected line above used the same number before it was
        // raised.
        reply["id"] = id++;
        peer.send(core::json::dump(reply) + "\n");
        EXPECT_EQ(answer.get(), row.outcome) << row.answer;
    }
}

// The methods of the notifications a route receives, then "closed: REASON"; waits at most 5 s for the close.
std::vector<std::string> received_until_closed(const agents::codex::Route& route) {
    std::vector<std::string> seen;
    // Only the rounds that find the queue empty take time, so a route with many messages is not
    // cut short by the clock.
    for (int i = 0; i < 1000; ++i) {
        std::optional<ServerMessage> message = route->try_pop();
        if (!message) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        // The reason for the close is the last thing a route gets, so reading stops here. A result
        // without "closed: " at its end means that the close did not come in time.
        if (const auto* closed = std::get_if<Closed>(&*message)) {
            seen.push_back("closed: " + closed->reason);
            break;
        }
        agents::codex::NotificationReader notifications(*message);
        while (auto notification = notifications.next())
            seen.push_back((*notification)["method"].get<std::string>());
    }
    return seen;
}

// A server that lets a request's time pass serves no turn any more: every waiting request and route ends with
// a plain reason, and the connection is never used again.
TEST(ConnectionEnds, WhenTheServerStopsAnswering) {
    core::ignore_sigpipe();
    const std::string stopped = "ChatGPT app server stopped responding.";
    core::Runtime runtime{core::Runtime::Options{.task_threads = 2, .blocking_threads = 1}};
    Peer peer;
    auto connection = Connection::start(runtime.io().get_executor(), std::move(peer.pipes), std::nullopt,
                                        {.max_line = 1024}, nullptr);
    auto start = [&](std::string method, std::chrono::milliseconds limit) {
        return boost::asio::co_spawn(runtime.executor(),
                                     connection->request(std::move(method), Json::object(), limit),
                                     boost::asio::use_future);
    };
    auto route = std::make_shared<core::AsyncQueue<ServerMessage>>();
    connection->register_route("A", route);
    // The short limit belongs to this request alone. The second one has 60 s, so when it ends
    // early it must be because of the connection.
    auto slow = start("slow", 500ms);
    EXPECT_EQ(peer.line(), R"({"id":1,"method":"slow","params":{}})");
    auto other = start("other", 60s);
    EXPECT_EQ(peer.line(), R"({"id":2,"method":"other","params":{}})");
    // None of these answers request 1, which times out; request 2 never gets its answer either.
    peer.send("{\"id\":\"1\",\"result\":{}}\n{\"id\":-1}\n{\"id\":1.0}\nnot json\n[1]\n"
              R"({"method":"before","params":{"threadId":"A"}})"
              "\n");

    // The request that ran out of time is named in its own error. The other one gets the general
    // reason, because its own time had not passed.
    auto slow_outcome = slow.get();
    ASSERT_FALSE(slow_outcome);
    EXPECT_EQ(slow_outcome.error(), "ChatGPT app server request timed out: slow");
    auto other_outcome = other.get();
    ASSERT_FALSE(other_outcome);
    EXPECT_EQ(other_outcome.error(), stopped);
    // The route got what came before, then the reason.
    EXPECT_EQ(received_until_closed(route), (std::vector<std::string>{"before", "closed: " + stopped}));
    EXPECT_FALSE(connection->alive());
    // Ended requests leave the table, so an answer that arrives late finds nothing to wake.
    EXPECT_EQ(connection->pending_count(), 0u);
    // A request on a closed connection fails with a text of its own at once and does not wait out
    // its limit.
    EXPECT_EQ(start("later", 1s).get().error(), "ChatGPT app server is not running.");
    peer.close_output();
}

// A line the client cannot keep whole (past the limit, not UTF-8, not JSON) reaches only what it belongs to:
// its request, its thread's turn, or the refusal of its server request. The server goes on serving the rest.
TEST(ConnectionUnusableLines, ReachOnlyWhatTheyBelongTo) {
    core::ignore_sigpipe();
    const std::string too_large = "ChatGPT app server sent a message too large to read.";
    const std::string unreadable = "ChatGPT app server sent a message that could not be read.";
    // Past the limit by far, and across several of the reader's reads.
    const std::string big(300 * 1024, 'x');
    struct Case {
        std::string name;
        std::string line;
        std::string request;      // request 1's outcome: "ok: JSON", "error: TEXT", or "waiting"
        std::string route_a;      // what thread A's route got before the next line: "", or "PROBLEM: JSON"
        std::string written = {}; // what the client wrote back
    };
    // What survives from a line is its small parts. In the first row the preview and the turns go
    // while the thread's id and status stay, which is enough to use the answer. Where the parts
    // kept hold neither a result nor an error, the request fails with the problem's text.
    std::vector<Case> cases{
        {"a resume's answer holding the history",
         R"({"id":1,"result":{"thread":{"id":"T","preview":")" + big + R"(","turns":[{"items":[")" + big +
             R"("]}],"status":"idle"}}})",
         R"(ok: {"thread":{"id":"T","status":"idle"}})", ""},
        {"an error answer", R"({"id":1,"error":{"data":")" + big + R"(","message":"denied"}})",
         "error: denied", ""},
        {"an answer with neither result nor error", R"({"id":1,"other":")" + big + R"("})",
         "error: " + too_large, ""},
        {"an answer that is not JSON", R"({"id":1,"result":{"thread":)", "error: " + unreadable, ""},
        {"an answer that is not UTF-8", "{\"id\":1,\"result\":{\"a\":\"\xff\"}}", "error: " + unreadable, ""},
        {"a notification of thread A",
         R"({"method":"item/agentMessage/delta","params":{"delta":")" + big + R"(","threadId":"A"}})",
         "waiting", too_large + R"(: {"method":"item/agentMessage/delta","params":{"threadId":"A"}})"},
        {"a notification of thread A that is not UTF-8",
         "{\"method\":\"turn/completed\",\"params\":{\"threadId\":\"A\",\"text\":\"\xfe\"}}", "waiting",
         unreadable + R"(: {"method":"turn/completed","params":{"threadId":"A"}})"},
        {"a notification of no thread", R"({"method":"account/updated","params":{"x":")" + big + R"("}})",
         "waiting", ""},
        {"a server request",
         R"({"id":"s1","method":"item/tool/requestUserInput","params":{"q":")" + big + R"("}})", "waiting",
         "",
         R"({"error":{"code":-32601,"message":"Interactive approval is not available in Brisal Desktop"},"id":"s1"})"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row has its own runtime, peer and connection, so its first request is number 1
        // again and a row that goes wrong cannot affect the next.
        core::Runtime runtime{core::Runtime::Options{.task_threads = 2, .blocking_threads = 1}};
        Peer peer;
        auto connection = Connection::start(runtime.io().get_executor(), std::move(peer.pipes), std::nullopt,
                                            {.max_line = 1024}, nullptr);
        auto a = std::make_shared<core::AsyncQueue<ServerMessage>>();
        auto b = std::make_shared<core::AsyncQueue<ServerMessage>>();
        connection->register_route("A", a);
        connection->register_route("B", b);
        auto first = boost::asio::co_spawn(runtime.executor(), connection->request("r", Json::object(), 10s),
                                           boost::asio::use_future);
        EXPECT_EQ(peer.line(), R"({"id":1,"method":"r","params":{}})");
        // The second line follows directly after the bad one. If it arrives whole, the reader has
        // found the end of the bad line and continued from there.
        peer.send(row.line + "\n" + R"({"method":"after","params":{"threadId":"A"}})" + "\n");
        if (!row.written.empty()) {
            EXPECT_EQ(peer.line(), row.written);
        }

        // Thread A's route: the reduced notification (if any), then the next line as it came.
        std::vector<std::string> seen;
        // "after" is the marker for the end: lines are handled in order, so whatever the bad line
        // had for this route is in the list by then.
        for (int i = 0; i < 1000 && (seen.empty() || seen.back() != "after"); ++i) {
            std::optional<ServerMessage> message = a->try_pop();
            if (!message) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            // A reduced notification is a type of its own, so a turn can tell that content is
            // missing. It carries the reason and the small parts that were kept, such as the
            // method and the thread id.
            if (const auto* reduced = std::get_if<agents::codex::ReducedNotification>(&*message)) {
                seen.push_back(reduced->problem + ": " + core::json::dump(reduced->message));
                continue;
            }
            agents::codex::NotificationReader notifications(*message);
            while (auto notification = notifications.next())
                seen.push_back((*notification)["method"].get<std::string>());
        }
        std::vector<std::string> expected;
        if (!row.route_a.empty())
            expected.push_back(row.route_a);
        expected.push_back("after");
        EXPECT_EQ(seen, expected);
        // Also holds for the row without a thread. Kept whole, such a notification goes to every
        // route, but here it is dropped, since a reduced one could end turns that have nothing to
        // do with it.
        EXPECT_EQ(b->size(), 0u);

        // Looking without waiting shows that the request has not failed. The answer sent next then
        // proves that it is still registered and not forgotten.
        if (row.request == "waiting") {
            EXPECT_EQ(first.wait_for(0ms), std::future_status::timeout);
            peer.send(R"({"id":1,"result":{"later":true}})"
                      "\n");
            EXPECT_EQ(first.get(), Json::parse(R"({"later":true})"));
        } else {
            auto outcome = first.get();
            // The four characters of "ok: " are cut off and the rest is read as JSON, so the
            // comparison is by value and not by text.
            if (row.request.starts_with("ok: ")) {
                ASSERT_TRUE(outcome) << outcome.error();
                EXPECT_EQ(*outcome, Json::parse(row.request.substr(4)));
            } else {
                ASSERT_FALSE(outcome);
                EXPECT_EQ("error: " + outcome.error(), row.request);
            }
        }
        // The server still serves.
        EXPECT_TRUE(connection->alive());
        // A second exchange proves more than alive() does: the connection still writes, reads and
        // matches ids after the bad line.
        auto next = boost::asio::co_spawn(runtime.executor(), connection->request("n", Json::object(), 10s),
                                          boost::asio::use_future);
        EXPECT_EQ(peer.line(), R"({"id":2,"method":"n","params":{}})");
        peer.send(R"({"id":2,"result":{}})"
                  "\n");
        EXPECT_TRUE(next.get());
        connection->close("case over");
        peer.close_output();
    }
}

// No one is there to approve anything, and a server left without an answer would wait. The refusal
// is therefore sent at once, without a route or a pending request being involved.
TEST_F(ConnectionTest, ServerRequestsAreRefusedWithTheirOwnId) {
    // A line with both an id and a method is a request, even when the id is null. Testing the id
    // for a value instead of its presence would take the second line for a notification and leave
    // it unanswered.
    peer.send("{\"id\":\"apr-1\",\"method\":\"item/commandExecution/requestApproval\",\"params\":{}}\n"
              "{\"id\":null,\"method\":\"x\"}\n{\"id\":7,\"method\":\"y\"}\n");
    const std::string refusal =
        R"({"error":{"code":-32601,"message":"Interactive approval is not available in Brisal Desktop"},"id":)";
    // The refusals come in the order of the requests, with each id in the type the server used.
    EXPECT_EQ(peer.line(), refusal + "\"apr-1\"}");
    EXPECT_EQ(peer.line(), refusal + "null}");
    EXPECT_EQ(peer.line(), refusal + "7}");
}

// The five lines cover the places where a thread id may stand: "params.threadId",
// "params.thread.id" and the top level. "n3" names a thread without a route and is dropped, while
// "n4" names none and goes to both.
TEST_F(ConnectionTest, NotificationsGoToTheirThreadOrToEveryRoute) {
    auto a = std::make_shared<core::AsyncQueue<ServerMessage>>();
    auto b = std::make_shared<core::AsyncQueue<ServerMessage>>();
    connection->register_route("A", a);
    connection->register_route("B", b);
    peer.send(R"({"method":"n1","params":{"threadId":"A"}})"
              "\n"
              R"({"method":"n2","params":{"thread":{"id":"B"}}})"
              "\n"
              R"({"method":"n3","params":{"threadId":"nobody"}})"
              "\n"
              R"({"method":"n4","params":{}})"
              "\n"
              R"({"method":"n5","threadId":"A"})"
              "\n");
    auto method = [&](const agents::codex::Route& route) {
        auto notification = next_notification(route);
        if (!notification)
            return std::string("none");
        return (*notification)["method"].get<std::string>();
    };
    EXPECT_EQ(method(a), "n1");
    EXPECT_EQ(method(a), "n4");
    // "n5" was sent last, so once it has arrived the lines before it have been handled. This is
    // why the two queues can be checked right after.
    EXPECT_EQ(method(a), "n5");
    EXPECT_EQ(method(b), "n2");
    EXPECT_EQ(method(b), "n4");
    // Had "n3" been treated like a notification without a thread, it would have turned up in both
    // queues.
    EXPECT_EQ(a->size() + b->size(), 0u);

    // A second route for a thread ends the first one.
    auto replacement = std::make_shared<core::AsyncQueue<ServerMessage>>();
    connection->register_route("A", replacement);
    // The old queue is closed and not just forgotten, so a turn still reading from it wakes up
    // instead of waiting for messages that now go elsewhere.
    EXPECT_TRUE(a->is_closed());
    connection->unregister_route("B");
    // A was registered twice but counts once, and B is gone, which leaves 1.
    EXPECT_EQ(connection->route_count(), 1u);
}

TEST_F(ConnectionTest, ACloseReachesEveryPendingRequestAndRouteOnce) {
    auto route = std::make_shared<core::AsyncQueue<ServerMessage>>();
    connection->register_route("A", route);
    auto one = request("a");
    auto two = request("b");
    // Both lines are read before the output is closed, in whichever order they came. Otherwise a
    // request might start after the close and fail with the other text.
    EXPECT_FALSE(peer.line().empty());
    EXPECT_FALSE(peer.line().empty());
    peer.close_output();
    for (auto* waiting : {&one, &two}) {
        auto outcome = waiting->get();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "ChatGPT app server closed unexpectedly.");
    }
    auto message = next(route);
    ASSERT_TRUE(message);
    // The variant has to be checked first, since std::get on another alternative would throw.
    ASSERT_TRUE(std::holds_alternative<Closed>(*message));
    EXPECT_EQ(std::get<Closed>(*message).reason, "ChatGPT app server closed unexpectedly.");
    EXPECT_FALSE(connection->alive());
    // Later closes change nothing; later requests and routes learn of the close at once.
    connection->close("again");
    // The second close adds no message, so a turn cannot be ended twice.
    EXPECT_EQ(route->size(), 0u);
    auto late = request("c").get();
    EXPECT_EQ(late.error(), "ChatGPT app server is not running.");
    auto late_route = std::make_shared<core::AsyncQueue<ServerMessage>>();
    connection->register_route("L", late_route);
    // No waiting is needed: registering on a closed connection puts the reason into the queue
    // straight away. A turn that comes too late thus ends like the others, and "again" has not
    // replaced the first reason.
    auto closed = late_route->try_pop();
    ASSERT_TRUE(closed && std::holds_alternative<Closed>(*closed));
    EXPECT_EQ(std::get<Closed>(*closed).reason, "ChatGPT app server closed unexpectedly.");
}

TEST_F(ConnectionTest, AReadErrorClosesAndTheRestIsDrained) {
    auto waiting = request("a");
    EXPECT_FALSE(peer.line().empty());
    // A server that goes on writing after the close is never blocked: far more than a pipe holds gets
    // through.
    connection->close("closed by test");
    EXPECT_EQ(waiting.get().error(), "closed by test");
    // 64 lines of 65537 bytes come to a little over 4 MiB. If nobody read the pipe, send() would
    // block and the test would hang, so returning from the loop is itself the check.
    std::string line(64 * 1024, 'x');
    line += '\n';
    for (int i = 0; i < 64; ++i)
        peer.send(line);
}

// The text of 5000 bytes exceeds the 4096 up to which Linux keeps a single pipe write in one
// piece. Unbroken lines therefore depend on the connection writing one after the other.
TEST_F(ConnectionTest, ConcurrentRequestsWriteWholeLines) {
    std::vector<std::future<core::Result<Json>>> waiting;
    for (int i = 0; i < 200; ++i)
        waiting.push_back(
            start(connection->request("m", Json{{"text", std::string(5000, 'a' + i % 26)}}, 5s)));
    std::set<std::uint64_t> ids;
    for (int i = 0; i < 200; ++i) {
        // The requests are still being written while the first are read and answered. Together
        // they are about a million bytes, more than a pipe holds by default, so the writers have
        // to wait for this loop.
        auto line = peer.line();
        auto parsed = core::json::parse(line);
        ASSERT_TRUE(parsed) << line.substr(0, 80);
        // The order of the lines is not fixed, so the id is taken from the line itself and used
        // for the answer.
        ids.insert((*parsed)["id"].get<std::uint64_t>());
        peer.send("{\"id\":" + std::to_string((*parsed)["id"].get<std::uint64_t>()) + "}\n");
    }
    // 200 different numbers with 1 as the lowest and 200 as the highest leave no gap and no
    // repeat.
    EXPECT_EQ(ids.size(), 200u);
    EXPECT_EQ(*ids.begin(), 1u);
    EXPECT_EQ(*ids.rbegin(), 200u);
    // The answers hold just an id, which counts as success with a null value.
    for (auto& one : waiting)
        EXPECT_TRUE(one.get());
}

} // namespace

namespace {

// Reading and writing must not depend on each other. If the reader waited for its refusals to be
// written, a server that has stopped reading would also cut off the notifications of the running
// turns.
TEST_F(ConnectionTest, AServerThatStopsReadingBlocksNeitherRequestsNorRouting) {
    // The peer reads nothing: a line larger than the pipe cannot be written.
    auto stuck = start(connection->request("big", Json{{"text", std::string(1 << 20, 'x')}}, 2s));

    // Refusals queue behind the stuck line; notifications are still routed meanwhile.
    auto route = std::make_shared<core::AsyncQueue<ServerMessage>>();
    connection->register_route("A", route);
    // Each of these lines asks for a refusal, and none can be written while the large line blocks
    // the pipe. The notification that follows gets through only if the refusals wait in a queue of
    // their own.
    for (int i = 0; i < 100; ++i)
        peer.send("{\"id\":" + std::to_string(i) + ",\"method\":\"approve\"}\n");
    peer.send(R"({"method":"still","params":{"threadId":"A"}})"
              "\n");
    // The message has to arrive while the large request is still stuck. After the timeout the
    // route would get nothing more than the close.
    auto message = next(route);
    ASSERT_TRUE(message);
    auto notification = agents::codex::NotificationReader(std::move(*message)).next();
    ASSERT_TRUE(notification);
    EXPECT_EQ((*notification)["method"], "still");

    // Once the write's time has passed, the server counts as hung.
    auto outcome = stuck.get();
    ASSERT_FALSE(outcome);
    // The request's limit includes the time for writing, so a line that never leaves ends with the
    // same text as an answer that never comes.
    EXPECT_EQ(outcome.error(), "ChatGPT app server request timed out: big");
    EXPECT_EQ(connection->pending_count(), 0u);
    // Part of the large line may already be in the pipe, so no further line could follow it
    // cleanly. Closing the connection is the way out, and the route learns of it next.
    EXPECT_FALSE(connection->alive());
    auto closed = next(route);
    ASSERT_TRUE(closed && std::holds_alternative<Closed>(*closed));
    EXPECT_EQ(std::get<Closed>(*closed).reason, "ChatGPT app server stopped responding.");
}

} // namespace
