#include "platform/bridge.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake_desktop.h"

namespace {

using core::json::Json;
using core::json::OrderedJson;

// The sender used unless a test names another; the refusal cases pass a foreign origin or an empty
// one in its place.
constexpr std::string_view kPage = "brisal://localhost/index.html";

// Each call is noted before its result is returned, so a test can tell a command that reached the
// host and failed from one that was refused earlier.
class RecordingHost : public platform::FrameworkHost {
  public:
    core::Result<void> set_zoom(double level) override {
        // std::to_string writes a double with six decimals, so a level of 1.2 is recorded as "zoom
        // 1.200000".
        calls.push_back("zoom " + std::to_string(level));
        return {};
    }
    core::Result<void> start_dragging() override {
        calls.push_back("drag");
        // A failure with a text of its own, so that the tests can see the host's wording arrive
        // unchanged in the error envelope.
        return core::fail("no button press");
    }
    core::Result<void> restart() override {
        calls.push_back("restart");
        return core::fail("restart failed");
    }
    platform::Notifier& notifier() override { return notifications; }

    std::vector<std::string> calls;
    platform::testing::RecordingNotifier notifications;
};

// Answers every updater command with its name and arguments.
class EchoUpdater : public platform::UpdaterHost {
  public:
    void updater_command(std::string_view command, const Json& args,
                         std::function<void(platform::CommandOutcome)> reply) override {
        // The reply runs before this method returns. The arguments pass through their JSON text to
        // become the ordered type that the outcome holds.
        reply(OrderedJson{{"command", command}, {"args", OrderedJson::parse(args.dump())}});
    }
};

struct Fixture {
    Fixture()
        : bridge(
              main, host, updater,
              [this](std::string_view name, Json args, std::function<void(platform::CommandOutcome)> reply) {
                  // Recorded before the name is looked at, so even a command without a body leaves
                  // an entry; an empty list means that the bridge stopped the message itself.
                  dispatched.push_back(std::string(name) + " " + args.dump());
                  if (name == "probe_runtimes") {
                      // Keeps the call open. Nothing is answered until a test invokes `later`, as
                      // with a body that ends long after the dispatch.
                      later = std::move(reply);
                      return true;
                  }
                  if (name == "load_local_state") {
                      // The opposite case: the answer is given while the dispatcher is still
                      // running, inside the bridge's own call.
                      reply(core::fail("unknown persisted state key"));
                      return true;
                  }
                  // False says that no body exists for the name, which the bridge turns into its
                  // "not found" error.
                  return false;
              },
              platform::PageBuild::Release) {}

    // Handles one message and runs the main-thread queue; the envelopes delivered so far.
    std::vector<std::string> send(std::string_view message, std::string_view sender = kPage) {
        bridge.handle(sender, message, [this](std::vector<std::string> envelopes) {
            for (std::string& envelope : envelopes)
                replies.push_back(std::move(envelope));
        });
        main.run_pending();
        // A copy of everything delivered since `replies` was last cleared, not just the envelopes
        // of this message.
        return replies;
    }
    // For messages that expect a single envelope. Any other number gives a text such as "replies:
    // 0", which equals no envelope, so a failed comparison shows the count.
    std::string reply_to(std::string_view message, std::string_view sender = kPage) {
        replies.clear();
        auto got = send(message, sender);
        return got.size() == 1 ? got.front() : "replies: " + std::to_string(got.size());
    }

