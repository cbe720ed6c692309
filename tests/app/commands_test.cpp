/*
 * Tests the path of a command from its name and JSON arguments to its single answer. The table
 * fixes which names exist and how each one runs, the registry attaches a body to a name, and the
 * dispatcher finds that body, runs it and hands the result to a responder. CommandArgs reads typed
 * values out of the payload and words the errors, which the tests compare as exact text.
 * Main-thread commands answer inside the dispatch call, while task commands answer from runtime
 * threads, so those tests wait on promises with a time limit.
 */
#include "app/commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake_desktop.h"

namespace {

using app::CommandArgs;
using app::CommandResult;
using app::Json;
using app::OrderedJson;

TEST(CommandTable, HasTheThirtyFourNamesAndThreeMainThreadCommands) {
    std::set<std::string_view> names;
    for (const app::CommandSpec& spec : app::command_table())
        names.insert(spec.name);
    EXPECT_EQ(names, (std::set<std::string_view>{
                         "cancel_agent_signin",
                         "delete_automation",
                         "delete_chat_attachments",
                         "delete_user_skill",
                         "get_launch_at_login",
                         "get_brisal_portfolio",
                         "keep_queued_messages",
                         "list_automations",
                         "list_native_sessions",
                         "list_brisal_commands",
                         "list_brisal_credentials",
                         "list_brisal_plugins",
                         "list_skills",
                         "load_local_state",
                         "load_native_session",
                         "logout_brisal",
                         "open_external_url",
                         "open_brisal_plugins",
                         "open_brisal_signing_setup",
                         "probe_runtimes",
                         "read_chat_attachment",
                         "request_brisal_account_change",
                         "resume_agent_turns",
                         "save_automation",
                         "save_local_state",
                         "save_brisal_signing_key",
                         "save_user_skill",
                         "search_native_sessions",
                         "set_launch_at_login",
                         "signin_agent",
                         "signout_agent",
                         "stage_chat_attachments",
                         "start_agent_turn",
                         "stop_agent_turn",
                     }));
    // The set drops repeated names, so comparing it with the expected names can't reveal a
    // duplicate. Only the size of the table itself does: a name listed twice makes the table one
    // longer than the set.
    EXPECT_EQ(names.size(), app::command_table().size()) << "a name listed twice";
    std::vector<std::string_view> main_thread;
    for (const app::CommandSpec& spec : app::command_table())
        if (spec.kind == app::CommandKind::MainThread)
            main_thread.push_back(spec.name);
    // This compares vectors, so the order of the three commands within the table matters as well
    // as their kind.
    EXPECT_EQ(main_thread, (std::vector<std::string_view>{"get_launch_at_login", "set_launch_at_login",
                                                          "open_external_url"}));
    EXPECT_NE(app::find_command("probe_runtimes"), nullptr);
    // Lookup is exact: a missing last letter, another case or a trailing space each has to give
    // null, as does the empty name.
    for (std::string_view name :
         {"probe_runtime", "Probe_runtimes", "probe_runtimes ", "plugin:event|listen", ""})
        EXPECT_EQ(app::find_command(name), nullptr) << name;
}

// Each table pairs a payload with either the value printed as JSON or the full error text, so one
// comparison covers success and failure. A string result therefore appears with its quotes, which
// keeps an empty string, printed as two quote characters, apart from an error.
TEST(CommandArgs, ReadsNamedArgumentsWithTheArgumentTexts) {
    const std::string missing = "command set_launch_at_login missing required key enabled";
    const std::string invalid = "invalid argument `enabled` for command `set_launch_at_login`: ";
    struct Case {
        const char* payload;
        std::string expected; // the value as JSON, or the error text
    };
    // A payload that is null counts as having no arguments, but a key that is present with null is
    // a type error with its own text. Extra keys are ignored, and neither 1 nor "true" is
    // converted to a boolean.
    const std::vector<Case> boolean_cases = {
        {R"({"enabled":true})", "true"},
        {R"({"enabled":false,"other":1})", "false"},
        {R"({})", missing},
        {R"(null)", missing},
        {R"({"enabled":null})", invalid + "invalid type: null, expected a value"},
        {R"({"enabled":"true"})", invalid + "invalid type: string, expected a boolean"},
        {R"({"enabled":1})", invalid + "invalid type: integer, expected a boolean"},
    };
    for (const Case& c : boolean_cases) {
        CommandArgs args("set_launch_at_login", Json::parse(c.payload));
        auto value = args.boolean("enabled");
        EXPECT_EQ(value ? Json(*value).dump() : value.error(), c.expected) << c.payload;
    }

    // An empty string is a valid text. The error tells 7 from 1.5 by calling them integer and
    // number, and keys are case-sensitive, so `Key` leaves `key` missing.
    const std::vector<Case> text_cases = {
        {R"({"key":"conversations"})", R"("conversations")"},
        {R"({"key":""})", R"("")"},
        {R"({"key":7})",
         "invalid argument `key` for command `load_local_state`: invalid type: integer, expected a string"},
        {R"({"key":1.5})",
         "invalid argument `key` for command `load_local_state`: invalid type: number, expected a string"},
        {R"({"key":{}})",
         "invalid argument `key` for command `load_local_state`: invalid type: object, expected a string"},
        {R"({"Key":"x"})", "command load_local_state missing required key key"},
    };
    for (const Case& c : text_cases) {
        CommandArgs args("load_local_state", Json::parse(c.payload));
        auto value = args.text("key");
        EXPECT_EQ(value ? Json(*value).dump() : value.error(), c.expected) << c.payload;
    }

    // For an optional text, an absent key and an explicit null mean the same, no value, while a
    // wrong type is still an error.
    const std::vector<Case> cursor_cases = {
        {R"({})", "null"},
        {R"({"cursor":null})", "null"},
        {R"({"cursor":"page-2"})", R"("page-2")"},
        {R"({"cursor":2})",
         "invalid argument `cursor` for command `list_brisal_plugins`: invalid type: integer, "
         "expected a string"},
    };
    for (const Case& c : cursor_cases) {
        CommandArgs args("list_brisal_plugins", Json::parse(c.payload));
        auto value = args.optional_text("cursor");
        // Two layers are unwrapped: the outer one holds the value or an error, the inner one says
        // whether a cursor was given. An absent cursor is printed as null to fit the table.
        EXPECT_EQ(value ? (*value ? Json(**value) : Json(nullptr)).dump() : value.error(), c.expected)
            << c.payload;
    }

    // One element of the wrong type fails the whole list, with the element's type in the text but
    // not its position. An empty list is accepted.
    const std::vector<Case> list_cases = {
        {R"({"paths":["/a","/b"]})", R"(["/a","/b"])"},
        {R"({"paths":[]})", "[]"},
        {R"({"paths":["/a",1]})",
         "invalid argument `paths` for command `delete_chat_attachments`: invalid type: "
         "integer, expected a string"},
        {R"({"paths":"/a"})", "invalid argument `paths` for command `delete_chat_attachments`: invalid type: "
                              "string, expected a sequence"},
    };
    for (const Case& c : list_cases) {
        CommandArgs args("delete_chat_attachments", Json::parse(c.payload));
        auto value = args.text_list("paths");
        EXPECT_EQ(value ? Json(*value).dump() : value.error(), c.expected) << c.payload;
    }

    // Unlike the typed readers, this one takes null as a real value, so only a missing key fails.
    const std::vector<Case> value_cases = {
        {R"({"value":null})", "null"},
        {R"({"value":{"a":[1]}})", R"({"a":[1]})"},
        {R"({})", "command save_local_state missing required key value"},
    };
    for (const Case& c : value_cases) {
        CommandArgs args("save_local_state", Json::parse(c.payload));
        auto value = args.value("value");
        EXPECT_EQ(value ? value->dump() : value.error(), c.expected) << c.payload;
    }
}

TEST(CommandArgs, RecordReadersGiveTheirReasonUnderTheKey) {
    // The reader sees just the value stored under the key and returns a bare reason. record() puts
    // the argument and command names in front of it, and reports an absent key in the same words
    // as the other readers.
    auto read = [](const Json& value) -> core::Result<std::string> {
        if (!value.contains("turnId"))
            return core::fail("missing field `turnId`");
        return value["turnId"].get<std::string>();
    };
    CommandArgs good("start_agent_turn", Json::parse(R"({"input":{"turnId":"t1"}})"));
    EXPECT_EQ(good.record("input", read), core::Result<std::string>("t1"));
    CommandArgs bad("start_agent_turn", Json::parse(R"({"input":{}})"));
    EXPECT_EQ(bad.record("input", read).error(),
              "invalid argument `input` for command `start_agent_turn`: missing field `turnId`");
    CommandArgs absent("start_agent_turn", Json::object());
    EXPECT_EQ(absent.record("input", read).error(), "command start_agent_turn missing required key input");
}

TEST(CommandRegistry, RefusesUnknownNamesWrongKindsAndSecondBodies) {
    app::CommandRegistry registry;
    auto task = [](app::AppContext&, CommandArgs) -> core::Task<CommandResult> {
        co_return OrderedJson(nullptr);
    };
    auto sync = [](app::AppContext&, const CommandArgs&) -> CommandResult { return OrderedJson(true); };
    EXPECT_TRUE(registry.add_task("probe_runtimes", task));
    EXPECT_TRUE(registry.add_main_thread("get_launch_at_login", sync));
    EXPECT_EQ(registry.add_task("probe_runtimes", task).error(), "command probe_runtimes registered twice");
    EXPECT_EQ(registry.add_task("probe_runtime", task).error(), "unknown command probe_runtime");
    // Neither this name nor list_skills has a body yet, so the refusal can only come from the kind
    // set in the table: a task for a main-thread command here, the reverse below.
    EXPECT_EQ(registry.add_task("open_external_url", task).error(),
              "command open_external_url registered with the wrong way of running");
    EXPECT_EQ(registry.add_main_thread("list_skills", sync).error(),
              "command list_skills registered with the wrong way of running");
}

// Members are built in declaration order, and the later ones are made from the earlier: the
// context from the runtime and desktop, the dispatcher from the context and registry. Keep that
// order when adding members. The tests register bodies after the dispatcher exists, so it has to
// see additions made to this registry later.
struct DispatchFixture {
    core::Runtime runtime{core::Runtime::Options{.task_threads = 4, .blocking_threads = 1}};
    platform::testing::FakeApplication desktop;
    app::AppContext context{runtime, desktop, std::make_shared<app::ProcessState>(),
                            nullptr, nullptr, nullptr};
    app::CommandRegistry registry;
    app::Dispatcher dispatcher{context, registry};
};

// Collects outcomes from any thread.
struct Outcomes {
    std::mutex mutex;
    std::vector<CommandResult> results;
    std::promise<void> done;
    // Set this before the first dispatch, since responders compare against it from other threads.
    std::size_t expected = 1;
    app::Responder responder() {
        return [this](CommandResult result) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(result));
            // Equality rather than "at least" means an extra answer is still stored but doesn't
            // set the promise again, which would throw. The surplus then shows up in the size of
            // `results`.
            if (results.size() == expected)
                done.set_value();
        };
    }
    // Call this once per object, because a promise gives out its future a single time. The limit
    // turns a lost answer into a failed test instead of a hang.
    bool wait() { return done.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready; }
};

