/*
 * Checks parsing of JIDs from text and then their comparison and derivation. The first test runs a
 * table of inputs through jidWithString and compares each part of the normalized result; the
 * second relies on that normalization when it compares JIDs written in different case.
 */
#include <gtest/gtest.h>

#include "xmpp/XMPPJID.h"

namespace {

struct JIDCase {
    const char* input;
    bool valid;
    const char* user;
    const char* domain;
    const char* resource;
    const char* full;
};

TEST(XMPPJID, ParsesAndPrepares) {
    // User and domain are lower-cased, also beyond ASCII, while the resource keeps its case. The
    // first slash starts the resource, so a@b/c/d@e has the resource c/d@e. A trailing dot on the
    // domain is dropped. A separator with nothing beside it, as in "@b" or "a@b/", makes the whole
    // input invalid.
    const JIDCase cases[] = {
        {"user@example.com/res", true, "user", "example.com", "res", "user@example.com/res"},
        {"User@Example.COM/Res", true, "user", "example.com", "Res", "user@example.com/Res"},
        {"example.com", true, "", "example.com", "", "example.com"},
        {"example.com/r", true, "", "example.com", "r", "example.com/r"},
        {"a@b/c/d@e", true, "a", "b", "c/d@e", "a@b/c/d@e"},
        {"a@b/with space", true, "a", "b", "with space", "a@b/with space"},
        {"a@example.com.", true, "a", "example.com", "", "a@example.com"},
        {"\xc3\x84rger@b", true, "\xc3\xa4rger", "b", "", "\xc3\xa4rger@b"},
        {"", false, "", "", "", ""},       {"@b", false, "", "", "", ""},
        {"a@", false, "", "", "", ""},     {"a@b/", false, "", "", "", ""},
        {"/r", false, "", "", "", ""},     {"a@b@c", false, "", "", "", ""},
        {"a b@c", false, "", "", "", ""},  {"a'b@c", false, "", "", "", ""},
        {"a:b@c", false, "", "", "", ""},
    };
    for (const auto& c : cases) {
        auto jid = XMPPJID::jidWithString(c.input);
        ASSERT_EQ(jid.has_value(), c.valid) << c.input;
        // An invalid input yields no JID to dereference, and its remaining columns are only
        // fillers.
        if (!c.valid) continue;
        EXPECT_EQ(jid->user(), c.user) << c.input;
        EXPECT_EQ(jid->domain(), c.domain) << c.input;
        EXPECT_EQ(jid->resource(), c.resource) << c.input;
        EXPECT_EQ(jid->full(), c.full) << c.input;
    }
}

TEST(XMPPJID, ComparesBareOrFull) {
    auto a = *XMPPJID::jidWithString("a@x/1");
    auto b = *XMPPJID::jidWithString("A@X/2");
    // A@X/2 is normalized to a@x/2, so the two agree as bare JIDs and differ only in the resource.
    EXPECT_TRUE(a.isEqualToJID(b, XMPPJIDCompareBare));
    EXPECT_FALSE(a.isEqualToJID(b, XMPPJIDCompareFull));
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a.bareJID(), b.bareJID());
    EXPECT_EQ(a.bare(), "a@x");
    EXPECT_TRUE(a.isFullWithUser());
    EXPECT_TRUE(a.bareJID().isBareWithUser());
    EXPECT_TRUE(a.domainJID().isServer());
    EXPECT_EQ(*a.jidWithNewResource("2"), b);
    // The separate resource argument replaces the one in the string.
    EXPECT_EQ(XMPPJID::jidWithString("a@x/1", "2")->full(), "a@x/2");
    EXPECT_EQ(XMPPJID::jidWithUser("A", "X", "")->full(), "a@x");
}

}  // namespace
