/*
 * Lists, saves and deletes skills, each a directory holding a SKILL.md under the agents'
 * workspace. A save trims and checks its input, builds one file text and writes it below both
 * roots; a delete goes through both roots as well, while a listing reads the first root alone.
 * Names are checked before they become part of a path, and the directories below the workspace are
 * inspected with lstat so that links are not followed. Front matter ties the two directions
 * together: what skill_file_text quotes, frontmatter_value decodes when the skill is listed.
 * Nothing is cached, so the disk is the only state.
 */
#include "content/skills.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "account/agent_access.h"
#include "content/quoted_scalar.h"
#include "core/files.h"
#include "core/text.h"

namespace content::skills {

namespace {

using core::files::system_error_text;

// These names are refused by valid_skill_name, so neither a save nor a delete touches them, and a
// listing marks them "core".
constexpr std::array<std::string_view, 3> kCoreSkills = {"brisal", "brisal-settings", "brisal-automations"};
// The order matters: the first root is the one list_skills reads and the one whose path
// save_user_skill returns.
constexpr std::array<std::string_view, 2> kRoots = {".agents/skills", ".claude/skills"};
constexpr std::string_view kSkillFile = "SKILL.md";

// The limits in these messages are plain text, separate from the kMax constants that the checks
// use, so the two must be changed together.
constexpr std::string_view kInvalidName =
    "skill name must be 1-64 lowercase letters, numbers, or hyphens and cannot use a bundled skill name";
constexpr std::string_view kInvalidDescription =
    "skill description must be one line and at most 240 characters";
constexpr std::string_view kInvalidInstructions = "skill instructions must be 1-100,000 characters";
constexpr std::string_view kDefaultDescription = "Installed instruction bundle";

// A POSIX path may hold bytes that are not UTF-8. The result is for messages and SkillInfo fields,
// and need not name the same file when such bytes were replaced.
std::string lossy(const fs::path& path) {
    return core::text::decode_lossy(path.native());
}

std::string read_error_text(const core::files::ReadError& error) {
    using Kind = core::files::ReadError::Kind;
    // NotFound can still occur after list_root's lstat has seen the file, if it is removed before
    // the read. Inspect and Read leave the switch because their error brings its own text.
    switch (error.kind) {
    case Kind::NotFound:
        return system_error_text(ENOENT);
    case Kind::NotRegular:
        return "not a regular file";
    case Kind::TooLarge:
        return "file is too large";
    case Kind::Inspect:
    case Kind::Read:
        break;
    }
    return error.text;
}

// The skill directories of one root, their SKILL.md as regular files; entries of any other kind skipped.
core::Result<void> list_root(const fs::path& root, std::size_t max_file_bytes,
                             std::vector<SkillInfo>& skills) {
    std::error_code error;
    fs::directory_iterator it(root, error);
    // A root not created yet means no skills, not a failure.
    if (error == std::errc::no_such_file_or_directory)
        return {};
    if (error)
        return core::fail("read skills directory: " + system_error_text(error));
    // A failed increment turns the iterator into the end iterator, so the loop simply stops; only
    // the check after the loop tells that from a finished listing.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        std::error_code type_error;
        // symlink_status looks at the entry itself, so a link to a directory is skipped, as lstat
        // below skips a linked SKILL.md.
        if (!fs::is_directory(it->symlink_status(type_error)) || type_error)
            continue;
        const fs::path file = it->path() / kSkillFile;
        struct stat metadata {};
        if (::lstat(file.c_str(), &metadata) != 0 || !S_ISREG(metadata.st_mode))
            continue;
        // From here on a problem ends the whole listing instead of skipping the entry: a SKILL.md
        // that is too large, unreadable or not UTF-8 is reported with its path.
        auto text = core::files::read_regular_file(file, max_file_bytes);
        if (!text)
            return core::fail("read " + lossy(file) + ": " + read_error_text(text.error()));
        if (!core::text::is_valid_utf8(*text))
            return core::fail("read " + lossy(file) + ": file is not valid UTF-8");

        // The front matter's name wins over the directory's. Both values are copied out as strings
        // before the text itself is moved into the SkillInfo.
        std::string name = frontmatter_value(*text, "name").value_or(lossy(it->path().filename()));
        std::string description =
            frontmatter_value(*text, "description").value_or(std::string(kDefaultDescription));
        std::string source = is_core_skill(name) ? "core" : "user";
        skills.push_back(SkillInfo{.name = std::move(name),
                                   .description = std::move(description),
                                   .path = lossy(file),
                                   .content = std::move(*text),
                                   .source = std::move(source)});
    }
    if (error)
        return core::fail("read skill entry: " + system_error_text(error));
    return {};
}

// Creates `workspace/relative` one directory at a time; a link or another kind of entry on the way is
// refused, so the write cannot be led out of the workspace.
core::Result<void> ensure_directories(const fs::path& workspace, const fs::path& relative) {
    std::error_code error;
    // The workspace itself may be reached through links; the strict walk covers the components
    // below it.
    fs::create_directories(workspace, error);
    if (error)
        return core::fail("create skill directory: " + system_error_text(error));
    fs::path dir = workspace;
    for (const auto& component : relative) {
        dir /= component;
        // EEXIST is let through because it does not say what exists; the lstat that follows
        // decides whether the entry is a real directory.
        if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
            return core::fail("create skill directory: " + system_error_text(errno));
        struct stat metadata {};
        if (::lstat(dir.c_str(), &metadata) != 0)
            return core::fail("create skill directory: " + system_error_text(errno));
        if (S_ISLNK(metadata.st_mode))
            return core::fail("create skill directory: " + system_error_text(ELOOP));
        if (!S_ISDIR(metadata.st_mode))
            return core::fail("create skill directory: " + system_error_text(ENOTDIR));
    }
    return {};
}

// Missing is kept apart from an error so that a delete can go on to the next root when one of them
// has no copy.
enum class Removal { Removed, Missing };

// Removes `workspace/root/name/SKILL.md` and then its directory when that is empty. A link among the
// directories on the way is refused rather than followed.
core::Result<Removal> remove_skill_file(const fs::path& workspace, std::string_view root,
                                        std::string_view name) {
    fs::path dir = workspace;
    // For the first root and the name "notes" this checks .agents, then .agents/skills, then
    // .agents/skills/notes, leaving dir at the skill's own directory.
    for (const fs::path& component : {fs::path(root), fs::path(name)}) {
        for (const auto& piece : component) {
            dir /= piece;
            struct stat metadata {};
            if (::lstat(dir.c_str(), &metadata) != 0) {
                if (errno == ENOENT)
                    return Removal::Missing;
                return core::fail("delete user skill: " + system_error_text(errno));
            }
            if (S_ISLNK(metadata.st_mode))
                return core::fail("delete user skill: " + system_error_text(ELOOP));
            // Removing SKILL.md below anything but a directory fails as the removal itself would.
            if (!S_ISDIR(metadata.st_mode))
                return core::fail("delete user skill: " + system_error_text(ENOTDIR));
        }
    }
    const fs::path file = dir / kSkillFile;
    // unlink does not follow a link in the last place, so a linked SKILL.md loses the link and its
    // target stays.
    if (::unlink(file.c_str()) != 0) {
        if (errno == ENOENT)
            return Removal::Missing;
        return core::fail("delete user skill: " + system_error_text(errno));
    }
    ::rmdir(dir.c_str()); // only an empty directory goes; any failure is ignored
    return Removal::Removed;
}

} // namespace