TEST(Dispatcher, UnregisteredNamesAreNotHandled) {
    DispatchFixture f;
    bool responded = false;
    // The first name is in the command table but has no body in this registry, and the other two
    // are unknown. All are treated alike: dispatch returns false and leaves the responder
    // uncalled.
    for (std::string_view name : {"probe_runtimes", "probe_runtime", "Probe_runtimes"})
        EXPECT_FALSE(f.dispatcher.dispatch(name, Json::object(), [&](CommandResult) { responded = true; }))
            << name;
    EXPECT_FALSE(responded);
}

TEST(Dispatcher, MainThreadBodiesAnswerBeforeReturningAndArgumentErrorsSkipTheBody) {
    DispatchFixture f;
    int body_runs = 0;
    ASSERT_TRUE(f.registry.add_main_thread("set_launch_at_login",
                                           [&](app::AppContext&, const CommandArgs& args) -> CommandResult {
                                               // On a wrong type, TRY returns the error from here,
                                               // before the counter goes up, so `body_runs` counts
                                               // only calls whose arguments were read.
                                               TRY(bool enabled, args.boolean("enabled"));
                                               ++body_runs;
                                               return OrderedJson(enabled);
                                           }));
    std::vector<CommandResult> outcomes;
    auto collect = [&](CommandResult result) { outcomes.push_back(std::move(result)); };
    EXPECT_TRUE(f.dispatcher.dispatch("set_launch_at_login", Json{{"enabled", true}}, collect));
    // A bad argument still counts as handled: dispatch returns true and the error reaches the
    // responder. No wait or lock is needed before checking `outcomes`, since both answers arrive
    // inside the calls.
    EXPECT_TRUE(f.dispatcher.dispatch("set_launch_at_login", Json{{"enabled", "true"}}, collect));
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0], CommandResult(OrderedJson(true)));
    EXPECT_EQ(outcomes[1].error(), "invalid argument `enabled` for command `set_launch_at_login`: invalid "
                                   "type: string, expected a boolean");
    EXPECT_EQ(body_runs, 1);
}

