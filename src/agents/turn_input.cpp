/*
 * Converts the page's JSON into turn inputs and queued messages, and queued messages back into
 * JSON. Each record is read key by key through a RecordReader, closed with finish, and only then
 * are its attachments converted. The first failure returns at once, so a caller never receives a
 * half-filled value.
 */
#include "agents/turn_input.h"

namespace agents {

namespace {

using core::json::Json;
using core::json::RecordReader;

// A null pointer stands for an absent key and gives an empty list; one bad element fails the whole
// list.
core::Result<std::vector<content::attachments::StagedAttachment>> read_attachments(const Json* list) {
    std::vector<content::attachments::StagedAttachment> attachments;
    if (list) {
        for (const auto& element : *list) {
            TRY(auto attachment, content::attachments::staged_from_json(element));
            attachments.push_back(std::move(attachment));
        }
    }
    return attachments;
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
    // Leaving the key out is allowed, but an explicit null is an error.
    TRY(const Json* attachments, reader.optional_array("attachments", core::json::NullIs::Refused));
    // Unknown keys are refused here, so a new field has to be read above this call.
    TRY_VOID(reader.finish());
    TRY(input.attachments, read_attachments(attachments));
    return input;
}

core::Result<QueuedMessage> read_queued_message(const Json& value) {
    RecordReader reader(value);
    QueuedMessage message;
    TRY(message.id, reader.required_string("id"));
    TRY(message.conversation_id, reader.required_string("conversationId"));
    TRY(message.prompt, reader.required_string("prompt"));
    TRY(const Json* attachments, reader.optional_array("attachments", core::json::NullIs::Refused));
    TRY_VOID(reader.finish());
    TRY(message.attachments, read_attachments(attachments));
    return message;
}

core::Result<std::vector<QueuedMessage>> read_queued_messages(const Json& value) {
    // Checked before the loop because iterating a JSON object would walk its values, and null
    // would pass as an empty list.
    if (!value.is_array())
        return core::fail("invalid type: " + std::string(core::json::type_name(value)) + ", expected a list");
    std::vector<QueuedMessage> messages;
    for (const auto& element : value) {
        TRY(auto message, read_queued_message(element));
        messages.push_back(std::move(message));
    }
    return messages;
}

// Writes the same four keys that read_queued_message accepts. Attachments are written as an array
// even when there are none, since null would be refused on reading back.
core::json::OrderedJson to_json(const QueuedMessage& message) {
    core::json::OrderedJson attachments = core::json::OrderedJson::array();
    for (const auto& staged : message.attachments)
        attachments.push_back(content::attachments::to_json(staged));
    core::json::OrderedJson entry(core::json::OrderedJson::value_t::object);
    entry["id"] = message.id;
    entry["conversationId"] = message.conversation_id;
    entry["prompt"] = message.prompt;
    entry["attachments"] = std::move(attachments);
    return entry;
}

} // namespace agents