core::json::OrderedJson to_json(const SkillInfo& skill) {
    return core::json::OrderedJson{{"name", skill.name},
                                   {"description", skill.description},
                                   {"path", skill.path},
                                   {"content", skill.content},
                                   {"source", skill.source}};
}

// Checks only that the three strings are there; trimming and the limits are left to
// save_user_skill. Unknown keys are let through.
core::Result<SaveSkillInput> save_input_from_json(const core::json::Json& value) {
    core::json::RecordReader reader(value, core::json::UnknownKeys::Ignore);
    TRY(std::string name, reader.required_string("name"));
    TRY(std::string description, reader.required_string("description"));
    TRY(std::string instructions, reader.required_string("instructions"));
    TRY_VOID(reader.finish());
    return SaveSkillInput{.name = std::move(name),
                          .description = std::move(description),
                          .instructions = std::move(instructions)};
}

bool is_core_skill(std::string_view name) {
    return std::ranges::find(kCoreSkills, name) != kCoreSkills.end();
}

// The allowed characters are ASCII, so bytes and characters count the same. With '/' and '.'
// excluded, an accepted name is always a single path component and never "..", which the save and
// delete paths rely on.
bool valid_skill_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes)
        return false;
    if (is_core_skill(name))
        return false;
    return std::ranges::all_of(
        name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Reads line by line rather than as full YAML: the first line whose trimmed text before its first
// colon equals `key` wins, so indented keys match too. A key with nothing after its colon gives an
// empty string, not nullopt.
std::optional<std::string> frontmatter_value(std::string_view text, std::string_view key) {
    // The block runs from a first line that is exactly "---" to the next such line, or to the end of the
    // text.
    const auto next_line = [&text]() {
        // Each call consumes a line from `text`, which the lambda holds by reference. The last
        // line may lack a line feed; `text` then becomes empty, which ends the loop below.
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        return line;
    };
    // The line feed is looked for first, so a text of a single line has no block even if it is
    // "---".
    if (text.find('\n') == std::string_view::npos || next_line() != "---")
        return std::nullopt;
    while (!text.empty()) {
        const std::string_view line = next_line();
        if (line == "---")
            return std::nullopt;
        // Only the first colon splits, so `description: a: b` gives "a: b".
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || core::text::trim(line.substr(0, colon)) != key)
            continue;
        std::string_view value = core::text::trim(line.substr(colon + 1));
        // A quoted value is read with its escapes decoded, as the agents' YAML readers read it.
        if (auto unquoted = unquote_scalar(value))
            return unquoted;
        // Reached when the value is plain or not a well-formed scalar; marks at either end are
        // then dropped. For example, ""abc" fails to unquote, since text follows its second mark,
        // and becomes abc.
        while (value.starts_with('"'))
            value.remove_prefix(1);
        while (value.ends_with('"'))
            value.remove_suffix(1);
        return std::string(value);
    }
    return std::nullopt;
}

