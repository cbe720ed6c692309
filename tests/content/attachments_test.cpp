/*
 * Checks how uploaded attachments are decoded, limited, stored, found again and deleted. The first
 * tests call the pure steps directly: data URL decoding, name cleaning, size and media type
 * limits, prompt text and JSON records. The AttachmentFiles tests then run the asynchronous
 * operations on a runtime against a fresh directory tree, usually staging a batch first and
 * feeding the returned paths into the later calls. Many tables give one input several faults at
 * once, so the expected error text also fixes the order of the checks.
 */
#include "attachments/attachments.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_test_support.h"

namespace content::attachments {
namespace {

using app_test::read_file;
using app_test::run_task;
using app_test::write_file;

// Uses lstat so that a symbolic link would report its own mode and not that of its target. The
// mask drops the file type bits, which lets callers compare with plain values such as 0700.
mode_t mode_of(const fs::path& path) {
    // Zeroed first because EXPECT does not return: if lstat fails, the function goes on and gives
    // 0 after recording the failure.
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The header must come without its comma, which is added here. For "hi" and the default header the
// result is data:text/plain;base64,aGk=.
std::string data_url(std::string_view bytes, std::string_view header = "data:text/plain;base64") {
    return std::string(header) + "," + encode_base64(bytes);
}

// Takes raw bytes and encodes them, so uploads built here always have a well-formed data URL.
// Tests that need a broken one fill in AttachmentUpload themselves.
AttachmentUpload upload(std::string name, std::string_view bytes, std::string media_type = "text/plain") {
    return AttachmentUpload{
        .name = std::move(name), .media_type = std::move(media_type), .data_url = data_url(bytes)};
}

// The system's text for ENOENT. The tests put the prefix of the failing step in front of it.
const std::string kMissing = "No such file or directory (os error 2)";

// The header ends at the first comma, so a marker found later does not count. The base64 must be
// strict: standard alphabet, full padding at the end only, no white space.
TEST(DataUrl, DecodingRulesInOrder) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> bytes; // nullopt: the error
        std::string error;
    };
    const std::string too_large = "attachment encoded data is too large";
    const std::string bad_base64 = "attachment has invalid base64 data";
    // The stray-bits cases show why padding alone is not enough. In aB== the B has the value 1, so
    // its low four bits, which belong to no output byte, are not zero; aA== gives the same byte
    // "h" with those bits clear. The oversized case has a 13-character header plus the limit less
    // 12, which is one over.
    const std::vector<Case> cases = {
        {"plain", "data:text/plain;base64,aGVsbG8=", "hello", ""},
        {"two padding characters", "data:;base64,aA==", "h", ""},
        {"no padding needed", "data:;base64,aGk/", std::string("hi?"), ""},
        {"empty payload", "data:text/plain;base64,", "", ""},
        {"header without data: scheme", "x;base64,aGk=", "hi", ""},
        {"no comma", "data:text/plain;base64", std::nullopt, "attachment is not a data URL"},
        {"no base64 marker, valid payload", "data:text/plain,aGk=", std::nullopt,
         "attachment data URL is not base64 encoded"},
        {"marker only after the comma", "data:text/plain,;base64,aGk=", std::nullopt,
         "attachment data URL is not base64 encoded"},
        {"missing padding", "data:;base64,aGk", std::nullopt, bad_base64},
        {"line break", "data:;base64,aGVs\nbG8=", std::nullopt, bad_base64},
        {"blank", "data:;base64,aGVs bG8=", std::nullopt, bad_base64},
        {"stray bits before ==", "data:;base64,aB==", std::nullopt, bad_base64},
        {"stray bits before =", "data:;base64,aGl=", std::nullopt, bad_base64},
        {"url-safe alphabet", "data:;base64,a-_a", std::nullopt, bad_base64},
        {"padding inside", "data:;base64,aA==aGk=", std::nullopt, bad_base64},
        {"three padding characters", "data:;base64,a===", std::nullopt, bad_base64},
        {"one byte over the length limit", "data:;base64," + std::string(kMaxEncodedBytes - 12, 'A'),
         std::nullopt, too_large},
    };
    for (const auto& c : cases) {
        auto result = decode_data_url(c.text);
        // An empty optional selects the error branch; an empty string is a real expected result,
        // as the empty payload case needs.
        if (c.bytes) {
            ASSERT_TRUE(result) << c.name << ": " << result.error();
            EXPECT_EQ(*result, *c.bytes) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), c.error) << c.name;
        }
    }
    // Exactly at the limit, the length check passes and the payload is read.
    const std::string at_limit = "data:tex;base64," + std::string(kMaxEncodedBytes - 16, 'A');
    // The header is 16 characters long, so the payload fills the rest and its length is a multiple
    // of four. A file of 10 MiB takes 13,981,016 base64 characters, which leaves 1,024 characters
    // of this limit for the header.
    ASSERT_EQ(at_limit.size(), 13'982'040u);
    auto decoded = decode_data_url(at_limit);
    ASSERT_TRUE(decoded) << decoded.error();
    // Four characters give three bytes, here 10,486,518. That is more than 10 MiB, so passing this
    // length check does not replace the check of the decoded size in prepare_attachments.
    EXPECT_EQ(decoded->size(), (kMaxEncodedBytes - 16) / 4 * 3);
}

