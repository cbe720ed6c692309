#pragma once

// The page's skill commands: list_skills, save_user_skill, delete_user_skill.

#include "core/result.h"

namespace app {
class CommandRegistry;
} // namespace app

namespace content::skills {

core::Result<void> register_skill_commands(app::CommandRegistry& registry);

} // namespace content::skills
