#include "platform/opener.h"

#include <string>

#include "core/process.h"
#include "platform/search_path.h"

namespace platform {

core::Result<void> XdgOpener::open(std::string_view link) {
    auto program = find_in_search_path("xdg-open");
    if (!program)
        return core::fail("xdg-open was not found");
    TRY(core::Child child, core::Child::spawn({
                               .program = *program,
                               .args = {std::string(link)},
                               .stdin_mode = core::Stdio::Null,
                           }));
    std::move(child).detach();
    return {};
}

} // namespace platform
