// The message object: constructors, identifiers and time stamps, body list, flags, archive,
// write-backs and download-state changes.
#include <gtest/gtest.h>

#include "ChatService/KQChatManager/internal/KQMessageEnvelope.h"

#include <set>
#include <thread>

#include "ChatService/KQChatManager/internal/KQMessageEnvelope.h"
#include "ChatService/KQChatManager/internal/KQMessagePool.h"
#include "ChatService/KQChatManager/types/KQChatFile.h"
#include "ChatService/KQChatManager/types/KQChatImage.h"
#include "ChatService/KQChatManager/types/KQChatLocation.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQFileMessageBody.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQLocationMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "ChatService/KQChatManager/types/KQVoiceMessageBody.h"
#include "ChatService/KQChatManager/types/KQChatVoice.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include <mutex>
#include "sdk/model/ModelFixtures.h"
#include "platform/Clock.h"

namespace {

// The base constructor signs in alice, removes the database and empties the pool before each test,
// so expectations such as from() being "alice" rest on that setup.
class MessageTest : public modeltest::ModelTest {};

// The body comes back without belonging to a message; its back-pointer is set when a message takes
// it into its list.
std::shared_ptr<KQTextMessageBody> textBody(const std::string& text) {
    return KQTextMessageBody::initWithChatObject(KQChatText::initWithText(text));
}

TEST_F(MessageTest, TimestampRoundsHalfMillisecondsUpAndIdIsItsHex) {
    struct Case {
        double seconds;
        std::int64_t stamp;
    } cases[] = {
        {1700000000.1234, 1700000000123},  // .4 ms below half
        {1700000000.1235, 1700000000124},  // half goes up
        {1700000000.1239, 1700000000124},
    };
    for (const auto& c : cases) {
        // The clock has to be set before the message is made, because the stamp is expected to
        // come from the moment of construction.
        platform::ScopedManualClock clock(c.seconds);
        auto message = KQMessage::initWithReceiver("bob", {});
        EXPECT_EQ(message->timestamp(), c.stamp);
        char hex[32];
        // For the first case 1700000000123 prints as 18bcfe5687b, the smallest identifier the
        // message may have.
        std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(c.stamp));
        // Identifiers only grow within the process, so a case may get a later one.
        EXPECT_GE(std::stoull(*message->messageId(), nullptr, 16), std::stoull(hex, nullptr, 16));
        // stoull would also accept capitals, a sign or a 0x prefix, and it stops quietly at the
        // first character it can't read. This check pins the identifier to lower-case hex digits.
        EXPECT_EQ(message->messageId()->find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

// Four threads make 250 messages each while the clock stands still, so the clock alone can't tell
// the identifiers apart. A single duplicate would leave the set with fewer than the 1000 entries
// expected.
TEST_F(MessageTest, IdentifiersMadeInOneMillisecondDiffer) {
    platform::ScopedManualClock clock(1800000000.0);
    std::set<std::string> ids;
    std::vector<std::thread> threads;
    std::mutex lock;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                auto id = *KQMessage::initWithReceiver("bob", {})->messageId();
                // The lock is taken after the identifier exists and protects the set alone. Taking
                // it earlier would make the threads create their messages one by one, and the test
                // would no longer exercise concurrent creation.
                std::lock_guard<std::mutex> guard(lock);
                ids.insert(id);
            }
        });
    }
    // All threads must have ended before ids is read without the lock, and before the captured
    // locals go out of scope.
    for (auto& th : threads) th.join();
    EXPECT_EQ(ids.size(), 1000u);
    auto first = KQMessage::initWithReceiver("bob", {});
    EXPECT_EQ(first->timestamp(), 1800000000000);  // the time stamp itself stays the clock's
}

// Received messages keep the service's ids and take nothing from the counter of new ones:
// with the clock standing still, two new messages around a burst of received ones get
// consecutive ids.
TEST_F(MessageTest, ReceivedMessagesDoNotUseUpNewIdentifiers) {
    platform::ScopedManualClock clock(1800000000.0);
    signIn("alice");
    // The identifiers are compared as numbers, since "one more" has no direct meaning on hex text.
    const auto idValue = [](const std::shared_ptr<KQMessage>& m) { return std::stoull(*m->messageId(), nullptr, 16); };
    // This identifier may already lie beyond the clock's own value if earlier tests in the same
    // process used the same instant, which is why the test compares two identifiers with each
    // other and not with the time.
    auto before = KQMessage::initWithReceiver("bob", {});
    for (int i = 0; i < 50; ++i) {
        KQReceivedChatRecord record;
        record.fromUsername = "bob";
        record.toUsername = "alice";
        // These ids are not hex numbers, so finding them unchanged on the message shows that they
        // were taken over and not generated.
        record.chatId = "srv-" + std::to_string(i);
        record.rawMessage = R"({"from":"bob","to":"alice","bodies":[{"type":"txt","msg":"hi"}]})";
        auto received = KQMessageEnvelope::messageFromRecord(record, nullptr, "alice");
        ASSERT_TRUE(received);
        EXPECT_EQ(received->messageId(), record.chatId);
    }
    auto after = KQMessage::initWithReceiver("bob", {});
    // If each received message drew a number from the counter, the difference would be 51 and not
    // 1.
    EXPECT_EQ(idValue(after), idValue(before) + 1);
}

