/*
 * Reads the short form out of the page's source text and compares it with the backend's constant,
 * from which the key and token prefixes must also follow.
 */
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "agents/agent_stream.h"

namespace {

// The page keeps its own copy of the short form; both must agree.
TEST(ProductShortForm, PageAndBackendUseTheSameShortForm) {
    std::ifstream file(std::string(BRISAL_SOURCE_DIR) + "/frontend/src/client/product.ts");
    ASSERT_TRUE(file) << "page constant file missing";
    std::stringstream text;
    text << file.rdbuf();
    std::smatch match;
    std::string source = text.str();
    // The group captures what stands between the quotes, so the declaration must keep this exact
    // spacing.
    ASSERT_TRUE(std::regex_search(source, match, std::regex(R"re(PRODUCT_SHORT_FORM = "([^"]*)";)re")));
    EXPECT_EQ(match[1].str(), agents::kProductShortForm);
    EXPECT_EQ(std::string(agents::kProductShortForm) + "k1.", agents::kSigningKeyPrefix);
    EXPECT_EQ(std::string(agents::kProductShortForm) + "_live_", agents::kLiveTokenPrefix);
}

} // namespace
