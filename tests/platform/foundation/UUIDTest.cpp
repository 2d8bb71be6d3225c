#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "platform/foundation/UUID.h"

TEST(UUID, RandomVersion4InUpperCaseForm) {
    const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string uuid = platform::makeUUIDString();
        ASSERT_TRUE(std::regex_match(uuid, form)) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 2000u);
}
