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

// A message the page queued behind a running turn of its conversation; its turn, once started, takes its id.
struct QueuedMessage {
    std::string id;
    std::string conversation_id;
    std::string prompt;
    std::vector<content::attachments::StagedAttachment> attachments;
};

// The error is the reader's reason ("missing field `turnId`", ...); the dispatcher wraps it in its argument
// error naming the key and the command.
core::Result<StartAgentTurnInput> read_start_agent_turn_input(const core::json::Json& value);
// One queued message {id, conversationId, prompt, attachments}, read as strictly.
core::Result<QueuedMessage> read_queued_message(const core::json::Json& value);
// A list of them.
core::Result<std::vector<QueuedMessage>> read_queued_messages(const core::json::Json& value);
core::json::OrderedJson to_json(const QueuedMessage& message);

} // namespace agents