// Sender and receiver are lower-cased by every constructor that takes names, but the chatter
// differs: the receiver-only and with-ID forms lower-case it, while the receiver-and-sender form
// keeps the spelling it was given.
TEST_F(MessageTest, ConstructorsSetSenderReceiverAndChatter) {
    auto outgoing = KQMessage::initWithReceiver("Alice", {});
    EXPECT_EQ(outgoing->from(), "alice");  // the signed-in account
    EXPECT_EQ(outgoing->to(), "alice");
    EXPECT_EQ(outgoing->conversationChatter(), "alice");
    EXPECT_EQ(outgoing->deliveryState(), KQMessageDeliveryStatePending);
    EXPECT_EQ(outgoing->messageType(), KQMessageTypeChat);

    // The receiver comes first and the sender second here, the reverse of initMessageWithID, which
    // takes the ID, then the sender, then the receiver.
    auto withSender = KQMessage::initWithReceiver("Alice", "BOB", {});
    EXPECT_EQ(withSender->from(), "bob");
    EXPECT_EQ(withSender->to(), "alice");
    EXPECT_EQ(withSender->conversationChatter(), "Alice");

    // The caller's ID keeps its capitals although the names lose theirs, and the time stamp stays
    // 0 because this form doesn't read the clock.
    auto stored = KQMessage::initMessageWithID("ID1", "Carol", "Dave", {});
    EXPECT_EQ(stored->messageId(), "ID1");
    EXPECT_EQ(stored->from(), "carol");
    EXPECT_EQ(stored->conversationChatter(), "dave");
    EXPECT_EQ(stored->timestamp(), 0);
    EXPECT_FALSE(stored->isOfflineMessage());

    // With nobody signed in the message is still created: the sender is an empty string and an
    // identifier is generated as usual.
    signIn("");
    auto nobody = KQMessage::initWithReceiver("bob", {});
    EXPECT_EQ(nobody->from(), "");
    ASSERT_TRUE(nobody->messageId());
    EXPECT_FALSE(nobody->messageId()->empty());

    // The bare form generates nothing, so its identifier has no value at all, which is different
    // from an empty one.
    auto plain = KQMessage::init();
    EXPECT_FALSE(plain->messageId());
    EXPECT_EQ(plain->timestamp(), 0);
    EXPECT_TRUE(plain->messageBodies().empty());
}

TEST_F(MessageTest, BodyListKeepsBackPointers) {
    auto a = textBody("a"), b = textBody("b"), c = textBody("c");
    // The null entry is dropped on the way in, so three entries give a list of two.
    auto message = KQMessage::initWithReceiver("bob", {a, nullptr, b});
    ASSERT_EQ(message->messageBodies().size(), 2u);
    EXPECT_EQ(a->message(), message);
    EXPECT_EQ(b->message(), message);

    // Replacing the list has to release the old bodies as well as claim the new one; otherwise a
    // and b would still name a message that no longer holds them.
    message->setMessageBodies({c});
    EXPECT_EQ(a->message(), nullptr);
    EXPECT_EQ(b->message(), nullptr);
    EXPECT_EQ(c->message(), message);

    // The add and remove calls return the list as it stands after the change: here c and a, so two
    // entries. Adding null changes nothing and returns the same two.
    auto snapshot = message->addMessageBody(a);
    EXPECT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(a->message(), message);
    EXPECT_EQ(message->addMessageBody(nullptr).size(), 2u);

    // Removing a body that is not in the list: unchanged list, back-pointer cleared anyway.
    b->setMessage(message);
    snapshot = message->removeMessageBody(b);
    EXPECT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(b->message(), nullptr);
    // Once c is gone only a is left, which also shows that the earlier attempt to remove b took
    // nothing else out.
    snapshot = message->removeMessageBody(c);
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0], a);
    EXPECT_EQ(c->message(), nullptr);
}

