/*
 * Switches launch at login on and off by keeping one desktop entry in the user's autostart
 * directory. That file is the whole state: set_enabled writes or unlinks it, is_enabled reads it
 * anew on each call, and both find it through entry_path. The text written is built by
 * desktop_entry_text, with the program path escaped for the Exec line. Failures come back as error
 * text for the caller.
 */
#include "platform/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <unistd.h>

#include "core/files.h"
#include "core/text.h"

namespace platform {

namespace {

constexpr std::size_t kEntryLimit = 64 * 1024;

bool marked_hidden(std::string_view text) {
    bool in_main_group = false;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = core::text::trim(text.substr(0, end));
        // The last line may lack a newline; find then gives npos and the remainder becomes empty,
        // which ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.starts_with('[')) {
            // Set again at each group header, so a Hidden key under a later group such as [Desktop
            // Action new] does not count.
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group || !line.starts_with("Hidden"))
            continue;
        // 6 is the length of "Hidden". "Hidden = true" leaves "= true" and matches, while
        // "HiddenX=true" leaves "X=true" and does not.
        std::string_view rest = core::text::trim(line.substr(6));
        if (rest.starts_with('=') && core::text::trim(rest.substr(1)) == "true")
            return true;
    }
    return false;
}

} // namespace

std::string desktop_exec_argument(std::string_view argument) {
    // Quoting rule: inside double quotes, '"', '`', '$' and '\' take a backslash.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%') {
            quoted += "%%";
            continue;
        }
        quoted += c;
    }
    quoted += '"';
    // The string-value escapes come on top of the quoting.
    std::string value;
    // A '$' in the argument is '\$' after the first pass and '\\$' after this one; a single
    // backslash ends up as four.
    for (char c : quoted) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            value += c;
        }
    }
    return value;
}

std::string desktop_entry_text(std::string_view name, const std::filesystem::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           std::string(name) +
           "\n"
           "Exec=" +
           desktop_exec_argument(executable.string()) +
           "\n"
           "X-GNOME-Autostart-enabled=true\n";
}

core::Result<std::filesystem::path> Autostart::config_dir_from_environment() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty value is passed over, so XDG_CONFIG_HOME=cfg falls through to HOME.
    if (config != nullptr && config[0] == '/')
        return std::filesystem::path(config);
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / ".config";
    return core::fail("HOME is not set");
}

std::filesystem::path Autostart::entry_path() const {
    // The suffix is appended as text, so dots in the identifier survive: "a.b" gives
    // "a.b.desktop".
    return m_options.config_dir / "autostart" / (m_options.identifier + ".desktop");
}

core::Result<bool> Autostart::is_enabled() const {
    auto text = core::files::read_regular_file(entry_path(), kEntryLimit);
    if (text)
        return !marked_hidden(*text);
    using Kind = core::files::ReadError::Kind;
    switch (text.error().kind) {
    case Kind::NotFound:
    case Kind::NotRegular:
        return false;
    case Kind::TooLarge:
        return core::fail("read launch-at-login entry: the entry is too large");
    case Kind::Inspect:
    case Kind::Read:
        break;
    }
    return core::fail("read launch-at-login entry: " + text.error().text);
}

core::Result<void> Autostart::set_enabled(bool enabled) const {
    const auto path = entry_path();
    if (!enabled) {
        // ENOENT also covers a missing autostart directory, so disabling twice succeeds.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return core::fail("remove launch-at-login entry: " + core::files::system_error_text(errno));
        }
        return {};
    }
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return core::fail("create autostart directory: " + core::files::system_error_text(error));
    // The new text has no Hidden line, so an entry that was marked hidden counts as enabled once
    // this succeeds.
    auto written =
        core::files::write_private_atomic(path, desktop_entry_text(m_options.name, m_options.executable),
                                          {.durability = core::files::Durability::Flush});
    if (!written)
        return core::fail("write launch-at-login entry: " + written.error().text);
    return {};
}

} // namespace platform
