#pragma once

// The agents' workspace: the standing instructions and the built-in skills, written again on every call.

#include <filesystem>
#include <span>
#include <string_view>

#include "core/result.h"

namespace workspace {

namespace fs = std::filesystem;

struct SkillFile {
    std::string_view path; // relative to the skill directory
    std::string_view text;
};

struct BuiltinSkill {
    std::string_view name;
    std::span<const SkillFile> files;
};

std::string_view agents_md();
std::string_view claude_md();
// `brisal`, `brisal-settings`, `brisal-automations`, in writing order.
std::span<const BuiltinSkill> builtin_skills();

inline constexpr std::string_view kAgentsSkillsDir = ".agents/skills";
inline constexpr std::string_view kClaudeSkillsDir = ".claude/skills";

// Creates the workspace (0700), writes AGENTS.md, CLAUDE.md and each built-in skill under both skill roots.
// Returns `dir`, or the first failure; nothing written before it is undone.
core::Result<fs::path> ensure(fs::path dir);

// Creates `path` with its missing parents (mode 0777 less the creation mask) and sets `path` itself to 0700.
core::Result<void> create_private_dir(const fs::path& path);

// Replaces `root`/`relative` atomically with mode 0600. The directories below `root` are created as needed
// (creation-mask mode) and never followed when they are symbolic links; the one holding the file is set to
// 0700.
core::Result<void> write_private_file(const fs::path& root, const fs::path& relative, std::string_view bytes);

// Writes every file of one skill under `root`/`skills_dir`/`name`.
core::Result<void> install_skill(const fs::path& root, std::string_view skills_dir, std::string_view name,
                                 std::span<const SkillFile> files);

} // namespace workspace