// Acked and read-acked are two names for one flag, as are delivered and delivered-acked, so each
// is set through one name and read through the other.
TEST_F(MessageTest, FlagsAndAliases) {
    auto m = KQMessage::init();
    m->setIsAcked(true);
    EXPECT_TRUE(m->isReadAcked());
    m->setIsDelivered(true);
    EXPECT_TRUE(m->isDeliveredAcked());
    // The group flag is derived from the message type: a chat room counts as a group too.
    m->setMessageType(KQMessageTypeChatRoom);
    EXPECT_TRUE(m->isGroup());
    // Setting the group flag writes the type. True turns even a chat room into a plain group chat,
    // and false goes back to a one-to-one chat, so the room type can't be recovered from the flag.
    m->setIsGroup(true);
    EXPECT_EQ(m->messageType(), KQMessageTypeGroupChat);
    m->setIsGroup(false);
    EXPECT_EQ(m->messageType(), KQMessageTypeChat);
    EXPECT_FALSE(m->isGroup());
}

// The fields are given values that differ from what a fresh message holds, so that one lost while
// encoding or decoding shows up as a wrong value and doesn't pass by chance.
TEST_F(MessageTest, ArchiveRoundTrip) {
    auto location = KQLocationMessageBody::initWithChatObject(KQChatLocation::initWithLatitude(22.5, 114.0, "Pier"));
    auto message = KQMessage::initWithReceiver("room1", {textBody("hello"), location});
    message->setRequireEncryption(true);
    message->setIsEncryptedOnServer(true);
    message->setTimestamp(1234567);
    message->setIsRead(true);
    message->setIsDeliveredAcked(true);
    // The capital R differs from the receiver "room1", which proves that the chatter is archived
    // by itself and not rebuilt from the receiver.
    message->setConversationChatter("Room1");
    message->setMessageType(KQMessageTypeChatRoom);
    message->setGroupSenderName("carol");
    message->setIsOfflineMessage(true);
    message->setExt(platform::Value{{"k", "v"}});
    message->setDeliveryState(KQMessageDeliveryStateFailed);
    message->setIsAnonymous(true);

    platform::Value coder = platform::Value::object();
    message->encodeWithCoder(coder);
    // The identifier is expected to equal the encoded one, so decoding must restore it and not
    // generate a new one.
    auto back = KQMessage::initWithCoder(coder);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->messageId(), message->messageId());
    EXPECT_EQ(back->from(), "alice");
    EXPECT_EQ(back->to(), "room1");
    EXPECT_TRUE(back->requireEncryption());
    EXPECT_TRUE(back->isEncryptedOnServer());
    EXPECT_EQ(back->timestamp(), 1234567);
    EXPECT_TRUE(back->isRead());
    // Only the read flag was set, so this catches an archive that mixes up the read and read-acked
    // entries.
    EXPECT_FALSE(back->isReadAcked());
    EXPECT_TRUE(back->isDeliveredAcked());
    EXPECT_EQ(back->conversationChatter(), "Room1");
    EXPECT_EQ(back->messageType(), KQMessageTypeChatRoom);
    EXPECT_EQ(back->groupSenderName(), "carol");
    EXPECT_TRUE(back->isOfflineMessage());
    EXPECT_EQ(back->ext(), (platform::Value{{"k", "v"}}));
    EXPECT_EQ(back->deliveryState(), KQMessageDeliveryStateFailed);
    EXPECT_TRUE(back->isAnonymous());
    auto bodies = back->messageBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<KQTextMessageBody>(bodies[0])->text(), "hello");
    auto loc = std::dynamic_pointer_cast<KQLocationMessageBody>(bodies[1]);
    ASSERT_TRUE(loc);
    EXPECT_EQ(loc->address(), "Pier");
    // The decoded bodies must point at the new message, not at the one that was encoded.
    EXPECT_EQ(bodies[0]->message(), back);

    // Without bodies, or with a "bodies" text that is no JSON array, there is no message.
    auto empty = KQMessage::initWithReceiver("bob", {});
    platform::Value emptyCoder = platform::Value::object();
    empty->encodeWithCoder(emptyCoder);
    // An empty body list is stored as an empty text, not as "[]", and the decoder then refuses the
    // archive. A message without bodies therefore doesn't survive a round trip.
    EXPECT_EQ(emptyCoder["bodies"], "");
    EXPECT_FALSE(KQMessage::initWithCoder(emptyCoder));
    // The coder still holds all the other entries of the good archive, so the refusal can only
    // come from the changed "bodies" entry, and further down from its absence.
    coder["bodies"] = "{\"a\":1}";
    EXPECT_FALSE(KQMessage::initWithCoder(coder));
    coder.erase("bodies");
    EXPECT_FALSE(KQMessage::initWithCoder(coder));
}

