// The pure rules of attachments: names, media types, data URLs, the records and the prompt text. No file
// system work here, so the decoders can be fuzzed on their own.

#include <algorithm>
#include <array>
#include <limits>

#include "attachments/attachments.h"
#include "core/text.h"

namespace content::attachments {

namespace {

// Explicit ranges keep the answer independent of the locale, unlike std::isalnum; bytes from 0x80
// up never match.
bool is_ascii_alnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Length of the UTF-8 sequence at the start of `text`; an invalid byte counts as one character of its own.
std::size_t character_length(std::string_view text) {
    // The text must not be empty. Lead bytes 0xC0, 0xC1 and those above 0xF4 cannot start a valid
    // sequence, so they count as single bytes.
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 1;
    if (length == 1 || length > text.size())
        return 1;
    // C3 A9 gives 2, but C3 followed by "a" gives 1, so the "a" is then judged on its own.
    return core::text::is_valid_utf8(text.substr(0, length)) ? length : 1;
}

// Maps each byte to its 6-bit value, or to -1 outside the alphabet. "=" is also -1, so the decoder
// refuses it wherever it is not counted as padding.
constexpr std::array<std::int8_t, 256> make_base64_table() {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto kBase64Values = make_base64_table();
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard alphabet, canonical "=" padding, no stray bits in the last character, no white space.
std::optional<std::string> decode_base64_strict(std::string_view text) {
    // Empty text passes and decodes to no bytes, so an empty file can be attached.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t padding = 0;
        // Only the last group may be padded, by one or two "=".
        if (last)
            padding = text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4 - padding; ++k) {
            const auto value = kBase64Values[static_cast<unsigned char>(text[i + k])];
            if (value < 0)
                return std::nullopt;
            // The four values land at shifts 18, 12, 6 and 0. "TWE=" has values 19, 22 and 4,
            // giving 0x4D6100, which yields the two bytes "Ma".
            group |= static_cast<std::uint32_t>(value) << (18 - 6 * k);
        }
        // With two "=" only the top 8 bits carry data. "TQ==" gives 0x4D0000 and passes; "TR=="
        // gives 0x4D1000 and is refused, so each byte string has just one accepted encoding.
        if (padding == 2 && (group & 0xFFFF) != 0)
            return std::nullopt;
        if (padding == 1 && (group & 0xFF) != 0)
            return std::nullopt;
        out.push_back(static_cast<char>(group >> 16));
        if (padding < 2)
            out.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (padding < 1)
            out.push_back(static_cast<char>(group & 0xFF));
    }
    return out;
}

// Stops at the maximum instead of wrapping, so a limit check on the sum cannot be passed by
// overflow.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

} // namespace

std::string encode_base64(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        // The cast to unsigned char comes first; a negative char would otherwise spread its sign
        // bits over the whole group.
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (n > 1)
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (n > 2)
            group |= static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kBase64Alphabet[(group >> 18) & 63]);
        out.push_back(kBase64Alphabet[(group >> 12) & 63]);
        // Missing bytes count as zero bits and their characters become "=", so "M" gives "TQ==".
        out.push_back(n > 1 ? kBase64Alphabet[(group >> 6) & 63] : '=');
        out.push_back(n > 2 ? kBase64Alphabet[group & 63] : '=');
    }
    return out;
}

bool valid_turn_id(std::string_view turn_id) {
    if (turn_id.empty() || turn_id.size() > kMaxTurnIdBytes)
        return false;
    // With neither "." nor "/" allowed, an id is always a single path component and can never be
    // "..".
    for (unsigned char c : turn_id) {
        if (!is_ascii_alnum(c) && c != '_' && c != '-')
            return false;
    }
    return true;
}

// Expects trimmed text, since a space anywhere fails. Only the characters and length are checked:
// "text" without a slash passes.
bool valid_media_type(std::string_view trimmed) {
    if (trimmed.empty() || trimmed.size() > kMaxMediaTypeBytes)
        return false;
    for (unsigned char c : trimmed) {
        if (!is_ascii_alnum(c) && c != '+' && c != '.' && c != '/' && c != '-')
            return false;
    }
    return true;
}

std::string safe_filename(std::string_view name) {
    // Both separators count on every platform: "C:\docs\a.txt" becomes "a.txt". A name that ends
    // in a separator becomes empty and gets the fallback below.
    if (auto separator = name.find_last_of("/\\"); separator != std::string_view::npos) {
        name.remove_prefix(separator + 1);
    }
    std::string safe;
    // A multi-byte character becomes one "_", so "résumé.pdf" gives "r_sum_.pdf". The output has
    // one byte per character kept, at most 120, and a longer name loses its end, extension
    // included.
    for (std::size_t kept = 0; !name.empty() && kept < kMaxSafeNameCharacters; ++kept) {
        const std::size_t length = character_length(name);
        const auto c = static_cast<unsigned char>(name[0]);
        const bool allowed = length == 1 && (is_ascii_alnum(c) || c == '.' || c == '-' || c == '_');
        safe.push_back(allowed ? static_cast<char>(c) : '_');
        name.remove_prefix(length);
    }
    // "." and ".." consist of allowed characters but name directories, so they are replaced as
    // well.
    if (safe.empty() || safe == "." || safe == "..")
        return "attachment";
    return safe;
}

