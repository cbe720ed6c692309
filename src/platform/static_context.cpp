/*
 * Checks that the table holds the page shell, then gathers the settings into one value.
 */
#include "platform/static_context.h"

#include <algorithm>

namespace platform {

core::Result<StaticContext> build_static_context(const PageTable& page, PageBuild build) {
    if (std::ranges::find(page.files, std::string_view("/index.html"), &PageFile::key) == page.files.end())
        return core::fail("the page shell /index.html is not among the embedded page files");
    // The context keeps a pointer to the table, not a copy, so the table must outlive it.
    return StaticContext{
        .page = &page,
        .content_security_policy =
            config::content_security_policy(page.script_hashes, build == PageBuild::Development),
        .window = config::kMainWindow,
        .build = build,
    };
}

} // namespace platform