TEST(SafeFilename, KeepsOnlyTheLastPartInSafeCharacters) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // Both kinds of slash separate parts, and a last part that is empty, "." or ".." becomes
    // "attachment". Replacement goes by character and not by byte: three Japanese characters of
    // three bytes each give three underscores. The cut at 120 comes out the same way, since 119
    // letters leave room for just one of the two replaced characters.
    const std::vector<Case> cases = {
        {"report.pdf", "report.pdf"},
        {"/home/me/docs/report.pdf", "report.pdf"},
        {"C:\\Users\\me\\notes.txt", "notes.txt"},
        {"my file (1).txt", "my_file__1_.txt"},
        {"..", "attachment"},
        {".", "attachment"},
        {"/", "attachment"},
        {"", "attachment"},
        {"a/..", "attachment"},
        {"\u65e5\u672c\u8a9e", "___"},
        {"caf\u00e9.txt", "caf_.txt"},
        {std::string(300, 'x'), std::string(120, 'x')},
        {std::string(119, 'x') + "\u00e9\u00e9", std::string(119, 'x') + "_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safe_filename(c.name), c.expected) << c.name;
}

// The limits include their end values: exactly 10 MiB for a file and 25 MiB for the message pass,
// and one byte more fails. Sizes are those of the decoded bytes, not of the longer base64 text.
TEST(PrepareAttachments, SizeLimitsAtTheExactBoundaries) {
    const std::string ten(kMaxFileBytes, 'a');
    const std::string five(kMaxFileBytes / 2, 'b');
    struct Case {
        std::string name;
        std::vector<AttachmentUpload> uploads;
        std::optional<std::string> error;
    };
    // Two files of 10 MiB and one of 5 MiB reach the total without breaking the limit per file, so
    // the total is tested by itself. The big.bin upload with a bad media type has two faults and
    // must report its size.
    const std::vector<Case> cases = {
        {"one file of exactly 10 MiB", {upload("a", ten)}, std::nullopt},
        {"one byte more", {upload("big.bin", ten + "x")}, "big.bin is larger than 10 MB"},
        {"exactly 25 MiB in all", {upload("a", ten), upload("b", ten), upload("c", five)}, std::nullopt},
        {"one byte more in all",
         {upload("a", ten), upload("b", ten), upload("c", five + "x")},
         "attachments exceed the 25 MB message limit"},
        {"size reported before media type",
         {upload("big.bin", ten + "x", "bad type")},
         "big.bin is larger than 10 MB"},
        {"media type with a parameter",
         {upload("a.txt", "x", "text/plain;charset=utf-8")},
         "a.txt has an invalid media type"},
        {"media type with an inner blank",
         {upload("a.txt", "x", "text/ plain")},
         "a.txt has an invalid media type"},
        {"empty media type", {upload("a.txt", "x", "  ")}, "a.txt has an invalid media type"},
        {"media type of 101 bytes",
         {upload("a.txt", "x", std::string(101, 'a'))},
         "a.txt has an invalid media type"},
        {"bad data url", {AttachmentUpload{"a", "text/plain", "nope"}}, "attachment is not a data URL"},
    };
    for (const auto& c : cases) {
        auto result = prepare_attachments(c.uploads);
        EXPECT_EQ(result.has_value(), !c.error) << c.name;
        // Reads the error only when there is one; a case that wrongly succeeds has already been
        // recorded by the line above.
        if (c.error && !result) {
            EXPECT_EQ(result.error(), *c.error) << c.name;
        }
    }
    // The prepared upload is cleaned as well as checked: the name is reduced to its last part and
    // the media type loses its outer blanks. The inner blank in "text/ plain" above is refused,
    // not removed.
    auto trimmed = prepare_attachments({upload("x/y.txt", "hi", "  image/svg+xml ")});
    ASSERT_TRUE(trimmed);
    EXPECT_EQ((*trimmed)[0].media_type, "image/svg+xml");
    EXPECT_EQ((*trimmed)[0].name, "y.txt");
    EXPECT_EQ((*trimmed)[0].bytes, "hi");
}

// Without files the text comes back untouched, even if it is blank. With files, text that holds
// something keeps its own blanks, while text of white space only is replaced by a default request,
// so the prompt never consists of the list alone.
TEST(PromptWithAttachments, NamesEveryFile) {
    const std::vector<StagedAttachment> files = {{"a.txt", "text/plain", "/w/.attachments/t/01-a.txt", 1},
                                                 {"b.png", "image/png", "/w/.attachments/t/02-b.png", 2}};
    const std::string list = "\n\n[Files attached by the user \u2014 read these paths as needed:]\n"
                             "- /w/.attachments/t/01-a.txt (text/plain)\n"
                             "- /w/.attachments/t/02-b.png (image/png)\n";
    EXPECT_EQ(prompt_with_attachments("   ", {}), "   ");
    EXPECT_EQ(prompt_with_attachments(" Look ", files), " Look " + list);
    EXPECT_EQ(prompt_with_attachments(" \n ", files), "Please review the attached files." + list);
}

// The size is optional when a record is read, and a missing key and null mean the same. A size
// that is present must be a whole number of zero or more. Unknown fields and missing required ones
// fail the whole record.
TEST(StagedAttachmentRecord, ReadAndWritten) {
    using core::json::Json;
    auto full = staged_from_json(Json::parse(R"({"name":"a","mediaType":"t/p","path":"/p","size":3})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (StagedAttachment{"a", "t/p", "/p", 3}));
    for (auto text : {R"({"name":"a","mediaType":"t/p","path":"/p"})",
                      R"({"name":"a","mediaType":"t/p","path":"/p","size":null})"}) {
        auto read = staged_from_json(Json::parse(text));
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->size, std::nullopt);
    }
    for (auto text :
         {R"({"name":"a","mediaType":"t/p","path":"/p","size":-1})",
          R"({"name":"a","mediaType":"t/p","path":"/p","size":1.5})",
          R"({"name":"a","mediaType":"t/p","path":"/p","extra":1})", R"({"name":"a","path":"/p"})"}) {
        EXPECT_FALSE(staged_from_json(Json::parse(text))) << text;
    }
    // The comparison is with the exact text, so the order of the keys is part of what is checked.
    EXPECT_EQ(core::json::dump(to_json(StagedAttachment{"a", "t/p", "/p", 3})),
              R"({"name":"a","mediaType":"t/p","path":"/p","size":3})");
    EXPECT_FALSE(upload_from_json(Json::parse(R"({"name":"a","mediaType":"t","dataUrl":"d","x":1})")));
}

// Gives each test its own tree with a home and an outside directory side by side, so that escapes
// have a real target. The attachments directory itself is not made here, because several tests
// check whether and how the code creates it.
class AttachmentFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/attachments-test-XXXXXX";
        m_root = ::mkdtemp(pattern);
        fs::create_directories(workspace());
        fs::create_directories(outside());
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path workspace() const { return m_root / "home" / ".brisal-desktop" / "workspace"; }
    fs::path attachments() const { return workspace() / ".attachments"; }
    fs::path outside() const { return m_root / "outside"; }

    // The home directory is passed in as a function, so these tests need no change to HOME. The
    // lambda keeps its own copy of the path, and UnknownHome puts a failing function in its place.
    Context context() {
        return Context{.runtime = m_runtime,
                       .app_home = [home = m_root / "home" / ".brisal-desktop"]() -> core::Result<fs::path> {
                           return home;
                       }};
    }

    core::Result<std::vector<StagedAttachment>> stage(std::string turn,
                                                      std::vector<AttachmentUpload> uploads) {
        return run_task(m_runtime, stage_chat_attachments(context(), std::move(turn), std::move(uploads)));
    }
    core::Result<std::vector<StagedAttachment>> verify(std::vector<StagedAttachment> list) {
        return run_task(m_runtime, verified_paths(context(), std::move(list)));
    }
    core::Result<void> remove(std::vector<std::string> paths) {
        return run_task(m_runtime, delete_chat_attachments(context(), std::move(paths)));
    }

    core::Runtime m_runtime{core::Runtime::Options{.task_threads = 2, .blocking_threads = 2}};
    fs::path m_root;
};

TEST_F(AttachmentFiles, StagingWritesAPrivateBatch) {
    // Both names clean up to a_b.txt, so only the number prefix keeps the second file from
    // colliding with the first.
    auto staged = stage("turn_1", {upload("../a b.txt", "one"), upload("a b.txt", "two", " text/markdown ")});
    ASSERT_TRUE(staged) << staged.error();
    const fs::path batch = attachments() / "turn_1";
    const std::vector<StagedAttachment> expected = {
        {"a_b.txt", "text/plain", (batch / "01-a_b.txt").string(), 3},
        {"a_b.txt", "text/markdown", (batch / "02-a_b.txt").string(), 3},
    };
    EXPECT_EQ(*staged, expected);
    EXPECT_EQ(read_file(batch / "01-a_b.txt"), "one");
    // Directories are open to their owner alone, and so are the files, which are not executable
    // either.
    EXPECT_EQ(mode_of(attachments()), 0700u);
    EXPECT_EQ(mode_of(batch), 0700u);
    EXPECT_EQ(mode_of(batch / "02-a_b.txt"), 0600u);

    // A second staging under the same turn id fails and leaves the first batch as it was.
    auto again = stage("turn_1", {upload("c.txt", "three")});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "create attachment batch: File exists (os error 17)");
    // Still two entries: c.txt was not added to the existing batch, and the failed call did not
    // clean away a directory it had not created.
    EXPECT_EQ(std::distance(fs::directory_iterator(batch), fs::directory_iterator()), 2);
}

