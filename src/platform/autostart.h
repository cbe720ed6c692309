#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace platform {

// Launch at login through an XDG autostart entry: `<config dir>/autostart/<identifier>.desktop`.
class Autostart {
  public:
    struct Options {
        std::filesystem::path config_dir; // $XDG_CONFIG_HOME, or $HOME/.config
        std::string identifier;           // file stem
        std::string name;                 // Name= of the entry
        std::filesystem::path executable; // started at login, without arguments
    };
    explicit Autostart(Options options) : m_options(std::move(options)) {}

    // The configuration directory from the environment, or an error text when neither XDG_CONFIG_HOME
    // (absolute) nor HOME is usable.
    static core::Result<std::filesystem::path> config_dir_from_environment();

    std::filesystem::path entry_path() const;
    // Enabled when the entry is a regular file that is not marked Hidden=true.
    core::Result<bool> is_enabled() const;
    // Writes the entry (private, atomic) or removes it; a missing entry is already disabled.
    core::Result<void> set_enabled(bool enabled) const;

  private:
    Options m_options;
};

// One argument of an Exec line: quoted, with the Desktop Entry escapes applied (quoting, "%%", then the
// string-value escapes).
std::string desktop_exec_argument(std::string_view argument);
std::string desktop_entry_text(std::string_view name, const std::filesystem::path& executable);

} // namespace platform
