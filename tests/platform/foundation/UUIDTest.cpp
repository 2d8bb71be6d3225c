/*
 * Checks the form of generated UUID strings. The form checker is first tried on one good and four
 * bad samples, so that its later verdict on 2000 generated strings means something; those strings
 * must also all differ.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/foundation/UUID.h"

namespace {

// "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX": upper-case hex digits, version 4, variant 8-B.
bool hasPhoneForm(const std::string& s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = s[i];
        // Fails both for a missing dash and for one in the wrong place.
        if (dash != (c == '-')) return false;
        if (!dash && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    // Position 14 opens the third group and holds the version; position 19 opens the fourth.
    return s[14] == '4' && std::string("89AB").find(s[19]) != std::string::npos;
}

}  // namespace

TEST(UUID, RandomVersion4InUpperCaseForm) {
    EXPECT_TRUE(hasPhoneForm("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    for (const char* bad : {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "E621E1F8C36C495A93FC0C247A3E6E5F",
                            "E621E1F8-C36C-195A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-C3FC-0C247A3E6E5F"})
        EXPECT_FALSE(hasPhoneForm(bad)) << bad;

    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string uuid = platform::makeUUIDString();
        ASSERT_TRUE(hasPhoneForm(uuid)) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 2000u);
}