    platform::testing::FakeMainThread main;
    RecordingHost host;
    EchoUpdater updater;
    std::vector<std::string> dispatched;
    std::function<void(platform::CommandOutcome)> later;
    std::vector<std::string> replies;
    platform::Bridge bridge;
};

// Expected values are built with the bridge's own envelope function; the literal form of an
// envelope is pinned separately in the first test.
std::string error(std::string_view text) {
    return platform::reply_envelope(core::fail(std::string(text)));
}
std::string ok(const OrderedJson& value) {
    return platform::reply_envelope(value);
}

TEST(Bridge, EnvelopesCarryTheValueOrThePlainText) {
    // "b" stands before "a" on purpose: the value must keep the order of insertion, not be sorted
    // by key.
    EXPECT_EQ(ok(OrderedJson{{"b", 1}, {"a", 2}}), R"({"ok":true,"value":{"b":1,"a":2}})");
    EXPECT_EQ(ok(nullptr), R"({"ok":true,"value":null})");
    EXPECT_EQ(error("HOME is not set"), R"({"ok":false,"error":"HOME is not set"})");
}

// A long list goes in parts of whole elements, each about the part size, the last settling the call; joined,
// the parts' elements are the list as it would be written whole.
TEST(Bridge, ALongListIsAnsweredInParts) {
    struct Case {
        const char* name;
        platform::CommandOutcome outcome;
        std::vector<std::string> expected;
    };
    // With a part size of 16, the two short strings and their comma take 13 characters and share a
    // part. The object is longer than 16 by itself, so it closes that part and travels alone, and
    // 1 and 2 are left for the final envelope.
    const OrderedJson list =
        OrderedJson::array({"aaaa", "bbbb", OrderedJson{{"c", "cccccccccccccccccc"}}, 1, 2});
    const std::vector<Case> cases = {
        {"short list", OrderedJson::array({1, 2}), {ok(OrderedJson::array({1, 2}))}},
        {"empty list", OrderedJson::array(), {ok(OrderedJson::array())}},
        {"not a list", OrderedJson(std::string(100, 'x')), {ok(std::string(100, 'x'))}},
        {"error", core::fail(std::string("no")), {error("no")}},
        {"long list, an element longer than a part alone",
         list,
         {R"({"ok":true,"part":["aaaa","bbbb"]})", R"({"ok":true,"part":[{"c":"cccccccccccccccccc"}]})",
          R"({"ok":true,"value":[1,2]})"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::reply_envelopes(c.outcome, 16), c.expected) << c.name;
    // Without an explicit part size the same list fits in one envelope.
    EXPECT_EQ(platform::reply_envelopes(list), std::vector<std::string>{ok(list)});
}

TEST(Bridge, RefusesBeforeDispatch) {
    struct Case {
        const char* name;
        std::string_view sender;
        std::string_view message;
        std::string expected;
    };
    // A message of the wrong shape gets one general text, while a refused name or sender gets the
    // "not allowed" text with the command in it. The last case passes these checks and fails only
    // at the dispatcher.
    const std::vector<Case> cases = {
        {"framework command outside the list", kPage, R"({"cmd":"plugin:window|close","args":{}})",
         error("command plugin:window|close not allowed")},
        {"near-miss name", kPage, R"({"cmd":"Probe_runtimes"})", error("command Probe_runtimes not allowed")},
        {"other origin", "https://evil.example/", R"({"cmd":"probe_runtimes","args":{}})",
         error("command probe_runtimes not allowed")},
        {"no document", "", R"({"cmd":"probe_runtimes"})", error("command probe_runtimes not allowed")},
        {"not JSON", kPage, "probe_runtimes", error("invalid command message")},
        {"no name", kPage, R"({"args":{}})", error("invalid command message")},
        {"arguments not an object", kPage, R"({"cmd":"probe_runtimes","args":[1]})",
         error("invalid command message")},
        {"duplicate key", kPage, R"({"cmd":"save_local_state","args":{"key":"a","key":"b"}})",
         error("invalid command message")},
        {"permitted but without a body", kPage, R"({"cmd":"list_skills","args":{}})",
         error("command list_skills not found")},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so that `dispatched` can hold only what this message
        // caused.
        Fixture f;
        EXPECT_EQ(f.reply_to(c.message, c.sender), c.expected) << c.name;
        // This one case does reach the dispatcher, which records the name before it declines it.
        if (std::string_view(c.name) != "permitted but without a body") {
            EXPECT_TRUE(f.dispatched.empty()) << c.name;
        }
    }
}

TEST(Bridge, AnswersApplicationCommandsOnceThroughTheMainThreadQueue) {
    Fixture f;
    f.bridge.handle(kPage, R"({"cmd":"load_local_state","args":{"key":"x"}})",
                    [&](std::vector<std::string> envelopes) { f.replies.push_back(envelopes.at(0)); });
    EXPECT_TRUE(f.replies.empty()); // never inside handle()
    f.main.run_pending();
    EXPECT_EQ(f.replies, std::vector<std::string>{error("unknown persisted state key")});
    EXPECT_EQ(f.dispatched, std::vector<std::string>{R"(load_local_state {"key":"x"})"});

    // A missing "args" reaches the dispatcher as an empty object; the answer comes when the body ends.
    f.replies.clear();
    f.send(R"({"cmd":"probe_runtimes"})");
    EXPECT_TRUE(f.replies.empty());
    f.later(OrderedJson::array({1}));
    f.main.run_pending();
    EXPECT_EQ(f.replies, std::vector<std::string>{ok(OrderedJson::array({1}))});
    EXPECT_EQ(f.dispatched.back(), "probe_runtimes {}");
}

TEST(Bridge, JoinsAMessageSentInParts) {
    Fixture f;
    // Sends one part and returns its answer. `more` says that further parts follow; such a part is
    // acknowledged with a null value, and only the last one gets the command's result.
    auto part = [&](std::uint64_t id, std::string_view text, bool more, std::string_view sender = kPage) {
        f.replies.clear();
        f.bridge.handle_part(sender, id, text, more, [&](std::vector<std::string> envelopes) {
            f.replies.push_back(envelopes.at(0));
        });
        f.main.run_pending();
        return f.replies.size() == 1 ? f.replies.front() : "replies: " + std::to_string(f.replies.size());
    };
    // Two messages in parts at once, each answered as a whole once its last part came.
    EXPECT_EQ(part(1, R"({"cmd":"load_lo)", true), ok(nullptr));
    // The two messages are interleaved, and the first is cut in the middle of its command name, so
    // parts must be kept by id and joined as text before anything is parsed.
    EXPECT_EQ(part(2, R"({"cmd":"plugin:event|listen",)", true), ok(nullptr));
    EXPECT_EQ(part(1, R"(cal_state","args":{"key":"x"}})", false), error("unknown persisted state key"));
    // Listening is answered by the bridge itself with the handler number, which is why the
    // dispatcher has seen only the other message.
    EXPECT_EQ(part(2, R"("args":{"event":"x","handler":7}})", false), ok(7));
    EXPECT_EQ(f.dispatched, std::vector<std::string>{R"(load_local_state {"key":"x"})"});
    // A part from outside the page drops its message; a part whose id is taken again starts a new one.
    EXPECT_EQ(part(3, R"({"cmd":)", true), ok(nullptr));
    EXPECT_EQ(part(3, R"("probe_runtimes"})", false, "https://evil.example/"),
              error("command message from outside the page"));
    // This text is a whole message by itself. Had the first part of id 3 survived, the joined text
    // would start with {"cmd":{"cmd": and lack a closing brace, and so be refused as invalid.
    EXPECT_EQ(part(3, R"({"cmd":"probe_runtimes"})", false), "replies: 0"); // answered when its body ends
    EXPECT_EQ(f.dispatched.back(), "probe_runtimes {}");
    // At most so many open messages, each at most the size of a message; a new page drops what is open.
    for (std::uint64_t id = 10; id < 10 + platform::kMaxMessagesInParts; ++id)
        EXPECT_EQ(part(id, "{", true), ok(nullptr));
    // The earlier ids are all finished or dropped, so the loop alone has filled the limit and one
    // more id is refused.
    EXPECT_EQ(part(99, "{", true), error("too many command messages in parts"));
    f.bridge.reset_page();
    EXPECT_EQ(part(99, "{", true), ok(nullptr));
    // One more than half the limit: a single such part fits after the "{" already held, while two
    // together pass the limit whether it is even or odd.
    const std::string half(platform::kMaxMessageBytes / 2 + 1, ' ');
    EXPECT_EQ(part(99, half, true), ok(nullptr));
    EXPECT_EQ(part(99, half, true), error("command message is too large"));
    // The oversized message was dropped along with its text, so the same id starts afresh and its
    // content reaches the dispatcher.
    EXPECT_EQ(part(99, R"({"cmd":"list_skills"})", false), error("command list_skills not found"));
}

TEST(Bridge, KeepsTheListenersOfTheCurrentPage) {
    Fixture f;
    // The handler number comes back as the listener's id, and is what `eventId` names when the
    // listener is removed.
    EXPECT_EQ(f.reply_to(R"({"cmd":"plugin:event|listen","args":{"event":"agent-event","handler":3}})"),
              ok(3));
    EXPECT_EQ(f.reply_to(R"({"cmd":"plugin:event|listen","args":{"event":"menu:view","handler":4}})"), ok(4));
    EXPECT_EQ(f.reply_to(R"({"cmd":"plugin:event|listen","args":{"event":"agent-event","handler":5}})"),
              ok(5));
    EXPECT_TRUE(f.bridge.has_listener("agent-event"));
    EXPECT_TRUE(f.bridge.has_listener("menu:view"));

    EXPECT_EQ(f.reply_to(R"({"cmd":"plugin:event|unlisten","args":{"event":"agent-event","eventId":3}})"),
              ok(nullptr));
    // Two listeners share this event; removing 3 leaves 5, and the event counts as listened to
    // until the last one goes.
    EXPECT_TRUE(f.bridge.has_listener("agent-event"));
    f.reply_to(R"({"cmd":"plugin:event|unlisten","args":{"event":"agent-event","eventId":5}})");
    EXPECT_FALSE(f.bridge.has_listener("agent-event"));

    f.bridge.reset_page();
    EXPECT_FALSE(f.bridge.has_listener("menu:view"));

    EXPECT_EQ(f.reply_to(R"({"cmd":"plugin:event|listen","args":{"event":"bad event","handler":1}})"),
              error("invalid event name"));
    EXPECT_EQ(f.reply_to(R"({"cmd":"plugin:event|listen","args":{"event":"x"}})"),
              error("command plugin:event|listen missing required key handler"));
}

TEST(Bridge, FrameworkCommands) {
    struct Case {
        std::string_view message;
        std::string expected;
        // Empty means that the host must not be called at all, as for a zoom of 0.1, which is
        // refused by its range before it gets there.
        std::optional<std::string> host_call;
    };
    const std::vector<Case> cases = {
        {R"({"cmd":"plugin:notification|is_permission_granted"})", ok(true), std::nullopt},
        {R"({"cmd":"plugin:notification|request_permission"})", ok("granted"), std::nullopt},
        {R"({"cmd":"plugin:webview|set_webview_zoom","args":{"value":1.2}})", ok(nullptr), "zoom 1.200000"},
        {R"({"cmd":"plugin:webview|set_webview_zoom","args":{"value":0.1}})",
         error("zoom level must be between 0.5 and 3"), std::nullopt},
        {R"({"cmd":"plugin:webview|set_webview_zoom","args":{"value":"1"}})",
         error("command plugin:webview|set_webview_zoom missing required key value"), std::nullopt},
        {R"({"cmd":"plugin:window|start_dragging"})", error("no button press"), "drag"},
        {R"({"cmd":"plugin:process|restart"})", error("restart failed"), "restart"},
        {R"({"cmd":"plugin:updater|check"})", ok({{"command", "check"}, {"args", OrderedJson::object()}}),
         std::nullopt},
        {R"({"cmd":"plugin:updater|download_and_install","args":{"rid":1}})",
         ok({{"command", "download_and_install"}, {"args", {{"rid", 1}}}}), std::nullopt},
    };
    for (const Case& c : cases) {
        Fixture f;
        EXPECT_EQ(f.reply_to(c.message), c.expected) << c.message;
        // Compares the whole list, so a second or unexpected host call fails the case too.
        EXPECT_EQ(f.host.calls,
                  c.host_call ? std::vector<std::string>{*c.host_call} : std::vector<std::string>{})
            << c.message;
    }
}

TEST(Bridge, NotifiesWithTitleAndBody) {
    Fixture f;
    EXPECT_EQ(
        f.reply_to(R"({"cmd":"plugin:notification|notify","args":{"title":"Done","body":"Task finished"}})"),
        ok(nullptr));
    // The title is also found inside an `options` object, and a missing body becomes an empty
    // text.
    EXPECT_EQ(f.reply_to(R"({"cmd":"plugin:notification|notify","args":{"options":{"title":"Only title"}}})"),
              ok(nullptr));
    EXPECT_EQ(f.reply_to(R"({"cmd":"plugin:notification|notify","args":{"body":"no title"}})"),
              error("command plugin:notification|notify missing required key title"));
    // A notification the desktop refuses fails its command with the desktop's text.
    f.host.notifications.refusal = "show notification: no server";
    EXPECT_EQ(f.reply_to(R"({"cmd":"plugin:notification|notify","args":{"title":"Refused"}})"),
              error("show notification: no server"));
    // The refused notification is listed because the recorder notes it despite refusing; the one
    // without a title is absent, as it failed before reaching the notifier.
    EXPECT_EQ(f.host.notifications.sent(),
              (std::vector<platform::testing::Notification>{
                  {"Done", "Task finished"}, {"Only title", ""}, {"Refused", ""}}));
}

} // namespace
