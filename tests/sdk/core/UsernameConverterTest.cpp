/*
 * Checks the text mappings between user or group names and JIDs in both directions. A JID is built
 * as appkey, underscore, name, "@" and domain, with a conference domain for rooms, and the reverse
 * calls strip those parts again. The fixture's manager and config supply the appkey and chat
 * domain, and the second test changes them under one converter, so values remembered from an
 * earlier call would fail it.
 */
#include <gtest/gtest.h>

#include "CoreFixture.h"
#include "Utility/IMCommon/KQUsernameConverter.h"

namespace {

using JIDs = kqtest::CoreTest;

TEST_F(JIDs, FormsAndReverseMappings) {
    KQUsernameConverter c;
    struct Case {
        const char* what;
        std::function<std::string()> run;
        std::string expected;
    };
    // In the last row the group domain follows a slash, not an "@". The text still counts as a
    // room JID, but only the "acme#chat_" prefix is removed and the domain stays in the result.
    const Case cases[] = {
        {"user JID", [&] { return c.username2Key("alice"); }, "acme#chat_alice@tessavo.test"},
        {"empty user", [&] { return c.username2Key(""); }, ""},
        {"robot", [&] { return c.username2Key("bot"); }, KQUsernameConverter::kRobotEchoJID},
        {"room JID", [&] { return c.groupId2Key("1234"); }, "acme#chat_1234@conference.tessavo.test"},
        {"empty group", [&] { return c.groupId2Key(""); }, ""},
        {"member JID", [&] { return c.groupId2Key("1234", "nick"); },
         "acme#chat_1234@conference.tessavo.test/nick"},
        {"member without nick", [&] { return c.groupId2Key("1234", ""); }, ""},
        {"back to user", [&] { return c.key2Username("acme#chat_alice@tessavo.test"); }, "alice"},
        {"back ignoring case", [&] { return c.key2Username("ACME#Chat_alice@TESSAVO.test"); }, "alice"},
        {"user with resource", [&] { return c.key2Username("acme#chat_alice@tessavo.test/mobile"); },
         "alice/mobile"},
        {"robot back", [&] { return c.key2Username(KQUsernameConverter::kRobotEchoJID); }, "bot"},
        {"empty JID", [&] { return c.key2Username(""); }, ""},
        {"back to group", [&] { return c.key2GroupId("acme#chat_1234@conference.tessavo.test"); }, "1234"},
        {"chatter of room", [&] { return c.key2Chatter("acme#chat_1234@conference.tessavo.test"); }, "1234"},
        {"chatter of user", [&] { return c.key2Chatter("acme#chat_alice@tessavo.test"); }, "alice"},
        // A user JID whose text ends with the group domain counts as a room JID.
        {"user ending like a room",
         [&] { return c.key2Chatter("acme#chat_bob@tessavo.test/conference.tessavo.test"); },
         "bob@tessavo.test/conference.tessavo.test"},
    };
    for (const Case& k : cases) EXPECT_EQ(k.run(), k.expected) << k.what;
}

TEST_F(JIDs, RoundTripsFollowTheCurrentKeyAndDomains) {
    KQUsernameConverter c;
    for (const char* key : {"acme#chat", "other#app"}) {
        manager->setAppkey(key);
        // The name "u_1" holds the separator itself: "acme#chat_u_1@..." must give back "u_1", so
        // the mapping cannot simply cut at the last underscore.
        for (const char* name : {"alice", "bob.smith", "u_1"}) {
            EXPECT_EQ(c.key2Username(c.username2Key(name)), name) << key;
            EXPECT_EQ(c.key2GroupId(c.groupId2Key(name)), name) << key;
        }
    }
    config->setChatDomain("im.example");
    // The appkey is still "other#app" from the last round of the loop; only the domain is new.
    EXPECT_EQ(c.username2Key("alice"), "other#app_alice@im.example");
    // The robot's JID is fixed and follows neither the appkey nor the chat domain.
    EXPECT_EQ(c.username2Key("bot"), KQUsernameConverter::kRobotEchoJID);
}

}  // namespace
