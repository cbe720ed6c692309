#pragma once

// StartAgentTurnInput: the one argument of start_agent_turn, read strictly (unknown keys, missing required
// keys and wrong types refuse the whole value).

#include <optional>
#include <string>
#include <vector>

#include "attachments/attachments.h"
#include "core/json.h"
#include "core/result.h"

namespace agents {

struct StartAgentTurnInput {
    std::string turn_id;
    std::string conversation_id;
    std::optional<std::string> automation_id;
    std::string backend;
    std::string prompt;
    std::optional<std::string> session_id;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::vector<content::attachments::StagedAttachment> attachments;
};

// The error is the reader's reason ("missing field `turnId`", ...); the dispatcher wraps it in its argument
// error naming the key and the command.
core::Result<StartAgentTurnInput> read_start_agent_turn_input(const core::json::Json& value);

} // namespace agents