TEST_F(AttachmentFiles, StagingRefusalsBeforeAnythingIsWritten) {
    struct Case {
        std::string name;
        std::string turn;
        std::vector<AttachmentUpload> uploads;
        std::string error;
    };
    // Each of the six is also wrong in its media type and its data URL. Getting the count error
    // therefore shows that the number is checked before any upload is looked at.
    const std::vector<AttachmentUpload> six(6, AttachmentUpload{"x", "bad type", "not a data url"});
    // The last case has a good first upload and a bad second one. The root must still be missing
    // afterwards, so all uploads are decoded before the first one is written.
    const std::vector<Case> cases = {
        {"empty turn id", "", {upload("a", "x")}, "invalid attachment turn id"},
        {"turn id with a slash", "../t", {upload("a", "x")}, "invalid attachment turn id"},
        {"turn id of 81 bytes", std::string(81, 't'), {upload("a", "x")}, "invalid attachment turn id"},
        {"six uploads, counted before decoding", "t", six, "attach at most 5 files per message"},
        {"a bad second upload",
         "t",
         {upload("a", "x"), AttachmentUpload{"b", "text/plain", "data:,x"}},
         "attachment data URL is not base64 encoded"},
    };
    for (const auto& c : cases) {
        auto result = stage(c.turn, c.uploads);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_FALSE(fs::exists(attachments())) << c.name;
    }
    // An empty list is a success with an empty result, and does not even create the root
    // directory.
    auto empty = stage("t", {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(fs::exists(attachments()));
    // The longest turn id that is accepted, next to the refused one of 81 bytes above.
    ASSERT_TRUE(stage(std::string(80, 't'), {upload("a", "x")}));
}

TEST_F(AttachmentFiles, AFailedWriteLeavesNoBatch) {
    // The third file passes the process's file size limit, so its write fails after two files were written.
    struct sigaction ignore {
    }, previous{};
    // By default SIGXFSZ ends the process. With the signal ignored, the write returns EFBIG, which
    // is the error 27 expected below.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    // Only the soft limit is lowered, so the saved value can be put back without privileges. The
    // one-byte files fit in 1000 bytes and the third, of 2000, does not. The limit holds for the
    // whole process and so reaches the runtime's threads; it is restored before the first ASSERT,
    // which could leave the test early.
    limited.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    auto result = stage("t1", {upload("a", "1"), upload("b", "2"), upload("c", std::string(2000, 'c'))});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "write attachment: File too large (os error 27)");
    // The two files already written go away with their batch, while the shared root stays.
    EXPECT_FALSE(fs::exists(attachments() / "t1"));
    EXPECT_TRUE(fs::exists(attachments()));
}

TEST_F(AttachmentFiles, ALinkedRootIsRefusedAndItsTargetUntouched) {
    // A mode other than 0700 is set on purpose: if the private mode were applied through the link,
    // the check of the target's mode below would show it.
    fs::permissions(outside(), static_cast<fs::perms>(0755));
    fs::create_directory_symlink(outside(), attachments());
    auto staged = stage("t", {upload("a", "x")});
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), "create attachment directory: Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(fs::is_empty(outside()));
    EXPECT_EQ(mode_of(outside()), 0755u);
    // The file exists behind the link, so the refusal that follows cannot come from a missing
    // file.
    write_file(outside() / "f.txt", "x");
    EXPECT_FALSE(run_task(m_runtime, contained_file(context(), (attachments() / "f.txt").string())));
}

