#pragma once

#include <string_view>

namespace platform {

enum class PageBuild { Release, Development };

// Whether `uri` belongs to the page's origin (or, in development builds, the development server's): the
// origin exactly, followed by nothing, "/", "?" or "#".
bool is_page_uri(std::string_view uri, PageBuild build);

enum class NavigationDecision { Allow, Refuse };

// Main-frame navigations go only to the page; everything else (other origins, other schemes, new windows)
// is refused.
NavigationDecision decide_navigation(std::string_view uri, PageBuild build);

} // namespace platform
