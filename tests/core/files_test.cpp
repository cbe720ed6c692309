/*
 * Exercises the file helpers on a real disk: creating private directories, replacing a file
 * atomically, recognising temporary names, removing matching files, reading with a size limit and
 * comparing paths. Tests built on the fixture get a fresh directory in m_root, arrange files,
 * links and FIFOs in it, call a helper and then look at the disk again through get, mode and
 * names. Failures are told apart by the step or kind they carry, and several tests also check what
 * a refused call must leave untouched.
 */
#include "core/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <random>

namespace {

using namespace core::files;

class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and a random number keep the directories of parallel test runs, and of
        // successive tests in one run, from colliding.
        m_root = fs::temp_directory_path() /
                 ("core-files-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
        fs::create_directories(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }

    // The unnamed stream is destroyed at the end of the statement, so the content is flushed and
    // the file closed before the caller's next line.
    static void put(const fs::path& path, const std::string& content) { std::ofstream(path) << content; }
    static std::string get(const fs::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // lstat does not follow links, so a link would report its own mode and not its target's. The
    // mask drops the file type and keeps the permission, set-id and sticky bits.
    static unsigned mode(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(m_root))
            out.push_back(entry.path().filename());
        // Directory iteration has no defined order, so the names are sorted before a test compares
        // the whole listing. A forgotten temporary file then shows up as an extra entry.
        std::ranges::sort(out);
        return out;
    }

    fs::path m_root;
};

TEST(SystemErrorText, one_format_for_every_system_error) {
    EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(system_error_text(std::make_error_code(std::errc::permission_denied)),
              "Permission denied (os error 13)");
    EXPECT_EQ(system_error_text(std::error_code(EEXIST, std::system_category())),
              "File exists (os error 17)");
    // A number the system has no text for keeps the same shape, with the number in both halves.
    EXPECT_EQ(system_error_text(99999), "Unknown error 99999 (os error 99999)");
}

TEST_F(Files, private_directories) {
    const fs::path nested = m_root / "a" / "b";
    ASSERT_TRUE(ensure_private_dir(nested).has_value());
    EXPECT_EQ(mode(nested), 0700u);
    // This relies on a umask that leaves some group or other permission: under 077 the parent
    // would come out as 0700 too.
    EXPECT_NE(mode(m_root / "a"), 0700u) << "parents keep the default mode";

    // The existing directory is widened to 0744 first, so the second call has to tighten what it
    // finds and not only create what is missing.
    fs::permissions(nested, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(ensure_private_dir(nested).has_value());
    EXPECT_EQ(mode(nested), 0700u);

    const fs::path elsewhere = m_root / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all | fs::perms::others_read);
    fs::create_directory_symlink(elsewhere, m_root / "link");
    EXPECT_EQ(ensure_private_dir(m_root / "link").error(), (FileError{FileError::Step::NotDirectory, {}}));
    EXPECT_EQ(mode(elsewhere), 0704u) << "nothing behind a refused link is touched";
    EXPECT_TRUE(ensure_private_dir(m_root / "link", SymlinkPolicy::Follow).has_value());
    EXPECT_EQ(mode(elsewhere), 0700u);

    fs::create_symlink(m_root / "missing", m_root / "dangling");
    EXPECT_EQ(ensure_private_dir(m_root / "dangling").error().step, FileError::Step::NotDirectory);

    put(m_root / "file", "x");
    // A regular file at the path itself and one in the middle of the path both fail while
    // creating, not as NotDirectory, which the link cases above give.
    EXPECT_EQ(ensure_private_dir(m_root / "file").error().step, FileError::Step::Create);
    const auto below_file = ensure_private_dir(m_root / "file" / "sub");
    EXPECT_EQ(below_file.error().step, FileError::Step::Create);
    EXPECT_NE(below_file.error().text.find("(os error"), std::string::npos);
}

TEST_F(Files, atomic_private_write_replaces_the_target) {
    const fs::path target = m_root / "doc.json";
    put(target, "old");
    fs::permissions(target, fs::perms::all);
    // Under this mask a file created with 0600 would end up as 0400, so finding 0600 below shows
    // that the mode does not depend on the umask. The mask belongs to the whole process and is put
    // back before an assertion can leave the test.
    const mode_t old_mask = ::umask(0277);
    const auto written = write_private_atomic(target, "new");
    ::umask(old_mask);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(get(target), "new");
    EXPECT_EQ(mode(target), 0600u);
    EXPECT_EQ(names(), std::vector<std::string>{"doc.json"});

    // Empty content is written like any other: the target is replaced and ends up empty, not left
    // at "new".
    ASSERT_TRUE(write_private_atomic(target, "", {.durability = Durability::NoFlush}).has_value());
    EXPECT_EQ(get(target), "");
}

TEST_F(Files, atomic_write_replaces_a_link_instead_of_following_it) {
    const fs::path outside = m_root / "outside";
    put(outside, "keep");
    fs::create_symlink(outside, m_root / "doc");
    ASSERT_TRUE(write_private_atomic(m_root / "doc", "mine").has_value());
    EXPECT_EQ(get(outside), "keep");
    // The new file takes the place of the link itself, so the name now holds an ordinary file
    // while the old target keeps its text.
    EXPECT_FALSE(fs::is_symlink(m_root / "doc"));
    EXPECT_EQ(get(m_root / "doc"), "mine");
}

TEST_F(Files, atomic_write_uses_the_given_temporary_name_and_removes_it_on_failure) {
    std::string seen;
    // The callback chooses the temporary name from the target's file name and a uuid. It stores
    // the result in seen, which must therefore outlive the options.
    const WriteOptions options{.temp_name = [&](std::string_view name, std::string_view uuid) {
        seen = std::string(name) + ".tmp." + std::string(uuid);
        return seen;
    }};
    ASSERT_TRUE(write_private_atomic(m_root / "automations", "[]", options).has_value());
    // "automations.tmp." has 11 + 5 = 16 characters and the uuid text 36, which gives 52 in all.
    EXPECT_EQ(seen.substr(0, 16), "automations.tmp.");
    EXPECT_EQ(seen.size(), 16u + 36u);

    // A directory at the target makes the rename fail.
    fs::create_directory(m_root / "dir");
    put(m_root / "dir" / "inner", "x");
    const auto activate = write_private_atomic(m_root / "dir", "x");
    ASSERT_FALSE(activate.has_value());
    EXPECT_EQ(activate.error().step, FileError::Step::Activate);
    // The listing shows no third name, so the temporary file was removed after the failed rename.
    EXPECT_EQ(names(), (std::vector<std::string>{"automations", "dir"}));

    // An existing temporary name is never reused.
    const WriteOptions fixed{
        .temp_name = [](std::string_view, std::string_view) { return std::string("taken"); }};
    put(m_root / "taken", "other");
    const auto taken = write_private_atomic(m_root / "t", "x", fixed);
    EXPECT_EQ(taken.error(), (FileError{FileError::Step::Write, "File exists (os error 17)"}));
    // Cleaning up after a failure must not delete a file that this write did not create.
    EXPECT_EQ(get(m_root / "taken"), "other");

    // A missing parent directory is an error of the write step; the writer does not create it.
    EXPECT_EQ(write_private_atomic(m_root / "missing" / "t", "x").error(),
              (FileError{FileError::Step::Write, "No such file or directory (os error 2)"}));
}

TEST(TemporaryName, takes_the_writers_own_uuid_only) {
    std::string uuid;
    const fs::path dir = fs::temp_directory_path();
    const WriteOptions capture{.temp_name = [&](std::string_view, std::string_view given) {
        uuid = given;
        return ".capture-" + std::to_string(::getpid()) + "." + uuid + ".tmp";
    }};
    // A real write is the way to learn what uuid text the writer hands out. There is no fixture
    // here, so the test removes the file itself.
    ASSERT_TRUE(write_private_atomic(dir / (".capture-" + std::to_string(::getpid())), "x", capture));
    fs::remove(dir / (".capture-" + std::to_string(::getpid())));
    EXPECT_TRUE(is_temporary_name(".a." + uuid + ".tmp", ".a.", ".tmp")) << uuid;

    struct Case {
        std::string name;
        bool ours;
    };
    const std::string good = "0f3c1d2e-9a8b-4c7d-8e6f-5a4b3c2d1e0f";
    std::string upper = good;
    std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    // Apart from the first, each row breaks one rule: upper-case digits, text after the suffix, a
    // uuid of 37 or 35 characters, another prefix, text before the prefix, a digit where a hyphen
    // belongs, the non-hexadecimal g, and no uuid at all.
    const std::vector<Case> cases = {
        {".a." + good + ".tmp", true},
        {".a." + upper + ".tmp", false},
        {".a." + good + ".tmp.x", false},
        {".a." + good + "x.tmp", false},
        {".a." + good.substr(1) + ".tmp", false},
        {".b." + good + ".tmp", false},
        {"x.a." + good + ".tmp", false},
        {".a.0f3c1d2e09a8b-4c7d-8e6f-5a4b3c2d1e0f.tmp", false},
        {".a.0f3c1d2e-9a8b-4c7d-8e6f-5a4b3c2d1e0g.tmp", false},
        {".a..tmp", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_temporary_name(c.name, ".a.", ".tmp"), c.ours) << c.name;
}

// Only regular files that match go; links, directories and other names stay, and what a link names is
// untouched.
TEST_F(Files, matching_files_are_removed_without_following_links) {
    const fs::path dir = m_root / "state";
    const fs::path outside = m_root / "outside";
    fs::create_directories(dir);
    fs::create_directories(outside);
    put(outside / "kept", "outside");
    put(dir / "gone-1", "x");
    put(dir / "gone-2", "");
    put(dir / "other", "x");
    fs::create_symlink(outside / "kept", dir / "gone-link");
    fs::create_symlink(outside, dir / "gone-dir-link");
    fs::create_directory(dir / "gone-dir");
    put(dir / "gone-dir" / "gone-inner", "x");
    ASSERT_EQ(::mkfifo((dir / "gone-fifo").c_str(), 0600), 0);
    auto ours = [](std::string_view name) { return name.starts_with("gone"); };

    // Six names in the directory start with "gone", but only gone-1 and gone-2 are regular files.
    // The empty one counts like the other.
    EXPECT_EQ(remove_matching_files(dir, ours), 2u);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir))
        left.push_back(entry.path().filename());
    std::ranges::sort(left);
    EXPECT_EQ(left,
              (std::vector<std::string>{"gone-dir", "gone-dir-link", "gone-fifo", "gone-link", "other"}));
    EXPECT_EQ(get(outside / "kept"), "outside");
    // The name gone-inner matches as well, but it lies one level down, so its survival shows that
    // the search does not descend.
    EXPECT_TRUE(fs::exists(dir / "gone-dir" / "gone-inner"));