// The whole text is compared, so the order of the keys matters too. Each body appears as a JSON
// text inside the array, not as a nested object, which is why its quotes are escaped.
TEST_F(MessageTest, DescriptionForLogs) {
    auto message = KQMessage::initMessageWithID("m1", "alice", "g1", {textBody("hi")});
    message->setMessageType(KQMessageTypeGroupChat);
    message->setGroupSenderName("carol");
    message->setTimestamp(5);
    EXPECT_EQ(*message->description(),
              R"({"from":"alice","to":"g1","messageId":"m1","requireEncryption":false,"timestamp":5,)"
              R"("messageType":1,"groupSenderName":"carol","isAcked":false,"bodies":["{\"type\":\"txt\",\"msg\":\"hi\"}"]})");
    // The sender name is still set on the message; the description leaves it out because a
    // one-to-one chat has no use for it.
    message->setMessageType(KQMessageTypeChat);
    EXPECT_EQ(message->description()->find("groupSenderName"), std::string::npos);
}

// Each write-back has two effects that depend on one another: the database is asked first, and
// only if it accepts does this message object take the place of the pooled one with the same ID.
TEST_F(MessageTest, WriteBacksGoToTheDatabaseAndRefreshThePool) {
    auto message = KQMessage::initMessageWithID("m1", "alice", "bob", {textBody("x")});
    // No database: nothing is written.
    EXPECT_FALSE(message->updateMessageDeliveryStateToDB());
    EXPECT_FALSE(KQMessagePool::messageWithMessageId("m1"));

    auto db = std::make_shared<modeltest::RecordingDatabase>();
    KQMessage::setDatabase(db);
    // A second object with the same ID stands in the pool, so the test can tell by pointer whether
    // the write-back put its own object there.
    auto stale = KQMessage::initMessageWithID("m1", "alice", "bob", {});
    KQMessagePool::addMessageToPool(stale);
    message->setDeliveryState(KQMessageDeliveryStateDelivered);
    EXPECT_TRUE(message->updateMessageDeliveryStateToDB());
    EXPECT_TRUE(message->updateMessageExtToDB());
    EXPECT_TRUE(message->updateMessageBodiesToDB());
    // The numbers are the delivered state, 2, and the count of bodies, 1.
    EXPECT_EQ(db->calls, (std::vector<std::string>{"state:m1:2", "ext:m1", "bodies:m1:1"}));
    EXPECT_EQ(KQMessagePool::messageWithMessageId("m1"), message);

    // From here on the database records calls but refuses them, so the older object must stay in
    // the pool.
    db->result = false;
    KQMessagePool::addMessageToPool(stale);
    EXPECT_FALSE(message->updateMessageExtToDB());
    EXPECT_EQ(KQMessagePool::messageWithMessageId("m1"), stale);

    // The lookup passes the chatter and the login account to the database. The recorder returns
    // null for it, so the recorded call is what proves that the question was asked.
    message->setConversationChatter("bob");
    EXPECT_EQ(message->conversation(), nullptr);
    EXPECT_EQ(db->calls.back(), "conversation:bob:alice");
}

// A change of the switch is written only if the value really differs, a database is registered and
// somebody is signed in. Of the four calls below, one meets all three conditions.
TEST_F(MessageTest, ConversationUnreadSwitchIsWrittenThroughTheRegisteredDatabase) {
    KQConversation conversation;
    conversation.setInternal(KQConversationInternal::initWithChatter("Bob", KQConversationTypeChat));
    conversation.setEnableUnreadMessagesCountEvent(false);  // no database: only the field changes
    EXPECT_FALSE(conversation.enableUnreadMessagesCountEvent());

    auto db = std::make_shared<modeltest::RecordingDatabase>();
    KQMessage::setDatabase(db);
    signIn("Alice");
    conversation.setEnableUnreadMessagesCountEvent(false);  // unchanged: nothing written
    conversation.setEnableUnreadMessagesCountEvent(true);
    signIn("");
    conversation.setEnableUnreadMessagesCountEvent(false);  // nobody signed in: nothing written
    // Both names arrive in lower case, although they were given as "Bob" and "Alice".
    EXPECT_EQ(db->calls, (std::vector<std::string>{"unread:bob:1:alice"}));
}

