#include "agents/codex_output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "agents/codex_connection.h"

namespace {

using agents::codex::Json;
using agents::codex::OutputLine;
using agents::codex::OutputReader;
using agents::codex::OversizedLine;

TEST(LineSkim, KeepsTheSmallMembersOfObjects) {
    const std::string long_value(agents::codex::LineSkim::kValue, 'v');
    const std::string long_key(agents::codex::LineSkim::kKey, 'k');
    struct Case {
        std::string line;
        std::string reduced;
    };
    std::vector<Case> cases{
        {R"({"id":3,"result":{"thread":{"id":"T","turns":[{"id":"x"}]}}})",
         R"({"id":3,"result":{"thread":{"id":"T"}}})"},
        // Strings keep their escapes' meaning; brackets and quotes inside skipped values do not count.
        {R"({"a\"b":"c\\\"d\u00e9","skip":["]}\"",{"x":"[{"}],"n":-1.5e3,"t":true,"z":null})",
         R"({"a\"b":"c\\\"dé","n":-1500.0,"t":true,"z":null})"},
        // Four levels of objects, no more.
        {R"({"a":{"b":{"c":{"d":{"e":1},"f":2}}}})", R"({"a":{"b":{"c":{"f":2}}}})"},
        // A value or a key too long is left out, the key's object with it.
        {R"({"big":")" + long_value + R"(","ok":1,")" + long_key + R"(":{"id":2},"id":4})",
         R"({"ok":1,"id":4})"},
        // Cut short or broken: what came before stays.
        {R"({"id":5,"params":{"threadId":"T","delta":"unterminat)", R"({"id":5,"params":{"threadId":"T"}})"},
        {R"({"id":6,"method" "x","later":1})", R"({"id":6})"},
        {R"({"id":7} {"id":8})", R"({"id":7})"},
        {R"([{"id":1}])", R"({})"},
        {"not json", R"({})"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.line.substr(0, 120));
        EXPECT_EQ(agents::codex::skim_line(row.line), Json::parse(row.reduced));
        // Fed byte by byte it keeps the same.
        agents::codex::LineSkim skim;
        for (char c : row.line)
            skim.feed(std::string_view(&c, 1));
        EXPECT_EQ(skim.finish(), Json::parse(row.reduced));
    }
}

// Reads every line `output` holds through a reader with `max_line`, writing from another thread.
std::vector<OutputLine> read_all(const std::string& output, std::size_t max_line) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    core::UniqueFd read_end(fds[0]);
    core::UniqueFd write_end(fds[1]);
    std::thread writer([&output, fd = std::move(write_end)] {
        std::string_view rest = output;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
            if (n <= 0)
                return;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    });
    core::Runtime runtime{core::Runtime::Options{.task_threads = 1, .blocking_threads = 1}};
    auto reading = [](boost::asio::any_io_executor executor, core::UniqueFd fd,
                      std::size_t limit) -> core::Task<std::vector<OutputLine>> {
        OutputReader reader(executor, std::move(fd), limit);
        std::vector<OutputLine> lines;
        for (;;) {
            auto line = co_await reader.next_line();
            if (!line || !*line)
                break;
            lines.push_back(std::move(**line));
        }
        co_return lines;
    };
    auto executor = runtime.executor();
    auto lines = boost::asio::co_spawn(executor, reading(executor, std::move(read_end), max_line),
                                       boost::asio::use_future)
                     .get();
    writer.join();
    return lines;
}

// A line of `size` bytes whose routing members come after its padding.
std::string line_of_size(std::size_t size) {
    const std::string tail = R"(","id":7,"method":"m","params":{"threadId":"T"}})";
    const std::string head = R"({"pad":")";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Lines around the limit and far past it: up to the limit whole, past it as the reduced form read from its
// end, the following lines untouched.
TEST(OutputReader, LinesAroundAndFarPastTheLimit) {
    // Past the longest value the reduced form keeps, so that the padding is left out.
    constexpr std::size_t limit = 2 * agents::codex::LineSkim::kValue;
    const Json reduced = Json::parse(R"({"id":7,"method":"m","params":{"threadId":"T"}})");
    for (std::size_t size : {limit - 1, limit, limit + 1, 2 * limit, OutputReader::kReadChunk + 3,
                             3 * OutputReader::kReadChunk, std::size_t{5} << 20}) {
        SCOPED_TRACE(size);
        const std::string line = line_of_size(size);
        for (std::string_view ending : {"\n", "\r\n", ""}) {
            const std::string output =
                "{\"a\":1}\n" + line + std::string(ending) + (ending.empty() ? "" : "{\"b\":2}");
            auto lines = read_all(output, limit);
            ASSERT_EQ(lines.size(), ending.empty() ? 2u : 3u);
            EXPECT_EQ(std::get<std::string>(lines[0]), "{\"a\":1}");
            // A "\r" before the "\n" counts towards the limit.
            const std::size_t raw = line.size() + (ending == "\r\n" ? 1 : 0);
            if (raw <= limit) {
                EXPECT_EQ(std::get<std::string>(lines[1]), line);
            } else {
                const auto* oversized = std::get_if<OversizedLine>(&lines[1]);
                ASSERT_TRUE(oversized);
                EXPECT_EQ(oversized->reduced, reduced);
                EXPECT_EQ(oversized->size, raw);
            }
            if (!ending.empty()) {
                EXPECT_EQ(std::get<std::string>(lines[2]), "{\"b\":2}");
            }
        }
    }
}

TEST(OutputReader, TheConnectionsLimitIsSixteenMebibytes) {
    constexpr std::size_t limit = 16 * 1024 * 1024;
    EXPECT_EQ(agents::codex::ConnectionLimits{}.max_line, limit);
    const std::string whole = line_of_size(limit);
    const std::string past = line_of_size(limit + 1);
    auto lines = read_all(whole + "\n" + past + "\n", agents::codex::ConnectionLimits{}.max_line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(std::get<std::string>(lines[0]), whole);
    ASSERT_TRUE(std::holds_alternative<OversizedLine>(lines[1]));
    EXPECT_EQ(std::get<OversizedLine>(lines[1]).reduced["id"], 7);
}

} // namespace