// The path is resolved first and judged by where it ends up. Dots and links that lead back to a
// staged file are therefore accepted and give its canonical path, while a link inside the batch
// that points out is refused. Directories get the same error, even the root itself. The expected
// paths assume that /tmp is not a link.
TEST_F(AttachmentFiles, ContainmentRefusesEscapes) {
    auto staged = stage("t", {upload("a.txt", "hello")});
    ASSERT_TRUE(staged);
    const fs::path file = attachments() / "t" / "01-a.txt";
    write_file(outside() / "secret.txt", "s");
    fs::create_symlink(outside() / "secret.txt", attachments() / "t" / "link.txt");
    fs::create_symlink(file, attachments() / "t" / "inner-link.txt");

    const std::string escapes = "attachment path escapes the Brisal workspace";
    struct Case {
        std::string path;
        std::string expected; // canonical path, or an error text
        bool ok;
    };
    const std::vector<Case> cases = {
        {file.string(), file.string(), true},
        {(attachments() / "t" / ".." / "t" / "01-a.txt").string(), file.string(), true},
        {(attachments() / "t" / "inner-link.txt").string(), file.string(), true},
        {(attachments() / ".." / ".." / ".." / ".." / "outside" / "secret.txt").string(), escapes, false},
        {(attachments() / "t" / "link.txt").string(), escapes, false},
        {(outside() / "secret.txt").string(), escapes, false},
        {(attachments() / "t").string(), escapes, false},
        {attachments().string(), escapes, false},
        {(attachments() / "t" / "gone.txt").string(), "attachment not found: " + kMissing, false},
    };
    for (const auto& c : cases) {
        auto result = run_task(m_runtime, contained_file(context(), c.path));
        if (c.ok) {
            ASSERT_TRUE(result) << c.path << ": " << result.error();
            EXPECT_EQ(result->string(), c.expected) << c.path;
        } else {
            ASSERT_FALSE(result) << c.path;
            EXPECT_EQ(result.error(), c.expected) << c.path;
        }
    }
}