core::Result<std::string> decode_data_url(std::string_view text) {
    // Checked before decoding to bound the work. A file of 10,485,760 bytes encodes to 13,981,016
    // characters, which leaves 1,024 for the part before the data.
    if (text.size() > kMaxEncodedBytes)
        return core::fail("attachment encoded data is too large");
    const auto comma = text.find(',');
    if (comma == std::string_view::npos)
        return core::fail("attachment is not a data URL");
    // The marker is searched for only before the comma. A media type given there is not used;
    // prepare_attachments takes the one in the upload's own field.
    if (text.substr(0, comma).find(";base64") == std::string_view::npos) {
        return core::fail("attachment data URL is not base64 encoded");
    }
    auto bytes = decode_base64_strict(text.substr(comma + 1));
    if (!bytes)
        return core::fail("attachment has invalid base64 data");
    return std::move(*bytes);
}

core::Result<std::vector<PreparedAttachment>>
prepare_attachments(const std::vector<AttachmentUpload>& uploads) {
    std::vector<PreparedAttachment> prepared;
    prepared.reserve(uploads.size());
    std::uint64_t total = 0;
    for (const auto& upload : uploads) {
        TRY(std::string bytes, decode_data_url(upload.data_url));
        if (bytes.size() > kMaxFileBytes)
            return core::fail(upload.name + " is larger than 10 MB");
        // The total is checked as well because files can pass singly and still be too much
        // together: with three files of 9 MB, the third brings the sum to 27 MB and the whole set
        // is refused.
        total = saturating_add(total, bytes.size());
        if (total > kMaxMessageBytes)
            return core::fail("attachments exceed the 25 MB message limit");
        const std::string_view media_type = core::text::trim(upload.media_type);
        if (!valid_media_type(media_type))
            return core::fail(upload.name + " has an invalid media type");
        // The trimmed type is only a view into the upload, so the prepared record takes its own
        // copy and can outlive the uploads.
        prepared.push_back(PreparedAttachment{.name = safe_filename(upload.name),
                                              .media_type = std::string(media_type),
                                              .bytes = std::move(bytes)});
    }
    return prepared;
}

std::string prompt_with_attachments(std::string_view prompt,
                                    const std::vector<StagedAttachment>& attachments) {
    if (attachments.empty())
        return std::string(prompt);
    std::string text =
        core::text::is_blank(prompt) ? std::string("Please review the attached files.") : std::string(prompt);
    text += "\n\n[Files attached by the user \u2014 read these paths as needed:]\n";
    for (const auto& attachment : attachments) {
        text += "- " + attachment.path + " (" + attachment.media_type + ")\n";
    }
    return text;
}

core::Result<AttachmentUpload> upload_from_json(const core::json::Json& value) {
    core::json::RecordReader reader(value);
    AttachmentUpload upload;
    TRY(upload.name, reader.required_string("name"));
    TRY(upload.media_type, reader.required_string("mediaType"));
    TRY(upload.data_url, reader.required_string("dataUrl"));
    // Comes after the known keys have been read, so that what is left over can be refused.
    TRY_VOID(reader.finish());
    return upload;
}

core::Result<StagedAttachment> staged_from_json(const core::json::Json& value) {
    core::json::RecordReader reader(value);
    StagedAttachment staged;
    TRY(staged.name, reader.required_string("name"));
    TRY(staged.media_type, reader.required_string("mediaType"));
    TRY(staged.path, reader.required_string("path"));
    TRY(std::optional<std::int64_t> size, reader.optional_int("size"));
    TRY_VOID(reader.finish());
    if (size) {
        // The size is read as signed so that a negative one is caught here; cast directly, -1
        // would become 18446744073709551615.
        if (*size < 0)
            return core::fail("invalid value: size must not be negative");
        staged.size = static_cast<std::uint64_t>(*size);
    }
    return staged;
}

core::json::OrderedJson to_json(const StagedAttachment& staged) {
    core::json::OrderedJson record = core::json::OrderedJson::object();
    record["name"] = staged.name;
    record["mediaType"] = staged.media_type;
    record["path"] = staged.path;
    // An unknown size leaves the key out instead of writing null, matching the optional key in
    // staged_from_json.
    if (staged.size)
        record["size"] = *staged.size;
    return record;
}

} // namespace content::attachments
