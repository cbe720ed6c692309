/*
 * Runs a table of addresses through decide_navigation for both builds, and through is_page_uri for
 * the release build, which must agree with the release column. The page's own scheme and host pass
 * in both builds, and the local server's origin passes in the development build alone.
 */
#include "platform/navigation.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::NavigationDecision;
using platform::PageBuild;

TEST(Navigation, AdmitsOnlyThePageOrigin) {
    struct Case {
        std::string_view uri;
        NavigationDecision release;
        NavigationDecision development;
    };
    constexpr auto Allow = NavigationDecision::Allow;
    constexpr auto Refuse = NavigationDecision::Refuse;
    const std::vector<Case> cases = {
        {"brisal://localhost/", Allow, Allow},
        {"brisal://localhost", Allow, Allow},
        {"brisal://localhost/index.html?x=1#top", Allow, Allow},
        {"brisal://localhost#frag", Allow, Allow},
        {"brisal://localhost.evil.example/", Refuse, Refuse},
        {"brisal://localhost:8080/", Refuse, Refuse},
        {"brisal://localhost@evil.example/", Refuse, Refuse},
        {"brisal://other/", Refuse, Refuse},
        {"BRISAL://localhost/", Refuse, Refuse},
        {"http://localhost:1420/", Refuse, Allow},
        {"http://localhost:1420", Refuse, Allow},
        {"http://localhost:14200/", Refuse, Refuse},
        {"ws://localhost:1420/", Refuse, Refuse},
        {"https://brisal.app/", Refuse, Refuse},
        {"http://localhost/", Refuse, Refuse},
        {"file:///etc/passwd", Refuse, Refuse},
        {"about:blank", Refuse, Refuse},
        {"data:text/html,<script>1</script>", Refuse, Refuse},
        {"javascript:alert(1)", Refuse, Refuse},
        {"", Refuse, Refuse},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::decide_navigation(c.uri, PageBuild::Release), c.release) << c.uri;
        EXPECT_EQ(platform::decide_navigation(c.uri, PageBuild::Development), c.development) << c.uri;
        EXPECT_EQ(platform::is_page_uri(c.uri, PageBuild::Release), c.release == Allow) << c.uri;
    }
}

} // namespace
