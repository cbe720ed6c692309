#pragma once

#include <string>

#include "core/result.h"
#include "platform/app_config.h"
#include "platform/navigation.h"
#include "platform/page_files.h"

namespace platform {

// What the desktop shell is built from: the page files, the policy served with the page shell (script
// hashes added) and the main window's settings. Read-only once built.
struct StaticContext {
    const PageTable* page = nullptr;
    std::string content_security_policy;
    config::WindowSettings window;
    PageBuild build = PageBuild::Release;
};

// Fails when the page shell is not among the page files.
core::Result<StaticContext> build_static_context(const PageTable& page, PageBuild build);

} // namespace platform
