#pragma once

// The page's attachment commands: stage_chat_attachments, read_chat_attachment, delete_chat_attachments.

#include "core/result.h"

namespace app {
class CommandRegistry;
} // namespace app

namespace content::attachments {

core::Result<void> register_attachment_commands(app::CommandRegistry& registry);

} // namespace content::attachments