TEST(Dispatcher, EveryCallSettlesExactlyOnceEvenWhenTheBodyThrows) {
    DispatchFixture f;
    ASSERT_TRUE(f.registry.add_main_thread(
        "get_launch_at_login",
        [](app::AppContext&, const CommandArgs&) -> CommandResult { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(
        f.registry.add_task("list_skills", [](app::AppContext&, CommandArgs) -> core::Task<CommandResult> {
            throw std::runtime_error("boom");
            // Never reached, but the co_return makes this lambda a coroutine. Without it the
            // exception would leave the plain call that creates the task instead of being raised
            // while the task runs.
            co_return OrderedJson(nullptr);
        }));
    ASSERT_TRUE(f.registry.add_task("load_local_state",
                                    [](app::AppContext&, CommandArgs args) -> core::Task<CommandResult> {
                                        CO_TRY(auto key, args.text("key"));
                                        co_return OrderedJson(key);
                                    }));

    Outcomes sync;
    EXPECT_TRUE(f.dispatcher.dispatch("get_launch_at_login", Json::object(), sync.responder()));
    ASSERT_TRUE(sync.wait());
    // The caller gets a fixed text; the exception's own message, "boom", isn't passed on.
    EXPECT_EQ(sync.results.front().error(), "background task failed");

    Outcomes tasks;
    tasks.expected = 3;
    EXPECT_TRUE(f.dispatcher.dispatch("list_skills", Json::object(), tasks.responder()));
    EXPECT_TRUE(f.dispatcher.dispatch("load_local_state", Json{{"key", "drafts"}}, tasks.responder()));
    EXPECT_TRUE(f.dispatcher.dispatch("load_local_state", Json::object(), tasks.responder()));
    ASSERT_TRUE(tasks.wait());
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // a second answer would show up here
    // Answers come from runtime threads, so the results are read under the same lock that the
    // responders take.
    std::lock_guard lock(tasks.mutex);
    ASSERT_EQ(tasks.results.size(), 3u);
    std::vector<std::string> seen;
    for (const auto& result : tasks.results)
        seen.push_back(result ? result->dump() : result.error());
    // The three tasks may finish in any order. Sorting gives a fixed one: the quote character
    // comes before the letters, then "background", then "command".
    std::ranges::sort(seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"\"drafts\"", "background task failed",
                                              "command load_local_state missing required key key"}));
}

// It runs once the responder has returned, for an error too, and reads the arguments as the body did.
TEST(Dispatcher, AnAnsweredBodyRunsAfterTheResponderWithTheCallsArguments) {
    DispatchFixture f;
    std::atomic<int> responded = 0;
    std::vector<std::string> seen;
    std::promise<void> answered;
    ASSERT_TRUE(f.registry.add_task(
        "load_local_state",
        [](app::AppContext&, CommandArgs args) -> core::Task<CommandResult> {
            CO_TRY(auto key, args.text("key"));
            co_return OrderedJson(key);
        },
        [&](app::AppContext&, const CommandArgs& args) {
            auto key = args.text("key");
            // Records how many answers had been given when this ran. The first round must read "1
            // drafts"; running ahead of the responder would give "0 drafts".
            seen.push_back(std::to_string(responded.load()) + " " + (key ? *key : key.error()));
            answered.set_value();
        }));
    for (Json args : {Json{{"key", "drafts"}}, Json::object()}) {
        // A promise can be set only once, so each round gets a new one, put in place before
        // dispatch because the callback sets it from another thread. Waiting for it also keeps the
        // rounds from touching `seen` at the same time.
        answered = std::promise<void>();
        auto future = answered.get_future();
        EXPECT_TRUE(
            f.dispatcher.dispatch("load_local_state", std::move(args), [&](CommandResult) { ++responded; }));
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"1 drafts", "2 command load_local_state missing required key key"}));
}

TEST(Dispatcher, CallsOfOneCommandRunConcurrently) {
    DispatchFixture f;
    // Each call waits until both have started: only concurrent tasks can finish.
    auto started = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(f.registry.add_task("save_local_state",
                                    [started](app::AppContext&, CommandArgs) -> core::Task<CommandResult> {
                                        ++*started;
                                        // The loop gives up after about 1000 times 5 ms, or 5
                                        // seconds, which is under the 10 second limit of wait().
                                        // If calls ran one after another, the first would answer 1
                                        // and the second 2, so the test would fail on the value
                                        // below rather than on a timeout.
                                        for (int i = 0; i < 1000 && *started < 2; ++i)
                                            co_await core::sleep_for(std::chrono::milliseconds(5));
                                        co_return OrderedJson(started->load());
                                    }));
    Outcomes outcomes;
    outcomes.expected = 2;
    f.dispatcher.dispatch("save_local_state", Json::object(), outcomes.responder());
    f.dispatcher.dispatch("save_local_state", Json::object(), outcomes.responder());
    ASSERT_TRUE(outcomes.wait());
    for (const auto& result : outcomes.results)
        EXPECT_EQ(result, CommandResult(OrderedJson(2)));
}

} // namespace
