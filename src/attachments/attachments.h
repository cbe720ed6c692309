#pragma once

// Chat attachments: staging uploaded files into a private batch under the workspace, proving that a path
// names a staged file, the turn's re-check and prompt text, reading a staged file back and deleting staged
// files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"

namespace content::attachments {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxFilesPerMessage = 5;
inline constexpr std::size_t kMaxTurnIdBytes = 80;
inline constexpr std::size_t kMaxEncodedBytes = 13'982'040;
inline constexpr std::uint64_t kMaxFileBytes = 10'485'760;
inline constexpr std::uint64_t kMaxMessageBytes = 26'214'400;
inline constexpr std::size_t kMaxMediaTypeBytes = 100;
inline constexpr std::size_t kMaxSafeNameCharacters = 120;
inline constexpr std::size_t kMaxDeletePaths = 500;

// One file sent by the page for staging.
struct AttachmentUpload {
    std::string name;
    std::string media_type;
    std::string data_url;
};

// One staged file: the safe name, the trimmed media type, the staged path and its size.
struct StagedAttachment {
    std::string name;
    std::string media_type;
    std::string path;
    std::optional<std::uint64_t> size;

    friend bool operator==(const StagedAttachment&, const StagedAttachment&) = default;
};

// An upload after its checks, held in memory until it is written.
struct PreparedAttachment {
    std::string name;
    std::string media_type;
    std::string bytes;
};

// Records as they cross the page boundary: every key required (size optional when read), unknown keys
// refused.
core::Result<AttachmentUpload> upload_from_json(const core::json::Json& value);
core::Result<StagedAttachment> staged_from_json(const core::json::Json& value);
core::json::OrderedJson to_json(const StagedAttachment& staged);

// What the attachment operations need from the application.
struct Context {
    core::Runtime& runtime;
    std::function<core::Result<fs::path>()> app_home; // fails with "HOME is not set"
};

// Pure rules.
bool valid_turn_id(std::string_view turn_id);
bool valid_media_type(std::string_view trimmed);
std::string safe_filename(std::string_view name);
std::string encode_base64(std::string_view bytes);
core::Result<std::string> decode_data_url(std::string_view text);
core::Result<std::vector<PreparedAttachment>>
prepare_attachments(const std::vector<AttachmentUpload>& uploads);

// The attachments root, <app home>/workspace/.attachments; creates nothing.
core::Result<fs::path> root(const Context& context);

// Blocking file-system steps (run them on the blocking pool).
core::Result<void> ensure_private_directory(const fs::path& path);
core::Result<void> create_private_directory(const fs::path& path);

// The canonical path of a regular file inside the attachments root.
core::Task<core::Result<fs::path>> contained_file(const Context& context, std::string path);

// The turn's re-check: canonical paths and on-disk sizes, within the per-message limits.
core::Task<core::Result<std::vector<StagedAttachment>>>
verified_paths(const Context& context, std::vector<StagedAttachment> attachments);

// The prompt the agent receives, naming the verified files.
std::string prompt_with_attachments(std::string_view prompt,
                                    const std::vector<StagedAttachment>& attachments);

// Commands.
core::Task<core::Result<std::vector<StagedAttachment>>>
stage_chat_attachments(const Context& context, std::string turn_id, std::vector<AttachmentUpload> uploads);
core::Task<core::Result<std::string>> read_chat_attachment(const Context& context, std::string path,
                                                           std::string media_type);
core::Task<core::Result<void>> delete_chat_attachments(const Context& context,
                                                       std::vector<std::string> paths);

} // namespace content::attachments