TEST_F(AttachmentFiles, TurnRecheckUsesTheFilesOnDisk) {
    auto staged = stage("t", {upload("a.txt", "hello"), upload("b.txt", "bye")});
    ASSERT_TRUE(staged);
    auto record = (*staged)[0];

    // The record claims 999 bytes and uses a roundabout path. The result has the real size of 5
    // and the canonical path, but keeps the media type as given, blanks included, although it
    // passed the check.
    auto verified = verify({StagedAttachment{"a.txt", " text/plain ",
                                             (attachments() / "t" / ".." / "t" / "01-a.txt").string(), 999}});
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(*verified, (std::vector<StagedAttachment>{{"a.txt", " text/plain ", record.path, 5}}));

    StagedAttachment bad_media = record;
    bad_media.media_type = "text/plain; x";
    StagedAttachment escaping = record;
    escaping.path = (outside() / "x").string();
    // The file has to exist, or the case would end in the not-found error before containment is
    // judged.
    write_file(outside() / "x", "x");
    struct Case {
        std::string name;
        std::vector<StagedAttachment> list;
        std::string error;
    };
    // The six records all escape and the record for /nowhere has no file, so these two cases fix
    // the order: count, then media type, then path.
    const std::vector<Case> cases = {
        {"six attachments", std::vector<StagedAttachment>(6, escaping), "attach at most 5 files per message"},
        {"media type checked before the path",
         {StagedAttachment{"n", "a b", "/nowhere", 1}},
         "n has an invalid media type"},
        {"media type with a parameter", {bad_media}, "a.txt has an invalid media type"},
        {"outside the root", {escaping}, "attachment path escapes the Brisal workspace"},
    };
    for (const auto& c : cases) {
        auto result = verify(c.list);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }

    // A file that grew after staging is measured again; so is the total.
    write_file(record.path, std::string(kMaxFileBytes + 1, 'x'));
    EXPECT_EQ(verify({record}).error(), "a.txt is larger than 10 MB");
    const std::string ten(kMaxFileBytes, 'x');
    std::vector<StagedAttachment> three;
    for (auto name : {"p", "q", "r"}) {
        write_file(attachments() / "t" / name, ten);
        // Each record claims one byte, but the three files hold 30 MiB together. None is over the
        // limit per file, so only a total measured on disk gives the error below.
        three.push_back(StagedAttachment{name, "text/plain", (attachments() / "t" / name).string(), 1});
    }
    EXPECT_EQ(verify(three).error(), "attachments exceed the 25 MB message limit");
    fs::remove(record.path);
    EXPECT_EQ(verify({record}).error(), "attachment not found: " + kMissing);
    EXPECT_TRUE(verify({})->empty());
}

