#include "platform/opener.h"

#include <string>

#include "core/process.h"
#include "platform/search_path.h"

namespace platform {

core::Result<void> XdgOpener::open(std::string_view link) {
    auto program = find_in_search_path("xdg-open");
    if (!program)
        return core::fail("xdg-open was not found");
    return ProgramOpener(*program).open(link);
}

core::Result<void> ProgramOpener::open(std::string_view link) {
    TRY(core::Child child, core::Child::spawn({
                               .program = m_program,
                               .args = {std::string(link)},
                               .stdin_mode = core::Stdio::Null,
                           }));
    std::move(child).detach();
    return {};
}

} // namespace platform
