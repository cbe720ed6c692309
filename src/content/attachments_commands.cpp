/*
 * Binds three page commands to the attachment functions. Each handler reads its arguments by name,
 * builds a context from the application, awaits the matching function and turns the result into
 * JSON. A failure at one step ends the handler there, so a malformed argument is reported before
 * any file work starts.
 */
#include "content/attachments_commands.h"

#include "app/commands.h"
#include "app/companions.h"
#include "attachments/attachments.h"

namespace content::attachments {

namespace {

using app::CommandArgs;
using app::CommandResult;
using app::OrderedJson;

// The home is handed over as a function, so it is looked up when the attachment code asks for it,
// not when the context is built.
Context context_of(app::AppContext& app) {
    return Context{.runtime = app.runtime, .app_home = [] { return app::app_home(); }};
}

// All or nothing: the first item that doesn't parse fails the whole list, so staging doesn't see
// part of one. An empty array passes as an empty list.
core::Result<std::vector<AttachmentUpload>> read_uploads(const core::json::Json& value) {
    if (!value.is_array())
        return core::fail("invalid type: " + std::string(core::json::type_name(value)) +
                          ", expected a sequence");
    std::vector<AttachmentUpload> uploads;
    uploads.reserve(value.size());
    for (const auto& item : value) {
        TRY(auto upload, upload_from_json(item));
        uploads.push_back(std::move(upload));
    }
    return uploads;
}

} // namespace

core::Result<void> register_attachment_commands(app::CommandRegistry& registry) {
    TRY_VOID(registry.add_task(
        "stage_chat_attachments", [](app::AppContext& app, CommandArgs args) -> core::Task<CommandResult> {
            CO_TRY(std::string turn_id, args.text("turnId"));
            CO_TRY(auto uploads, args.record("attachments", read_uploads));
            const Context context = context_of(app);
            CO_TRY(auto staged,
                   co_await stage_chat_attachments(context, std::move(turn_id), std::move(uploads)));
            OrderedJson list = OrderedJson::array();
            for (const auto& file : staged)
                list.push_back(to_json(file));
            co_return list;
        }));

    TRY_VOID(registry.add_task(
        "read_chat_attachment", [](app::AppContext& app, CommandArgs args) -> core::Task<CommandResult> {
            CO_TRY(std::string path, args.text("path"));
            CO_TRY(std::string media_type, args.text("mediaType"));
            const Context context = context_of(app);
            CO_TRY(std::string url,
                   co_await read_chat_attachment(context, std::move(path), std::move(media_type)));
            co_return OrderedJson(std::move(url));
        }));

    TRY_VOID(registry.add_task("delete_chat_attachments",
                               [](app::AppContext& app, CommandArgs args) -> core::Task<CommandResult> {
                                   CO_TRY(auto paths, args.text_list("paths"));
                                   const Context context = context_of(app);
                                   CO_TRY_VOID(co_await delete_chat_attachments(context, std::move(paths)));
                                   // There is nothing to report, so success answers with JSON
                                   // null.
                                   co_return OrderedJson(nullptr);
                               }));
    return {};
}

} // namespace content::attachments
