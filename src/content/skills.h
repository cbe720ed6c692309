#pragma once

// The user's skills: `<root>/<name>/SKILL.md` in the two skill roots of the workspace. Listing reads
// `.agents/skills`; saving writes both roots; deleting removes the file from both. No state, no lock.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace content::skills {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr std::size_t kMaxDescriptionCharacters = 240;
inline constexpr std::size_t kMaxInstructionsCharacters = 100'000;
// A listed SKILL.md larger than this is refused.
inline constexpr std::size_t kMaxSkillFileBytes = 4 * 1024 * 1024;

struct SkillInfo {
    std::string name;
    std::string description;
    std::string path;
    std::string content;
    std::string source; // "core" or "user"

    friend bool operator==(const SkillInfo&, const SkillInfo&) = default;
};

struct SaveSkillInput {
    std::string name;
    std::string description;
    std::string instructions;
};

core::json::OrderedJson to_json(const SkillInfo& skill);
// All three keys required strings; other keys ignored.
core::Result<SaveSkillInput> save_input_from_json(const core::json::Json& value);

bool is_core_skill(std::string_view name);
bool valid_skill_name(std::string_view name);
// The value of `key` in the front matter of a SKILL.md text (a first line "---" to the next line "---"); a
// double-quoted value is read with its escapes decoded.
std::optional<std::string> frontmatter_value(std::string_view text, std::string_view key);
// The SKILL.md text that saving writes.
std::string skill_file_text(const SaveSkillInput& trimmed);

// Blocking operations; `app_home` is the application home.
core::Result<std::vector<SkillInfo>> list_skills(const fs::path& app_home,
                                                 std::size_t max_file_bytes = kMaxSkillFileBytes);
core::Result<SkillInfo> save_user_skill(const fs::path& app_home, const SaveSkillInput& input);
core::Result<void> delete_user_skill(const fs::path& app_home, std::string_view name);

// The atomic private write of one SKILL.md below `workspace`; no directory on the way may be a link.
core::Result<void> write_private_file(const fs::path& workspace, const fs::path& relative,
                                      std::string_view content);

} // namespace content::skills
