// Finding the stored conversations: places, limits, files that are not regular, and the two-second cache.

#include "content/history_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "content/history_fixture.h"
#include <gtest/gtest.h>

namespace {

using namespace content::native_sessions;
using content_test::HistoryHome;

// Checks the scan from small helpers up to the cached listing. The helper tests call the path,
// title, time and session-line functions directly. The scan tests write files with chosen
// modification times into a throwaway home, run scan_records and compare the result with an
// expected list, so the order of the records is checked along with their presence. The strings
// built here, such as "claude:c-new", keep the backend because the two agents may use the same id.
// The cache fixture at the end replaces the clock and the home lookup, so expiry and failure need
// no waiting.
std::vector<std::string> ids_of(const std::vector<NativeSessionRecord>& records) {
    std::vector<std::string> ids;
    for (const auto& record : records)
        ids.push_back(record.backend + ":" + record.id);
    return ids;
}

// Most tests below pass their own small limits, so a changed default would go unnoticed without
// these checks.
TEST(HistoryScan, RealLimits) {
    const ScanLimits limits;
    EXPECT_EQ(limits.cache_reuse, std::chrono::seconds(2));
    EXPECT_EQ(limits.claude_files, 50u);
    EXPECT_EQ(limits.codex_candidates, 500u);
    EXPECT_EQ(limits.codex_records, 50u);
    EXPECT_EQ(limits.file_bytes, 32u * 1024 * 1024);
    EXPECT_EQ(limits.provider_bytes, 64u * 1024 * 1024);
    EXPECT_EQ(limits.head_bytes, 131'072u);
    EXPECT_EQ(limits.head_lines, 120u);
    EXPECT_EQ(limits.records, 100u);
    EXPECT_EQ(kTitleCharacters, 72u);
}

TEST(HistoryScan, Places) {
    const auto places = places_for("/Users/user");
    EXPECT_EQ(places.workspace_text, "/Users/user/.brisal-desktop/workspace");
    EXPECT_EQ(places.claude_project_dir,
              "/Users/user/.brisal-desktop/claude-home/projects/-Users-user--brisal-desktop-workspace");
    // The user's own Codex folder comes before the app's folder; the comparison fixes this order.
    EXPECT_EQ(places.codex_roots, (std::vector<fs::path>{"/Users/user/.codex/sessions",
                                                         "/Users/user/.brisal-desktop/codex-home/sessions"}));
    // A byte that is not UTF-8 becomes U+FFFD, the three bytes EF BF BD, so the text form of the
    // path is valid UTF-8 even when the path is not.
    EXPECT_EQ(places_for("/home/\xff").workspace_text, "/home/\xef\xbf\xbd/.brisal-desktop/workspace");
}

// The scan finds Claude's files only if this mapping gives the same folder name that Claude uses.
// In the third case the u-umlaut, the underscore and the dot are one unit each and the emoji is a
// surrogate pair, which makes five hyphens between "w" and "x". An invalid byte counts as one
// character, so "/a\xff-b~c" has two hyphens after "a": one for the byte and one that was there
// before.
TEST(HistoryScan, ProjectFolderNamedAsClaudeNamesIt) {
    // Every UTF-16 unit that is not an ASCII letter or digit becomes "-".
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/w_s.x y", "-tmp-w-s-x-y"},
        {"/home/jane_doe/.brisal-desktop/workspace", "-home-jane-doe--brisal-desktop-workspace"},
        {"/tmp/rc/w\u00fc_\U0001F600.x y", "-tmp-rc-w-----x-y"},
        {"/a\xff-b~c", "-a--b-c"},
        {"ABC09xyz", "ABC09xyz"},
    };
    for (const auto& [path, folder] : cases)
        EXPECT_EQ(mapped_workspace(path), folder) << path;
    // The space turns into a hyphen in the last folder name alone; the directories above it keep
    // the real spelling, or the path would lead nowhere.
    EXPECT_EQ(places_for("/home/jane doe").claude_project_dir,
              "/home/jane doe/.brisal-desktop/claude-home/projects/-home-jane-doe--brisal-desktop-workspace");
}

TEST(HistoryScan, TitlesAndTimes) {
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += "word ";
    // The text has 500 characters and the cut falls after 72: fourteen times "word " makes 70,
    // then "wo". The ellipsis comes on top of the limit, hence 73 code points.
    const std::string title = title_from_text(hundred);
    EXPECT_EQ(core::text::count_code_points(title), 73u);
    EXPECT_TRUE(title.ends_with("wo\u2026"));
    // Unicode spaces count as blank too, here the ideographic space and below the no-break space,
    // and a run of blanks inside a title shrinks to one space.
    EXPECT_EQ(title_from_text(" \t\u3000 "), "Untitled conversation");
    EXPECT_EQ(title_from_text(" a \n\n b\u00a0c "), "a b c");

    struct stat metadata {};
    // 5 s and 7.9 ms give 5007: the result is in milliseconds and the rest is cut off, not
    // rounded.
    metadata.st_mtim = {.tv_sec = 5, .tv_nsec = 7'900'000};
    EXPECT_EQ(metadata_updated_at(metadata), 5007u);
    // The result is unsigned, so a time before 1970 is held at 0 instead of wrapping to a huge
    // value that would sort as the newest.
    metadata.st_mtim = {.tv_sec = -5, .tv_nsec = 0};
    EXPECT_EQ(metadata_updated_at(metadata), 0u);
}

TEST(HistoryScan, CodexSessionLine) {
    const std::string meta = R"({"type":"session_meta","payload":{"id":"s","cwd":"/w"}})";
    // A line that is not JSON does not end the search for the session line.
    EXPECT_EQ(codex_meta("garbage\n"
                         R"({"type":"session_meta","payload":{"id":"s"}})"
                         "\n" +
                         meta)
                  ->id,
              "s");
    EXPECT_FALSE(codex_meta(std::string(3, '\n') + meta, 3));
    EXPECT_TRUE(codex_meta(std::string(2, '\n') + meta, 3));
    // A cwd of the wrong JSON type makes the line unusable, since the session could not be matched
    // with the workspace.
    EXPECT_FALSE(codex_meta(R"({"type":"session_meta","payload":{"id":"s","cwd":1}})"));
}

TEST(HistoryScan, FindsBothAgentsInTheirPlaces) {
    HistoryHome home;
    // The last argument is the modification time in seconds. The files meant to be left out mostly
    // get later times than the good ones, so a wrongly accepted one would show up at the front of
    // the list.
    home.claude("c-new", "Newest Claude question", 300);
    home.claude("c-tie", "Tie", 200);
    // With no user message there is no text for a title, so this record falls back to "Claude
    // conversation", as checked at the end.
    home.write(home.claude_dir() / "c-tools.jsonl", content_test::claude_assistant_line("only answer"), 50);
    home.write(home.claude_dir() / "c-empty.jsonl", "not json\n", 400);
    // Claude's project folder is not searched in depth, so a file in a subfolder is not a
    // conversation.
    home.write(home.claude_dir() / "sub" / "c-deep.jsonl", content_test::claude_user_line("deep"), 500);
    home.write(home.claude_dir() / "notes.txt", content_test::claude_user_line("txt"), 500);
    // A name that is nothing but ".jsonl" leaves no id, and the next one has an id that is not
    // valid UTF-8.
    home.write(home.claude_dir() / ".jsonl", content_test::claude_user_line("no stem"), 500);
    home.write(home.claude_dir() / "bad\xff.jsonl", content_test::claude_user_line("bad name"), 500);

    home.codex(home.user_codex_dir(), "x-tie", "Codex tie", 200);
    home.codex(home.app_codex_dir(), "x-app", "App codex", 100);
    // The same id in both Codex roots gives two records; nothing merges them.
    home.codex(home.app_codex_dir(), "x-tie", "Same session, other root", 90);
    // The working directory is compared as text, so a trailing slash is enough to make it a
    // different directory.
    home.write(home.user_codex_dir() / "x-slash.jsonl",
               content_test::codex_meta_line("x-slash", home.workspace() + "/") +
                   content_test::codex_message_line("user", "trailing slash"),
               600);
    home.write(home.user_codex_dir() / "x-other.jsonl",
               content_test::codex_meta_line("x-other", "/elsewhere") +
                   content_test::codex_message_line("user", "other directory"),
               600);
    // 200,000 spaces push the session line past the 131,072 bytes that are read to find it.
    home.write(home.user_codex_dir() / "x-long.jsonl",
               std::string(200'000, ' ') + content_test::codex_meta_line("x-long", home.workspace()) +
                   content_test::codex_message_line("user", "late session line"),
               600);
    // The session matches the workspace, but a developer message does not count as part of the
    // conversation, so there is nothing to show.
    home.write(home.user_codex_dir() / "x-quiet.jsonl",
               content_test::codex_meta_line("x-quiet", home.workspace()) +
                   content_test::codex_message_line("developer", "no message of ours"),
               600);

    const auto records = scan_records(home.places(), ScanLimits{});
    // Newest first by time: 300, 200, 200, 100, 90, 50. At the tie of 200 the Claude record goes
    // before the Codex one.
    EXPECT_EQ(ids_of(records), (std::vector<std::string>{"claude:c-new", "claude:c-tie", "codex:x-tie",
                                                         "codex:x-app", "codex:x-tie", "claude:c-tools"}));
    EXPECT_EQ(records[0].content()->title, "Newest Claude question");
    EXPECT_EQ(records[0].updated_at, 300'000u);
    EXPECT_EQ(records[0].content()->messages.size(), 2u);
    // Records 2 and 4 share an id, so their titles are what shows that the newer one comes from
    // the user's folder.
    EXPECT_EQ(records[2].content()->title, "Codex tie");
    EXPECT_EQ(records[4].content()->title, "Same session, other root");
    EXPECT_EQ(records[5].content()->title, "Claude conversation");
}

TEST(HistoryScan, LimitsWithSmallValues) {
    struct Case {
        std::string name;
        ScanLimits limits;
        std::vector<std::string> ids;
    };
    HistoryHome home;
    // Claude: sizes 300, 300, 100 (newest first); c4 is empty; c5 is older than the considered files.
    const std::string filler(240, 'x');
    home.claude("c1", "one " + filler, 900);
    home.claude("c2", "two " + filler, 800);
    home.claude("c3", "three " + filler.substr(0, 40), 700);
    home.write(home.claude_dir() / "c4.jsonl", std::string(20, '\n'), 650);
    home.claude("c5", "five", 600);
    for (int i = 0; i < 4; ++i)
        home.codex(home.user_codex_dir(), "x" + std::to_string(i), "codex " + std::to_string(i), 500 - i);
    // The sizes are measured, not written as numbers, so the limits below stay exact to the byte
    // when the fixture's lines change.
    const auto claude_size = fs::file_size(home.claude_dir() / "c1.jsonl");
    const auto small = fs::file_size(home.claude_dir() / "c3.jsonl");

    // With four Claude files, c4 takes the fourth place without giving a record, so c5 is not
    // reached. With a size limit of small + 50, c1 and c2 are passed over and the smaller files
    // still come. The provider budget is one byte short of c1, c2 and c3 together, so Claude ends
    // at c3 and even the small c5 is not tried. A limit of 0 switches an agent off, which keeps
    // the other one's cases short.
    const std::vector<Case> cases = {
        {"all",
         ScanLimits{},
         {"claude:c1", "claude:c2", "claude:c3", "claude:c5", "codex:x0", "codex:x1", "codex:x2",
          "codex:x3"}},
        {"the newest Claude files only; an empty one still counts",
         ScanLimits{.claude_files = 4, .codex_records = 0},
         {"claude:c1", "claude:c2", "claude:c3"}},
        {"a file above the size limit is skipped and the scan goes on",
         ScanLimits{.codex_records = 0, .file_bytes = small + 50},
         {"claude:c3", "claude:c5"}},
        {"the file that would pass the budget ends the provider; the other provider has its own",
         ScanLimits{.codex_records = 2, .provider_bytes = 2 * claude_size + small - 1},
         {"claude:c1", "claude:c2", "codex:x0", "codex:x1"}},
        {"codex candidates are the newest files",
         ScanLimits{.claude_files = 0, .codex_candidates = 1},
         {"codex:x0"}},
        {"records are cut after sorting", ScanLimits{.records = 3}, {"claude:c1", "claude:c2", "claude:c3"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids_of(scan_records(home.places(), c.limits)), c.ids) << c.name;
}

TEST(HistoryScan, CodexRecordsCountOnlyMatchingSessionsWithMessages) {
    HistoryHome home;
    for (int i = 0; i < 6; ++i)
        home.codex(home.app_codex_dir(), "w" + std::to_string(i), "mine", 100 + i);
    for (int i = 0; i < 3; ++i) {
        home.write(home.user_codex_dir() / ("o" + std::to_string(i) + ".jsonl"),
                   content_test::codex_meta_line("o", "/other") +
                       content_test::codex_message_line("user", "x"),
                   200 + i);
    }
    // This file and the three from "/other" are newer than the six good ones. If they used up
    // places, a limit of 3 would be spent before the first matching session and the list would be
    // empty.
    home.write(home.user_codex_dir() / "empty.jsonl", content_test::codex_meta_line("e", home.workspace()),
               300);
    EXPECT_EQ(ids_of(scan_records(home.places(), ScanLimits{.codex_records = 3})),
              (std::vector<std::string>{"codex:w5", "codex:w4", "codex:w3"}));
}

TEST(HistoryScan, FilesThatAreNotRegularNeitherHangNorGrow) {
    HistoryHome home;
    home.claude("good", "regular", 100);
    home.codex(home.user_codex_dir(), "cx", "regular codex", 100);
    for (const fs::path& dir : {home.claude_dir(), home.user_codex_dir()}) {
        // Opening a pipe for reading normally waits for a writer, and reading /dev/zero never
        // reaches an end. The link to good.jsonl is harmless to read but would list the same
        // conversation again.
        ASSERT_EQ(::mkfifo((dir / "fifo.jsonl").c_str(), 0600), 0);
        fs::create_symlink("/dev/zero", dir / "zero.jsonl");
        fs::create_symlink(home.claude_dir() / "good.jsonl", dir / "link.jsonl");
        HistoryHome::set_time(dir / "zero.jsonl", 900);
        HistoryHome::set_time(dir / "link.jsonl", 900);
    }
    // The Codex folders are walked in depth, so a link to a directory must not be followed either.
    fs::create_symlink("/dev", home.user_codex_dir() / "devices");

    // The launch policy forces a separate thread. A deferred task would not start during wait_for,
    // and the check for "ready" would fail without any hang.
    auto scan = std::async(std::launch::async, [&] { return scan_records(home.places(), ScanLimits{}); });
    ASSERT_EQ(scan.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the scan hangs";
    EXPECT_EQ(ids_of(scan.get()), (std::vector<std::string>{"claude:good", "codex:cx"}));

    // This is the system's error for opening a link that may not be followed; the link is refused
    // before its target matters.
    EXPECT_EQ(read_file_prefix(home.claude_dir() / "zero.jsonl", 10).error(),
              "open session metadata: Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(read_file_prefix(home.claude_dir() / "fifo.jsonl", 10).error(),
              "open session metadata: not a regular file");
    EXPECT_EQ(read_file_prefix(home.claude_dir() / "none.jsonl", 10).error(),
              "open session metadata: No such file or directory (os error 2)");
    // A prefix read cuts at the limit, here after the eight bytes of the first key and its colon,
    // while read_whole with the same limit fails and returns no part of the file.
    EXPECT_EQ(read_file_prefix(home.claude_dir() / "good.jsonl", 8).value(), R"({"type":)");
    EXPECT_EQ(read_whole(home.claude_dir() / "good.jsonl", 8).error().describe(), "file is too large");
}

// Files are read in blocks: a first message after a block boundary or across it, a character cut by it, and
// bytes that are not UTF-8 after the first message.
TEST(HistoryScan, FilesAreCheckedAcrossReadBlocks) {
    HistoryHome home;
    const std::string question = content_test::claude_user_line("q");
    // A line that puts the byte at `offset` of the file, after `before`, into a JSON string.
    const auto reaching = [](std::size_t before, std::size_t offset, std::string_view bytes) {
        const std::string head = R"({"type":"summary","summary":")";
        // The offset must be at least `before` plus the length of the head, or the unsigned
        // subtraction wraps around. With `before` at 0, the head and the filler together fill
        // exactly `offset` bytes, and `bytes` starts there.
        return head + std::string(offset - before - head.size(), 'f') + std::string(bytes) + "\"}\n";
    };
    const std::size_t block = kReadBlockBytes;
    // The summary line ends 17 bytes before the block boundary (20 less the three closing
    // characters), so the long user line starts in the first block and runs into the second.
    home.write(home.claude_dir() / "late.jsonl",
               reaching(0, block - 20, "") + content_test::claude_user_line(std::string(300, 'w')), 10);
    // Three whole blocks pass without a message; the first one starts in the fourth block.
    home.write(home.claude_dir() / "beyond.jsonl",
               reaching(0, 3 * block, "") + content_test::claude_user_line("far question"), 9);
    // The two bytes of the e-acute lie on either side of the boundary. A check that treated each
    // block by itself would call this valid file broken.
    home.write(home.claude_dir() / "split.jsonl", question + reaching(question.size(), block - 1, "\u00e9"),
               8);
    // The same first byte sits at the end of the block, but an "x" follows, so the character is
    // never completed. This file and the next two already have a good question at the start, which
    // does not save them: the bytes are checked to the end.
    home.write(home.claude_dir() / "cut.jsonl", question + reaching(question.size(), block - 1, "\xC3x"), 7);
    home.write(home.claude_dir() / "later.jsonl", question + reaching(question.size(), 2 * block + 5, "\xFF"),
               6);
    home.write(home.claude_dir() / "ends-cut.jsonl", question + "\xE2\x82", 5);

    const auto records = scan_records(home.places(), ScanLimits{});
    EXPECT_EQ(ids_of(records), (std::vector<std::string>{"claude:late", "claude:beyond", "claude:split"}));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].content()->title, std::string(72, 'w') + "\u2026");
    EXPECT_EQ(records[1].content()->title, "far question");
    // The summary line is not a message, so the question is the only one.
    EXPECT_EQ(records[2].content()->messages.size(), 1u);
}

TEST(HistoryScan, PrefixReplacesInvalidTextAndMayEndInsideACharacter) {
    HistoryHome home;
    const auto file = home.write(home.home() / "h.jsonl", "a\xff\xc3\xa9", 1);
    EXPECT_EQ(read_file_prefix(file, 10).value(), "a\xef\xbf\xbd\xc3\xa9");
    // The limit counts bytes of the file, before any replacement. Three bytes end inside the
    // e-acute, and its lone first byte becomes a second U+FFFD, so the result is seven bytes long.
    EXPECT_EQ(read_file_prefix(file, 3).value(), "a\xef\xbf\xbd\xef\xbf\xbd");
}

class HistoryCache : public ::testing::Test {
  protected:
    HistoryHome home;
    core::Runtime runtime{core::Runtime::Options{.task_threads = 2, .blocking_threads = 2}};
    NativeSessionCache cache;
    // Moved by hand in the tests, so the two seconds pass without sleeping.
    std::chrono::steady_clock::time_point clock{};
    // Empty stands for a missing HOME. It is initialized from `home`, which therefore has to be
    // declared before it.
    std::optional<fs::path> user_home = home.home();

    // Built anew for each call. The two lambdas read the fixture's members when they run, so a
    // test can move the clock or remove the home between calls.
    Context context() {
        return Context{.runtime = runtime,
                       .user_home = [this]() -> core::Result<fs::path> {
                           if (!user_home)
                               return core::fail("HOME is not set");
                           return *user_home;
                       },
                       .cache = cache,
                       .limits = {},
                       .now = [this] { return clock; }};
    }

    // An error comes back as a list with one entry, so a test compares success and failure in the
    // same way.
    std::vector<std::string> collect() {
        auto records = app_test::run_task(runtime, collect_native_session_records(context()));
        if (!records)
            return {records.error()};
        return ids_of(**records);
    }
};

TEST_F(HistoryCache, ReusedForTwoSecondsAndKeptOnFailure) {
    home.claude("first", "one", 100);
    EXPECT_EQ(collect(), (std::vector<std::string>{"claude:first"}));

    home.claude("second", "two", 200);
    // At 1999 ms the old list is returned although a newer file exists; one millisecond later the
    // age is exactly two seconds and the folders are scanned again.
    clock += std::chrono::milliseconds(1999);
    EXPECT_EQ(collect(), (std::vector<std::string>{"claude:first"}));

    clock += std::chrono::milliseconds(1);
    EXPECT_EQ(collect(), (std::vector<std::string>{"claude:second", "claude:first"}));

    user_home.reset();
    clock += std::chrono::seconds(5);
    EXPECT_EQ(collect(), (std::vector<std::string>{"HOME is not set"}));
    user_home = home.home();
    // The clock has not moved since the failure. The third file appears at once because the
    // failure was not stored as a result; otherwise the error would be returned for two more
    // seconds.
    home.claude("third", "three", 300);
    EXPECT_EQ(collect(), (std::vector<std::string>{"claude:third", "claude:second", "claude:first"}));
}

TEST_F(HistoryCache, MissingHomeFailsTheCodexListing) {
    user_home.reset();
    // The listing of Codex files passes on the error of the home lookup instead of returning an
    // empty list, which would look like a user without sessions.
    auto files = app_test::run_task(runtime, codex_session_files(context()));
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error(), "HOME is not set");
}

} // namespace
