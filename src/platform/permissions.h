#pragma once

#include <span>
#include <string>
#include <string_view>

namespace platform {

// The commands the page may invoke: the 33 application commands and 12 framework commands, nothing else.
std::span<const std::string_view> permitted_commands();
bool is_permitted(std::string_view command);

// The framework's texts for a refused and for an unknown command.
std::string not_permitted_text(std::string_view command);
std::string not_found_text(std::string_view command);

} // namespace platform