// Expects values already trimmed and checked. Quoting escapes line breaks, so neither value can
// end the block early, and a "---" inside the instructions does no harm because frontmatter_value
// stops at the first closing line.
std::string skill_file_text(const SaveSkillInput& trimmed) {
    // Every value quoted: a YAML reader takes a plain `null`, `true`, `123` or `-` for other than text.
    return "---\nname: " + quote_scalar(trimmed.name) +
           "\ndescription: " + quote_scalar(trimmed.description) + "\n---\n\n" + trimmed.instructions + "\n";
}

core::Result<std::vector<SkillInfo>> list_skills(const fs::path& app_home, std::size_t max_file_bytes) {
    std::vector<SkillInfo> skills;
    TRY_VOID(list_root(account::agent_access::workspace_home(app_home) / kRoots[0], max_file_bytes, skills));
    // Being stable, the sort leaves skills of equal name in the order the directory gave them.
    std::ranges::stable_sort(skills, {}, &SkillInfo::name);
    return skills;
}

core::Result<void> write_private_file(const fs::path& workspace, const fs::path& relative,
                                      std::string_view content) {
    // A bare file name has no directory for ensure_directories to check, so it is refused.
    if (!relative.has_parent_path())
        return core::fail("skill path has no parent");
    TRY_VOID(ensure_directories(workspace, relative.parent_path()));
    // The uuid gives each write a temporary name of its own, and as that name is never SKILL.md,
    // list_root does not take a leftover for a skill.
    const core::files::WriteOptions options{
        .durability = core::files::Durability::Flush,
        .temp_name = [](std::string_view,
                        std::string_view uuid) { return ".SKILL." + std::string(uuid) + ".tmp"; },
    };
    auto written = core::files::write_private_atomic(workspace / relative, content, options);
    if (written)
        return {};
    using Step = core::files::FileError::Step;
    // Steps other than these two share the "write skill" wording.
    switch (written.error().step) {
    case Step::Secure:
        return core::fail("secure skill: " + written.error().text);
    case Step::Activate:
        return core::fail("activate skill: " + written.error().text);
    default:
        return core::fail("write skill: " + written.error().text);
    }
}

core::Result<SkillInfo> save_user_skill(const fs::path& app_home, const SaveSkillInput& input) {
    // Trimming comes first so that the limits apply to what is written, and input of nothing but
    // white space counts as empty.
    const SaveSkillInput trimmed{.name = std::string(core::text::trim(input.name)),
                                 .description = std::string(core::text::trim(input.description)),
                                 .instructions = std::string(core::text::trim(input.instructions))};
    if (!valid_skill_name(trimmed.name))
        return core::fail(std::string(kInvalidName));
    // Counted in code points, not bytes: "é" takes one place of the limit though it is two bytes
    // long. Trimming has already dropped line breaks at the ends, so the search below finds inner
    // ones.
    const std::size_t description_length = core::text::count_code_points(trimmed.description);
    if (description_length == 0 || description_length > kMaxDescriptionCharacters ||
        trimmed.description.find_first_of("\r\n") != std::string::npos)
        return core::fail(std::string(kInvalidDescription));
    const std::size_t instructions_length = core::text::count_code_points(trimmed.instructions);
    if (instructions_length == 0 || instructions_length > kMaxInstructionsCharacters)
        return core::fail(std::string(kInvalidInstructions));

    std::string text = skill_file_text(trimmed);
    const fs::path workspace = account::agent_access::workspace_home(app_home);
    // The roots are written in turn and the first failure returns, at which point an earlier root
    // already holds the new text.
    for (auto root : kRoots)
        TRY_VOID(write_private_file(workspace, fs::path(root) / trimmed.name / kSkillFile, text));
    // The result matches what a listing would read back: the first root's path and the full file
    // text, front matter included. The text is moved only now, after the last write.
    return SkillInfo{.name = trimmed.name,
                     .description = trimmed.description,
                     .path = lossy(workspace / kRoots[0] / trimmed.name / kSkillFile),
                     .content = std::move(text),
                     .source = "user"};
}

core::Result<void> delete_user_skill(const fs::path& app_home, std::string_view name) {
    // The name is taken as given, without trimming, and must pass before it is joined to a path;
    // this also keeps bundled skills from being deleted.
    if (!valid_skill_name(name))
        return core::fail("invalid user skill name");
    const fs::path workspace = account::agent_access::workspace_home(app_home);
    bool removed = false;
    for (auto root : kRoots) {
        TRY(Removal removal, remove_skill_file(workspace, root, name));
        // One copy removed is enough for success, so a skill present in just one root can be
        // deleted; "not found" means that neither root had it.
        removed = removed || removal == Removal::Removed;
    }
    if (!removed)
        return core::fail("user skill not found");
    return {};
}

} // namespace content::skills
