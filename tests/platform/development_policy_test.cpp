#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/app_config.h"

namespace {

// The development server sends the policy from this file; it must be the one development builds expect.
TEST(DevelopmentPolicy, TheDevelopmentServerSendsTheDevelopmentBuildsPolicy) {
    std::ifstream file(std::string(BRISAL_SOURCE_DIR) + "/frontend/development-content-policy.txt");
    ASSERT_TRUE(file);
    std::stringstream text;
    text << file.rdbuf();
    std::string policy = text.str();
    while (!policy.empty() && (policy.back() == '\n' || policy.back() == '\r'))
        policy.pop_back();
    EXPECT_EQ(policy, platform::config::content_security_policy({}, /*development=*/true));
}

} // namespace
