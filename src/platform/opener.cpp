/*
 * Starts a program with the link as its single argument and lets it go; the search-path variant
 * resolves xdg-open anew on each call and hands over to ProgramOpener.
 */
#include "platform/opener.h"

#include <optional>
#include <string>
#include <vector>

#include "core/process.h"
#include "platform/search_path.h"

namespace platform {

core::Result<void> XdgOpener::open(std::string_view link) {
    auto program = find_in_search_path("xdg-open");
    if (!program)
        return core::fail("xdg-open was not found");
    return ProgramOpener(*program, m_mark).open(link);
}

core::Result<void> ProgramOpener::open(std::string_view link) {
    std::optional<std::vector<std::string>> environment;
    // Without a mark the optional stays empty; with one it holds a copy of the current
    // environment, the mark added last.
    if (!m_mark.empty()) {
        environment = core::current_environment();
        environment->push_back(m_mark);
    }
    TRY(core::Child child, core::Child::spawn({
                               .program = m_program,
                               .args = {std::string(link)},
                               .environment = std::move(environment),
                               .stdin_mode = core::Stdio::Null,
                           }));
    std::move(child).detach();
    return {};
}

} // namespace platform
