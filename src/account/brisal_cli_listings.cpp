/*
 * Turns the tool's output into checked values: a JSON plugin page and a list of command names
 * taken from help text. Both list functions build the arguments, run cli_output, test the exit
 * status and only then parse. The plugin page is all or nothing, one broken rule refusing the
 * whole answer, while the help text is read leniently and lines that do not fit are passed over.
 */
#include "account/brisal_cli.h"
#include "account/text_rules.h"
#include "core/text.h"

namespace account::brisal_cli {

namespace {

using core::json::Json;
using core::json::OrderedJson;

constexpr std::size_t kMaxCursorBytes = 4096;
constexpr std::size_t kMaxNameBytes = 300;
constexpr std::size_t kMaxDescriptionBytes = 4000;

// Applied both to the cursor a caller sends and to the next_cursor the tool returns, so a cursor
// handed out in one page is accepted when it comes back for the next.
bool valid_cursor(std::string_view cursor) {
    return !cursor.empty() && cursor.size() <= kMaxCursorBytes && !text_rules::has_control_character(cursor);
}

// A member that may be absent or null, else a string of at most `max_bytes`; nullopt when it breaks that.
std::optional<OrderedJson> optional_text(const Json& record, const char* key, std::size_t max_bytes) {
    auto found = record.find(key);
    if (found == record.end() || found->is_null())
        return OrderedJson(nullptr);
    // The size counts bytes, not characters: under the 300-byte limit a name of 150 two-byte
    // letters passes and one of 151 refuses the page.
    if (!found->is_string() || found->get_ref<const std::string&>().size() > max_bytes)
        return std::nullopt;
    return OrderedJson(found->get<std::string>());
}

std::optional<OrderedJson> plugin_page(const Json& page) {
    if (!page.is_object())
        return std::nullopt;
    auto plugins = page.find("plugins");
    auto has_more = page.find("has_more");
    if (plugins == page.end() || !plugins->is_array() || has_more == page.end() || !has_more->is_boolean())
        return std::nullopt;
    // The request asks for this many with --limit, so a longer list is not an answer to it.
    if (plugins->size() > kPluginPageSize)
        return std::nullopt;

    OrderedJson listed = OrderedJson::array();
    std::vector<std::string> seen;
    for (const Json& plugin : *plugins) {
        if (!plugin.is_object())
            return std::nullopt;
        auto id = plugin.find("id");
        auto enabled = plugin.find("enabled");
        if (id == plugin.end() || !id->is_string() || enabled == plugin.end() || !enabled->is_boolean())
            return std::nullopt;
        const std::string& id_text = id->get_ref<const std::string&>();
        // A repeated id refuses the page instead of being merged. The linear search stays cheap
        // because at most 25 entries get this far.
        if (!text_rules::is_safe_id(id_text) || std::ranges::find(seen, id_text) != seen.end())
            return std::nullopt;
        seen.push_back(id_text);
        auto name = optional_text(plugin, "name", kMaxNameBytes);
        auto description = optional_text(plugin, "description", kMaxDescriptionBytes);
        if (!name || !description)
            return std::nullopt;
        OrderedJson entry;
        entry["id"] = id_text;
        entry["name"] = std::move(*name);
        entry["description"] = std::move(*description);
        entry["enabled"] = enabled->get<bool>();
        listed.push_back(std::move(entry));
    }

    OrderedJson cursor = nullptr;
    if (auto next = page.find("next_cursor"); next != page.end() && !next->is_null()) {
        if (!next->is_string() || !valid_cursor(next->get_ref<const std::string&>()))
            return std::nullopt;
        cursor = next->get<std::string>();
    }
    // A page that promises more must say where to continue and must have brought something;
    // otherwise a caller following the cursors would be stuck or could loop without progress. The
    // reverse is accepted: has_more false with a cursor passes.
    if (has_more->get<bool>() && (cursor.is_null() || listed.empty()))
        return std::nullopt;

    OrderedJson result;
    result["plugins"] = std::move(listed);
    result["has_more"] = has_more->get<bool>();
    result["next_cursor"] = std::move(cursor);
    return result;
}

// Tells a command entry from deeper-indented text: "  login" passes, "    continued text" does
// not. A line of just two spaces passes too and is dropped later for its empty name.
bool begins_with_exactly_two_spaces(std::string_view line) {
    return line.size() >= 2 && line[0] == ' ' && line[1] == ' ' && (line.size() == 2 || line[2] != ' ');
}

} // namespace

core::Result<OrderedJson> parse_plugins(std::string_view bytes) {
    auto parsed = core::json::parse(bytes, core::json::DuplicateKeys::Allow);
    if (!parsed)
        return core::fail(std::string(kInvalidPluginList));
    auto page = plugin_page(*parsed);
    if (!page)
        return core::fail(std::string(kInvalidPluginList));
    return std::move(*page);
}

std::vector<std::string> parse_commands(std::string_view text) {
    std::vector<std::string> names;
    bool in_section = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // On the last line find gives npos, and npos + 1 would wrap to 0, removing nothing and
        // looping for ever; hence the separate case that takes all the remaining text.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);

        if (!in_section) {
            // The heading may be indented, since the line is trimmed before the comparison. The
            // flag is not reset afterwards, so each later line is tested as an entry.
            in_section = core::text::trim(line) == "Commands:";
            continue;
        }
        if (!begins_with_exactly_two_spaces(line))
            continue;
        std::string_view rest = core::text::trim_start(line);
        std::size_t stop = 0;
        // Walks by decoded character, so white space of more than one byte also ends the name; an
        // invalid sequence is stepped over and stays part of it. "  run  Start a run" gives "run".
        while (stop < rest.size()) {
            const auto next = core::text::decode_next(rest.substr(stop));
            if (next.valid && core::text::is_white_space(next.value))
                break;
            stop += next.length;
        }
        const std::string name(rest.substr(0, stop));
        if (name.empty() || name == "help" || std::ranges::find(names, name) != names.end())
            continue;
        names.push_back(name);
    }
    return names;
}

core::Task<core::Result<OrderedJson>> list_plugins(const Runner& runner, std::optional<std::string> cursor) {
    // Checked before the run, so a bad cursor neither waits for the operations lock nor starts a
    // process.
    if (cursor && !valid_cursor(*cursor))
        co_return core::fail(std::string(kInvalidPluginCursor));
    std::vector<std::string> args{"--json", "plugins", "list", "--limit", std::to_string(kPluginPageSize)};
    if (cursor) {
        args.push_back("--cursor");
        args.push_back(std::move(*cursor));
    }
    CO_TRY(auto run, co_await cli_output(runner, std::move(args), "plugin discovery"));
    // cli_output reports a non-zero exit as a normal result, so it has to be tested here, before
    // the output is taken for an answer.
    if (!run.status.success())
        co_return core::fail(std::string(kPluginsNotLoaded));
    co_return parse_plugins(run.standard_output);
}

core::Task<core::Result<std::vector<std::string>>> list_commands(const Runner& runner) {
    std::vector<std::string> args{"--help"};
    CO_TRY(auto run, co_await cli_output(runner, std::move(args), "capability check"));
    if (!run.status.success())
        co_return core::fail(std::string(kCapabilitiesNotLoaded));
    // Lossy decoding lets help text with some invalid bytes still yield its command names.
    co_return parse_commands(core::text::decode_lossy(run.standard_output));
}

} // namespace account::brisal_cli
