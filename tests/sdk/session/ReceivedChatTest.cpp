// How the session manager reads received chat stanzas: delay stamps, the group path's filter,
// the records it makes, chat states, the duplicate filter (a repeat the real service does
// not produce on demand) and the times a new process gives a conversation stored before.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPReceivedChat.h"
#include "Utility/IMCommon/XMPPManager/XMPPReceivedOrder.h"

namespace {

// Returns null for XML that doesn't parse and reports nothing itself. Many callers dereference the
// result at once, so their literals must be valid.
XMPPMessagePtr stanza(const std::string& xml) {
    auto element = XMPPElement::elementWithXMLString(xml);
    return element ? XMPPMessage::messageFromElement(element) : nullptr;
}

// Checks the date parser on its own first, then the function that picks a message's time with its
// help.
TEST(ReceivedChat, DelayStampsAreXMPPDateTimes) {
    struct Case {
        const char* text;
        // Milliseconds since 1970 in UTC; no value means that the text must be refused.
        std::optional<std::int64_t> ms;
    };
    // An offset is taken off the local time: 04:04:05+01:00 and 01:34:05-01:30 both mean 03:04:05Z
    // and give the same number. A fraction is read as a decimal, so .6 is 600 ms and not 6, and
    // .6785 rounds up to 679 while .67849999 stays at 678. The year 1900 had no 29 February,
    // because a century is a leap year only when 400 divides it.
    const Case cases[] = {
        {"2026-01-02T03:04:05Z", 1767323045000},
        {"2026-01-02T03:04:05.678Z", 1767323045678},
        {"2026-01-02T03:04:05.6Z", 1767323045600},
        {"2026-01-02T03:04:05.6785Z", 1767323045679},  // rounded to the nearest millisecond
        {"2026-01-02T03:04:05.67849999Z", 1767323045678},
        {"2026-01-02T04:04:05+01:00", 1767323045000},
        {"2026-01-02T01:34:05-01:30", 1767323045000},
        {"2026-01-02T03:04:05", std::nullopt},  // no zone
        {"2026-01-02T03:04:05.Z", std::nullopt},
        {"2026-13-02T03:04:05Z", std::nullopt},
        {"2026-01-02T25:04:05Z", std::nullopt},
        {"2026-01-02T03:04:05Zjunk", std::nullopt},
        {"2026-01-02T03:04:05+1", std::nullopt},
        {"2024-02-29T00:00:00Z", 1709164800000},  // a leap day
        {"2026-02-31T00:00:00Z", std::nullopt},   // not a calendar day
        {"2026-02-29T00:00:00Z", std::nullopt},
        {"1900-02-29T00:00:00Z", std::nullopt},
        {"2026-04-31T00:00:00Z", std::nullopt},
        {"2026-01-00T00:00:00Z", std::nullopt},
        {"0000-01-02T03:04:05Z", std::nullopt},
        // Every field has exactly its digits: no short fields, signs or spaces.
        {"6-01-2T3:0:0.7+3:2", std::nullopt},
        {"26-01-02T03:04:05Z", std::nullopt},
        {"20260-01-02T03:04:05Z", std::nullopt},
        {"2026-1-02T03:04:05Z", std::nullopt},
        {"2026-01-2T03:04:05Z", std::nullopt},
        {"2026-01-02T3:04:05Z", std::nullopt},
        {"2026-01-02T03:4:05Z", std::nullopt},
        {"2026-01-02T03:04:5Z", std::nullopt},
        {"+026-01-02T03:04:05Z", std::nullopt},
        {"2026-+1-02T03:04:05Z", std::nullopt},
        {"2026-01- 2T03:04:05Z", std::nullopt},
        {" 2026-01-02T03:04:05Z", std::nullopt},
        {"2026-01-02T03:04:05+01:0", std::nullopt},
        {"2026-01-02T03:04:05+1:00", std::nullopt},
        {"2026-01-02T03:04:05+0100", std::nullopt},
        {"2026-01-02T03:04:05+-1:00", std::nullopt},
        {"2026-01-02T03:04:05+24:00", std::nullopt},
        {"2026-01-02T03:04:05.-5Z", std::nullopt},
        {"2026-01-02t03:04:05Z", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    // EXPECT lets the loop go on after a failure, and the text printed with it tells which row was
    // wrong.
    for (const auto& c : cases) EXPECT_EQ(XMPPParseDateTime(c.text), c.ms) << c.text;

    auto stamped = stanza(R"(<message type="chat"><body>x</body><delay xmlns="urn:xmpp:delay" stamp="2026-01-02T03:04:05Z"/></message>)");
    // The 42 stands for the current time. A readable stamp takes precedence over it, and the two
    // stanzas below fall back to it.
    EXPECT_EQ(XMPPTimestampOfMessage(*stamped, 42), 1767323045000);
    // A delay of another namespace, or a stamp that does not read, leaves the current time.
    for (const char* xml : {R"(<message><body>x</body><delay xmlns="jabber:x:delay" stamp="2026-01-02T03:04:05Z"/></message>)",
                            R"(<message><body>x</body><delay xmlns="urn:xmpp:delay" stamp="soon"/></message>)"})
        EXPECT_EQ(XMPPTimestampOfMessage(*stanza(xml), 42), 42) << xml;
}

// Two filters are applied to each stanza: whether the group path lets it through, and whether it
// becomes a record. Neither implies the other, so a caller can't replace one check with the other.
TEST(ReceivedChat, GroupPathTakesOnlyGroupChatsWithText) {
    struct Case {
        const char* xml;
        bool passes;
        bool record;
    };
    // A subject with text stops a stanza from passing but not from counting as a record, while an
    // empty subject changes nothing. For a sender with an occupant name the body needs text; an
    // empty body from such a sender fails both checks.
    const Case cases[] = {
        {R"(<message type="groupchat" from="g@muc/bob"><body>hi</body></message>)", true, true},
        {R"(<message type="groupchat" from="g@muc/bob"><body/></message>)", false, false},
        {R"(<message type="groupchat" from="g@muc/bob"><subject>Topic</subject><body>hi</body></message>)", false, true},
        {R"(<message type="groupchat" from="g@muc/bob"><subject/><body>hi</body></message>)", true, true},
        {R"(<message type="normal" from="g@muc/bob"><body>hi</body></message>)", false, false},
        {R"(<message from="g@muc/bob"><body>hi</body></message>)", false, false},
        // From the room itself: a body element is enough to pass, only a group chat with text
        // becomes a record.
        {R"(<message type="groupchat" from="g@muc"><body>hi</body></message>)", true, true},
        {R"(<message type="normal" from="g@muc"><body>hi</body></message>)", true, false},
        {R"(<message type="headline" from="g@muc"><body/></message>)", true, false},
        {R"(<message type="groupchat" from="g@muc"/>)", false, false},
    };
    for (const auto& c : cases) {
        auto m = stanza(c.xml);
        ASSERT_TRUE(m) << c.xml;
        EXPECT_EQ(XMPPIsReceivedGroupMessage(*m), c.passes) << c.xml;
        EXPECT_EQ(XMPPIsGroupRecordMessage(*m), c.record) << c.xml;
    }
}

TEST(ReceivedChat, RecordsOfChatsAndGroupChats) {
    // The time handed in, 7, is stored as it is. The delay child marks the record as an offline
    // message, but its stamp isn't read here, so the caller has to work out the time beforehand.
    auto chat = XMPPChatRecordOfMessage(
        *stanza(R"(<message type="chat" id="m1" from="Bob@d/phone" to="alice@d/res" isAnonymous="TRUE"><body>{}</body><encrypt/><delay xmlns="urn:xmpp:delay" stamp="2026-01-02T03:04:05Z"/></message>)"),
        7);
    EXPECT_EQ(chat->fromJid(), "bob@d");
    EXPECT_EQ(chat->toJid(), "alice@d");
    EXPECT_EQ(chat->chatId(), "m1");
    EXPECT_EQ(chat->rawMessage(), "{}");
    EXPECT_EQ(chat->timestamp(), 7);
    EXPECT_TRUE(chat->isEncrypted());
    EXPECT_TRUE(chat->isOfflineMessage());
    EXPECT_TRUE(chat->isAnonymous());
    // The nick is the resource of the sender's JID, while fromJid keeps just the lower-cased bare
    // address.
    EXPECT_EQ(chat->anonymousNick(), "phone");
    EXPECT_FALSE(chat->isGroup());

    // In a group the occupant name becomes the nick without any isAnonymous attribute, and it
    // keeps its capital letter. Nothing about the time is needed from the stanza: there is no
    // delay child, so it isn't an offline message.
    auto group = XMPPGroupRecordOfMessage(
        *stanza(R"(<message type="groupchat" id="g1" from="r@muc/Ann" to="alice@d/res"><body>{}</body><roomtype xmlns="tessavo:x:roomtype" type="chatroom"/></message>)"),
        9);
    EXPECT_EQ(group->fromJid(), "r@muc");
    EXPECT_EQ(group->anonymousNick(), "Ann");
    EXPECT_TRUE(group->isGroup());
    EXPECT_TRUE(group->isChatroom());
    EXPECT_FALSE(group->isOfflineMessage());
    // Without the roomtype child a group chat is an ordinary group, not a chatroom.
    EXPECT_FALSE(XMPPGroupRecordOfMessage(*stanza(R"(<message type="groupchat" from="g@muc/Ann"><body>x</body></message>)"), 0)
                     ->isChatroom());

    // The state is a number: 1 for composing, 2 for paused and 0 for none. An element without the
    // chat state namespace counts as none.
    EXPECT_EQ(XMPPRemoteChatState(*stanza(R"(<message type="chat"><composing xmlns="http://jabber.org/protocol/chatstates"/></message>)")), 1);
    EXPECT_EQ(XMPPRemoteChatState(*stanza(R"(<message type="chat"><paused xmlns="http://jabber.org/protocol/chatstates"/></message>)")), 2);
    EXPECT_EQ(XMPPRemoteChatState(*stanza(R"(<message type="chat"><composing/></message>)")), 0);
}

// The check also remembers the stanza it is asked about, so the calls build on one another and
// their order can't be changed.
TEST(ReceivedChat, DuplicatesAreTheSameIdFromTheSameSenderAmongTheLastTen) {
    // A process-wide instance whose memory outlasts this test, so the ids used here should not be
    // reused by other tests that go through the same filter.
    auto manager = XMPPManager::sharedInstance();
    auto chat = [](const std::string& from, const std::string& id) {
        return stanza(R"(<message type="chat" from=")" + from + R"(" id=")" + id + R"("><body>x</body></message>)");
    };
    auto room = [](const std::string& from, const std::string& id) {
        return stanza(R"(<message type="groupchat" from=")" + from + R"(" id=")" + id + R"("><body>x</body></message>)");
    };
    EXPECT_FALSE(manager->_isDuplicatedMessage(*chat("bob@d/phone", "dup-1")));
    EXPECT_TRUE(manager->_isDuplicatedMessage(*chat("bob@d/phone", "dup-1")));
    EXPECT_TRUE(manager->_isDuplicatedMessage(*chat("Bob@d/laptop", "dup-1"))) << "the account, any device";
    EXPECT_FALSE(manager->_isDuplicatedMessage(*chat("carol@d/phone", "dup-1"))) << "another sender's id";
    // In a room the resource names the occupant and is part of the sender, unlike in a one-to-one
    // chat, where it is just the device. That is why bob and ann may use the same id here, while
    // the phone and the laptop above may not.
    EXPECT_FALSE(manager->_isDuplicatedMessage(*room("g@muc/bob", "dup-1")));
    EXPECT_TRUE(manager->_isDuplicatedMessage(*room("g@muc/bob", "dup-1")));
    EXPECT_FALSE(manager->_isDuplicatedMessage(*room("g@muc/ann", "dup-1"))) << "another occupant";

    // Ten other stanzas push the first out: its repeat is taken again.
    EXPECT_FALSE(manager->_isDuplicatedMessage(*chat("bob@d/phone", "first")));
    // With "first" remembered, next-0 to next-9 fill the ten places and push it out. Nine would
    // not be enough.
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(manager->_isDuplicatedMessage(*chat("bob@d/phone", "next-" + std::to_string(i))));
    // Taking "first" in again pushes out the oldest entry, next-0, so next-9 is still remembered
    // on the line below.
    EXPECT_FALSE(manager->_isDuplicatedMessage(*chat("bob@d/phone", "first")));
    EXPECT_TRUE(manager->_isDuplicatedMessage(*chat("bob@d/phone", "next-9")));
    // No id: never a duplicate.
    EXPECT_FALSE(manager->_isDuplicatedMessage(*stanza(R"(<message type="chat" from="bob@d"><body>x</body></message>)")));
    EXPECT_FALSE(manager->_isDuplicatedMessage(*stanza(R"(<message type="chat" from="bob@d"><body>x</body></message>)")));
}

// A fresh order is a new process: a conversation's first live chat comes after what an earlier
// process stored of it (its burst's times ran ahead of the clock), and the stored time is read
// once; a stamp of anyone else's, and a conversation with nothing stored, keep their own times.
TEST(ReceivedChat, ANewProcessSortsAConversationsLiveChatAfterWhatWasStored) {
    auto chat = [](const std::string& from, const std::string& to) {
        return stanza(R"(<message type="chat" from=")" + from + R"(" to=")" + to + R"("><body>x</body></message>)");
    };
    XMPPReceivedOrder order;
    // Records each lookup, so that the end of the test can check how often and with which names
    // the stored time was asked for.
    std::vector<std::pair<std::string, std::string>> asked;
    order.setStoredTimeLookup([&](const std::string& sender, const std::string& receiver) -> std::optional<std::int64_t> {
        asked.emplace_back(sender, receiver);
        // The answer is the same for both directions, because the stored time belongs to the
        // conversation and not to one sender.
        if (sender == "bob@d" || receiver == "bob@d") return 5'000;
        return std::nullopt;
    });
    // The clock says 1000 but the stored chat has 5000, so the new one is placed right after it,
    // at 5001.
    EXPECT_EQ(order.chatTime(*chat("bob@d/phone", "me@d/app"), 1'000, true), 5'001);
    EXPECT_EQ(order.chatTime(*chat("bob@d/phone", "me@d/app"), 1'000, true), 5'002) << "base + 1, after the last";
    // The direction is reversed, yet it continues the same sequence: 1100 is below the last time
    // given out, 5002, so the result is 5003.
    EXPECT_EQ(order.chatTime(*chat("me@d/laptop", "bob@d"), 1'100, true), 5'003) << "my other device's, same chat";
    // With no stored time and no earlier chat to follow, the given time is used unchanged.
    EXPECT_EQ(order.chatTime(*chat("carol@d/phone", "me@d/app"), 1'200, true), 1'200) << "nothing stored";
    // The last argument is false here, so the time passes through untouched and, as the list below
    // shows, no lookup is made.
    EXPECT_EQ(order.chatTime(*chat("dave@d/phone", "me@d/app"), 900, false), 900) << "a stamp of anyone else's";
    // The lookup gets bare JIDs and runs once per conversation: bob's three chats lead to one
    // entry, even though one of them goes the other way.
    const std::vector<std::pair<std::string, std::string>> once{{"bob@d", "me@d"}, {"carol@d", "me@d"}};
    EXPECT_EQ(asked, once);
}

}  // namespace