TEST_F(AttachmentFiles, ReadingAStagedFileBack) {
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end.
    auto staged = stage("t", {upload("a.bin", std::string("\x00\xff\x10hi", 5))});
    ASSERT_TRUE(staged);
    const std::string path = (*staged)[0].path;
    auto url = run_task(m_runtime, read_chat_attachment(context(), path, " application/octet-stream "));
    ASSERT_TRUE(url) << url.error();
    // The media type goes into the URL exactly as passed, outer blanks included; trimming serves
    // the check only.
    EXPECT_EQ(*url, "data: application/octet-stream ;base64,AP8QaGk=");
    EXPECT_EQ(run_task(m_runtime, read_chat_attachment(context(), path, "a;b")).error(),
              "attachment has an invalid media type");
    write_file(outside() / "x", "x");
    EXPECT_EQ(run_task(m_runtime, read_chat_attachment(context(), (outside() / "x").string(), "text/plain"))
                  .error(),
              "attachment path escapes the Brisal workspace");
}

TEST_F(AttachmentFiles, DeletingStagedFiles) {
    auto staged = stage("t", {upload("a", "1"), upload("b", "2")});
    auto other = stage("u", {upload("c", "3")});
    ASSERT_TRUE(staged && other);
    const std::string a = (*staged)[0].path, b = (*staged)[1].path, c = (*other)[0].path;

    EXPECT_TRUE(remove({}));
    // The limit counts the paths as passed, before repeated ones are merged, and the refusal comes
    // before anything is deleted.
    EXPECT_EQ(remove(std::vector<std::string>(501, a)).error(), "clean up at most 500 attachments at once");
    EXPECT_TRUE(fs::exists(a));

    // One of two files: the batch stays. The same path twice is deleted once; a missing one is skipped.
    ASSERT_TRUE(remove({a, a, (attachments() / "t" / "gone").string()}));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(attachments() / "t"));
    // The last file of a batch takes the batch with it.
    ASSERT_TRUE(remove({b}));
    EXPECT_FALSE(fs::exists(attachments() / "t"));
    EXPECT_TRUE(fs::exists(c));

    // The link leads to a staged file inside the root, which contained_file would accept. Deletion
    // looks at the entry itself and refuses it, as it does a directory.
    fs::create_symlink(c, attachments() / "u" / "link");
    EXPECT_EQ(remove({(attachments() / "u" / "link").string()}).error(), "attachment is not a regular file");
    EXPECT_EQ(remove({(attachments() / "u").string()}).error(), "attachment is not a regular file");
    write_file(outside() / "x", "x");
    EXPECT_EQ(remove({(outside() / "x").string()}).error(), "attachment path escapes the Brisal workspace");
    EXPECT_TRUE(fs::exists(outside() / "x"));

    // A file lying directly in the root takes the emptied root with it; the next access makes it again.
    fs::remove_all(attachments());
    write_file(attachments() / "loose.txt", "x");
    ASSERT_TRUE(remove({(attachments() / "loose.txt").string()}));
    EXPECT_FALSE(fs::exists(attachments()));
    ASSERT_TRUE(stage("v", {upload("d", "4")}));
    EXPECT_EQ(mode_of(attachments()), 0700u);
}

TEST_F(AttachmentFiles, UnknownHome) {
    Context no_home{.runtime = m_runtime,
                    .app_home = []() -> core::Result<fs::path> { return core::fail("HOME is not set"); }};
    // The error of the home lookup comes through unchanged, with no prefix for the step that
    // needed it, and for contained_file it comes before the path is looked up.
    EXPECT_EQ(root(no_home).error(), "HOME is not set");
    EXPECT_EQ(run_task(m_runtime, stage_chat_attachments(no_home, "t", {upload("a", "x")})).error(),
              "HOME is not set");
    EXPECT_EQ(run_task(m_runtime, contained_file(no_home, "/x")).error(), "HOME is not set");
}

} // namespace
} // namespace content::attachments