    // A link at the directory's own path is not followed unless asked; a missing directory removes nothing.
    put(outside / "gone-3", "x");
    fs::create_symlink(outside, m_root / "linked");
    EXPECT_FALSE(remove_matching_files(m_root / "linked", ours).has_value());
    EXPECT_TRUE(fs::exists(outside / "gone-3"));
    EXPECT_EQ(remove_matching_files(m_root / "linked", ours, SymlinkPolicy::Follow), 1u);
    EXPECT_FALSE(fs::exists(outside / "gone-3"));
    // A missing directory is a success with a count of 0, unlike the refused link above, which is
    // an error.
    EXPECT_EQ(remove_matching_files(m_root / "missing", ours), 0u);
}

TEST_F(Files, bounded_regular_file_reads) {
    put(m_root / "four", "1234");
    fs::create_symlink(m_root / "four", m_root / "link");
    fs::create_directory(m_root / "dir");
    // Nothing ever writes to this FIFO, so a reader that opened it in blocking mode would hang
    // here instead of answering NotRegular.
    ASSERT_EQ(::mkfifo((m_root / "fifo").c_str(), 0600), 0);
    put(m_root / "empty", "");

    using Kind = ReadError::Kind;
    // The limit is inclusive: four bytes pass a limit of 4 and fail one of 3, and an empty file
    // passes a limit of 0. A path that leads through a regular file counts as NotFound.
    const struct {
        const char* name;
        std::size_t limit;
        std::optional<Kind> error;
    } cases[] = {
        {"four", 4, std::nullopt},     {"four", 3, Kind::TooLarge},    {"four", 100, std::nullopt},
        {"empty", 0, std::nullopt},    {"missing", 4, Kind::NotFound}, {"four/below", 4, Kind::NotFound},
        {"link", 4, Kind::NotRegular}, {"dir", 4, Kind::NotRegular},   {"fifo", 4, Kind::NotRegular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_regular_file(m_root / c.name, c.limit);
        if (c.error) {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), (ReadError{*c.error, {}}));
        } else {
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(*read, get(m_root / c.name));
        }
    }
}

TEST(IsWithin, compares_whole_components) {
    // Dot components are resolved before comparing: /home/u/ws/../other becomes /home/u/other and
    // is outside, while /home/u/ws/./a/../b becomes /home/u/ws/b and is inside. The name wsx
    // merely begins with the same characters as ws, and a relative candidate does not match an
    // absolute root.
    const struct {
        const char* root;
        const char* candidate;
        bool within;
    } cases[] = {
        {"/home/u/ws", "/home/u/ws", true},
        {"/home/u/ws", "/home/u/ws/a/b", true},
        {"/home/u/ws/", "/home/u/ws/a", true},
        {"/home/u/ws", "/home/u/ws/", true},
        {"/home/u/ws", "/home/u/wsx/a", false},
        {"/home/u/ws", "/home/u", false},
        {"/home/u/ws", "/home/u/ws/../other", false},
        {"/home/u/ws", "/home/u/ws/./a/../b", true},
        {"/", "/etc", true},
        {"/", "/", true},
        {"/home/u/ws", "home/u/ws/a", false},
        {"ws", "ws/a", true},
        {"ws", "ws/../../a", false},
        {"", "/a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_within(c.root, c.candidate), c.within) << c.root << " " << c.candidate;
}

} // namespace