// What gets marked depends on the direction: for an own message it is the delivery state, for a
// received one the download state of its bodies. The result tells whether something was changed
// and also stored.
TEST_F(MessageTest, MarkingFailed) {
    auto db = std::make_shared<modeltest::RecordingDatabase>();
    KQMessage::setDatabase(db);

    // A message still pending hasn't begun its delivery, so it is left alone and the database
    // isn't called.
    auto ownPending = KQMessage::initMessageWithID("own0", "alice", "bob", {});
    EXPECT_FALSE(ownPending->updateMessageStatusFailedToDB());
    EXPECT_EQ(ownPending->deliveryState(), KQMessageDeliveryStatePending);

    auto ownDelivering = KQMessage::initMessageWithID("own1", "alice", "bob", {});
    ownDelivering->setDeliveryState(KQMessageDeliveryStateDelivering);
    EXPECT_TRUE(ownDelivering->updateMessageStatusFailedToDB());
    EXPECT_EQ(ownDelivering->deliveryState(), KQMessageDeliveryStateFailed);
    EXPECT_EQ(KQMessagePool::messageWithMessageId("own1"), ownDelivering);

    // The sender is bob while alice is signed in, which makes this a received message.
    auto file = KQFileMessageBody::initWithChatObject(std::make_shared<KQChatFile>());
    auto received = KQMessage::initMessageWithID("in1", "bob", "alice", {file});
    file->setAttachmentDownloadStatus(KQAttachmentDownloading);
    EXPECT_TRUE(received->updateMessageStatusFailedToDB());
    EXPECT_EQ(file->attachmentDownloadStatus(), KQAttachmentDownloadFailed);
    EXPECT_FALSE(received->updateMessageStatusFailedToDB());  // nothing left to change

    // There are two entries for four calls: the pending message and the second try on the received
    // one wrote nothing.
    EXPECT_EQ(db->calls, (std::vector<std::string>{"state:own1:3", "bodies:in1:1"}));

    db->result = false;
    // A refused write doesn't undo the change in memory, but the result is false and the message
    // stays out of the pool.
    auto rejected = KQMessage::initMessageWithID("own2", "alice", "bob", {});
    rejected->setDeliveryState(KQMessageDeliveryStateDelivering);
    EXPECT_FALSE(rejected->updateMessageStatusFailedToDB());
    EXPECT_EQ(rejected->deliveryState(), KQMessageDeliveryStateFailed);  // the field keeps the value
    EXPECT_FALSE(KQMessagePool::messageWithMessageId("own2"));
}

// An image carries two separate states, one for the thumbnail and one for the picture itself. They
// start out different here, so a change that hits the wrong one is noticed; the text body has
// neither and must simply be passed over.
TEST_F(MessageTest, ChangeDownloadStatusMovesThumbnailsAndAttachments) {
    auto image = KQImageMessageBody::initWithImage(std::make_shared<KQChatImage>(), std::make_shared<KQChatImage>());
    image->setThumbnailDownloadStatus(KQAttachmentDownloading);
    image->setAttachmentDownloadStatus(KQAttachmentDownloadSucceeded);
    auto voice = KQVoiceMessageBody::initWithChatObject(std::make_shared<KQChatVoice>());
    voice->setAttachmentDownloadStatus(KQAttachmentDownloadSucceeded);
    auto message = KQMessage::initMessageWithID("m", "bob", "alice", {textBody("t"), image, voice});

    EXPECT_TRUE(message->changeBodiesDownloadStatusFrom(KQAttachmentDownloading, KQAttachmentDownloadFailed));
    EXPECT_EQ(image->thumbnailDownloadStatus(), KQAttachmentDownloadFailed);
    EXPECT_EQ(image->attachmentDownloadStatus(), KQAttachmentDownloadSucceeded);
    EXPECT_EQ(voice->attachmentDownloadStatus(), KQAttachmentDownloadSucceeded);
    // The same change again finds no body in the old state, so it reports that nothing moved.
    EXPECT_FALSE(message->changeBodiesDownloadStatusFrom(KQAttachmentDownloading, KQAttachmentDownloadFailed));
    // One call can change several bodies: both the picture and the voice recording were in the
    // succeeded state.
    EXPECT_TRUE(message->changeBodiesDownloadStatusFrom(KQAttachmentDownloadSucceeded, KQAttachmentDownloadPending));
    EXPECT_EQ(image->attachmentDownloadStatus(), KQAttachmentDownloadPending);
    EXPECT_EQ(voice->attachmentDownloadStatus(), KQAttachmentDownloadPending);
}

}  // namespace
