#include "agents/turn_input.h"

namespace agents {

namespace {

using core::json::Json;
using core::json::RecordReader;

} // namespace

core::Result<StartAgentTurnInput> read_start_agent_turn_input(const Json& value) {
    RecordReader reader(value);
    StartAgentTurnInput input;
    TRY(input.turn_id, reader.required_string("turnId"));
    TRY(input.conversation_id, reader.required_string("conversationId"));
    TRY(input.automation_id, reader.optional_string("automationId"));
    TRY(input.backend, reader.required_string("backend"));
    TRY(input.prompt, reader.required_string("prompt"));
    TRY(input.session_id, reader.optional_string("sessionId"));
    TRY(input.model, reader.optional_string("model"));
    TRY(input.effort, reader.optional_string("effort"));
    TRY(const Json* attachments, reader.optional_array("attachments", core::json::NullIs::Refused));
    TRY_VOID(reader.finish());
    if (attachments) {
        for (const auto& element : *attachments) {
            TRY(auto attachment, content::attachments::staged_from_json(element));
            input.attachments.push_back(std::move(attachment));
        }
    }
    return input;
}

} // namespace agents
