#include "agents/turn_input.h"

namespace agents {

namespace {

using core::json::Json;
using core::json::RecordReader;

core::Result<content::attachments::StagedAttachment> read_attachment(const Json& value) {
    RecordReader reader(value);
    content::attachments::StagedAttachment attachment;
    TRY(attachment.name, reader.required_string("name"));
    TRY(attachment.media_type, reader.required_string("mediaType"));
    TRY(attachment.path, reader.required_string("path"));
    TRY(attachment.size, reader.required_uint("size"));
    TRY_VOID(reader.finish());
    return attachment;
}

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
            TRY(auto attachment, read_attachment(element));
            input.attachments.push_back(std::move(attachment));
        }
    }
    return input;
}

} // namespace agents
