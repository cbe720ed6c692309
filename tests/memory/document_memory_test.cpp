// The resident memory of the process after many saves and loads of a long document through the command path,
// in a process of its own: a figure of the whole process, which other tests would blur.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/command_dispatch.h"
#include "app/shell_service_commands.h"
#include "application/runtime_probe_sources.h"
#include "core/json.h"
#include "core/memory.h"
#include "platform/bridge.h"

namespace {

using core::json::Json;

constexpr std::size_t kConversations = 160;
constexpr std::size_t kConversationBytes = 50'000;
constexpr std::size_t kDocumentBytes = kConversations * kConversationBytes;
constexpr double kMB = 1024.0 * 1024.0;

// The resident set of this process, in bytes.
double resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::stod(line.substr(6)) * 1024;
    }
    ADD_FAILURE() << "no VmRSS in /proc/self/status";
    return 0;
}

// A conversation of about kConversationBytes, its text marked with `round`.
Json conversation(std::size_t index, int round) {
    std::string text = "Round " + std::to_string(round) + " of conversation " + std::to_string(index) + ". ";
    while (text.size() < kConversationBytes)
        text += "Your wallets hold **1,245.50 USDC** across two chains.\n\n";
    return {{"id", "c-" + std::to_string(index)},
            {"title", "Conversation " + std::to_string(index)},
            {"messages", Json::array({{{"id", "m-" + std::to_string(index)}, {"text", std::move(text)}}})}};
}

// The arguments of a whole save as the application gets them: the page's message text received in parts of
// 256 KB, then parsed.
Json whole_save(int round) {
    Json value = Json::array();
    for (std::size_t i = 0; i < kConversations; ++i)
        value.push_back(conversation(i, round));
    const std::string message = core::json::dump(Json{{"key", "conversations"},
                                                      {"value", std::move(value)},
                                                      {"revision", "r" + std::to_string(round) + "-0"}});
    std::string received;
    for (std::size_t at = 0; at < message.size(); at += 256 * 1024)
        received.append(message, at, 256 * 1024);
    return *core::json::parse(received);
}

class DocumentMemory : public ::testing::Test {
  protected:
    explicit DocumentMemory(core::Runtime::Options options = {}) : runtime(options) {}

    app_test::TempDir home;
    app_test::ScopedEnv env{"HOME", home.path().string()};
    app_test::ScopedEnv config{"XDG_CONFIG_HOME", (home.path() / ".config").string()};
    core::Runtime runtime;
    app_test::CommandDispatch commands{runtime};

    void SetUp() override {
        // As the application sets itself up at its start.
        core::memory::map_large_blocks();
        ASSERT_TRUE(app::register_shell_service_commands(commands.registry, app::default_probe_sources));
        commands.start();
    }

    // A round of the page's work: loads of the stored document (none before the first round) answered as the
    // bridge answers them, several at once, then a whole save and saves of one changed conversation each.
    void round(int number) {
        std::vector<std::future<app::CommandResult>> loads;
        for (int i = 0; number > 0 && i < 3; ++i) {
            loads.push_back(commands.send("load_local_state", {{"key", "conversations"}},
                                          [](const app::CommandResult& outcome) {
                                              auto envelopes = platform::reply_envelopes(outcome);
                                              EXPECT_GT(envelopes.size(), 1u);
                                          }));
        }
        for (auto& load : loads) {
            auto loaded = load.get();
            ASSERT_TRUE(loaded.has_value());
            ASSERT_EQ(loaded->size(), kConversations);
        }
        ASSERT_TRUE(commands.call("save_local_state", whole_save(number)).has_value());
        for (int change = 1; change <= 4; ++change) {
            const std::string base = "r" + std::to_string(number) + "-" + std::to_string(change - 1);
            Json order = Json::array();
            for (std::size_t i = 0; i < kConversations; ++i)
                order.push_back("c-" + std::to_string(i));
            Json args = {{"key", "conversations"},
                         {"revision", "r" + std::to_string(number) + "-" + std::to_string(change)},
                         {"base", base},
                         {"order", std::move(order)},
                         {"changed", Json::array({conversation(change, number * 10 + change)})}};
            ASSERT_TRUE(commands.call("save_local_state", std::move(args)).has_value());
        }
    }
};

// Every save writes the document and every load reads it whole, from the threads that run commands; what the
// process keeps resident afterwards grows by less than one document, not by copies of it for each thread that
// ever held one.
TEST_F(DocumentMemory, ManySavesAndLoadsOfALongDocumentGrowTheResidentMemoryByLessThanOneDocument) {
    ASSERT_NO_FATAL_FAILURE(round(0));
    const double settled = resident_bytes();
    for (int number = 1; number <= 8; ++number)
        ASSERT_NO_FATAL_FAILURE(round(number));
    const double grown = resident_bytes() - settled;
    RecordProperty("grown_mb", std::to_string(grown / kMB));
    EXPECT_LE(grown, kDocumentBytes) << "the resident memory grew by " << grown / kMB << " MB over "
                                     << kDocumentBytes / kMB << " MB documents";
}

// One task thread: a call's answered body has run before the next call's task starts.
class LoadMemory : public DocumentMemory {
  protected:
    LoadMemory() : DocumentMemory({.task_threads = 1}) {}

    // A load of the long document answered as the bridge answers it: its envelopes are made from the value,
    // and the value is let go.
    void load() {
        std::promise<std::size_t> answered;
        auto envelopes = answered.get_future();
        ASSERT_TRUE(commands.dispatch(
            "load_local_state", {{"key", "conversations"}}, [&](app::CommandResult outcome) {
                answered.set_value(outcome ? platform::reply_envelopes(outcome).size() : 0);
            }));
        EXPECT_GT(envelopes.get(), 1u);
    }
};

// Loads alone, with no save after them to give pages back: what the loaded values took is given back once
// they have been answered.
TEST_F(LoadMemory, LoadsOfALongDocumentLeaveTheResidentMemoryWhereItWas) {
    ASSERT_NO_FATAL_FAILURE(round(0));
    const double settled = resident_bytes();
    for (int i = 0; i < 4; ++i)
        ASSERT_NO_FATAL_FAILURE(load());
    // A load of another document runs on the large work thread after what the last answered body left there.
    ASSERT_TRUE(commands.call("load_local_state", {{"key", "activity"}}).has_value());
    const double grown = resident_bytes() - settled;
    RecordProperty("grown_mb", std::to_string(grown / kMB));
    EXPECT_LE(grown, kDocumentBytes / 4) << "the resident memory grew by " << grown / kMB
                                         << " MB after loads of a " << kDocumentBytes / kMB << " MB document";
}

} // namespace
