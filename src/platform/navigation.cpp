/*
 * Allows navigation only within the page origin or, in development builds, the development
 * server's origin.
 */
#include "platform/navigation.h"

#include "platform/app_config.h"

namespace platform {

namespace {

bool has_origin(std::string_view uri, std::string_view origin) {
    if (!uri.starts_with(origin))
        return false;
    // A matching prefix is not enough: a longer host name could begin with the origin, so only a
    // path, query or fragment may follow.
    std::string_view rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

} // namespace

bool is_page_uri(std::string_view uri, PageBuild build) {
    if (has_origin(uri, config::kPageOrigin))
        return true;
    return build == PageBuild::Development && has_origin(uri, config::kDevServerOrigin);
}

NavigationDecision decide_navigation(std::string_view uri, PageBuild build) {
    return is_page_uri(uri, build) ? NavigationDecision::Allow : NavigationDecision::Refuse;
}

} // namespace platform
