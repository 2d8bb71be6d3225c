// The message JSON on the wire: golden envelopes of every body kind, received envelopes with
// nulls, number texts and missing keys, the sender rules, encipherment and the body builders.
#include <gtest/gtest.h>

#include <filesystem>

#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "ChatService/KQChatManager/internal/KQMessageEnvelope.h"
#include "ChatService/KQChatManager/types/KQChatCommand.h"
#include "ChatService/KQChatManager/types/KQChatCryptor.h"
#include "ChatService/KQChatManager/types/KQChatFile.h"
#include "ChatService/KQChatManager/types/KQChatImage.h"
#include "ChatService/KQChatManager/types/KQChatLocation.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQChatVideo.h"
#include "ChatService/KQChatManager/types/KQChatVoice.h"
#include "ChatService/KQChatManager/types/KQCommandMessageBody.h"
#include "ChatService/KQChatManager/types/KQFileMessageBody.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQLocationMessageBody.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"
#include "ChatService/KQChatManager/types/KQVoiceMessageBody.h"
#include "sdk/model/ModelFixtures.h"

using platform::CGSize;
using platform::Value;

namespace {

// Pins the exact wire text of outgoing messages and how received envelopes turn back into
// messages. sampleBody and kGoldens pair each body kind with its JSON, and oneToOne wraps a raw
// payload in the record that messageFromRecord reads. Outgoing envelopes take their "from" from
// the signed-in account, which the expected texts take to be "alice", while the reading account is
// passed to messageFromRecord by name. The golden test switches accounts for the read and must
// switch back before it builds the next message.
class WireJSONTest : public modeltest::ModelTest {};

// The values here and the texts in kGoldens are two halves of one expectation, so a change to one
// needs the same change in the other. A type without a case falls out of the switch and gives
// nullptr.
std::shared_ptr<IKQMessageBody> sampleBody(KQMessageBodyType type) {
    switch (type) {
        case KQMessageBodyTypeText:
            return KQTextMessageBody::initWithChatObject(KQChatText::initWithText("Hello 你好"));
        case KQMessageBodyTypeImage: {
            auto image = KQChatImage::initWithFile("dummy", "photo.jpg");
            // Size and length are set on the full image alone; the thumbnail adds just its path
            // and secret to the JSON, so the golden holds a single "size" and a single
            // "file_length".
            image->setSize({640, 480});
            image->setFileLength(2048);
            auto thumb = KQChatImage::initWithFile("dummy", "photo.jpg");
            auto body = KQImageMessageBody::initWithImage(image, thumb);
            body->setRemotePath("https://files.example/chatfiles/abc");
            body->setSecretKey("s1");
            body->setThumbnailRemotePath("https://files.example/chatfiles/abc-thumb");
            body->setThumbnailSecretKey("s2");
            return body;
        }
        case KQMessageBodyTypeVideo: {
            auto video = KQChatVideo::initWithFile("dummy", "clip.mp4");
            video->setSize({120, 90});
            video->setDuration(9);
            video->setFileLength(4096);
            auto body = KQVideoMessageBody::initWithChatObject(video);
            body->setRemotePath("https://files.example/chatfiles/vid");
            body->setSecretKey("");
            body->setThumbnailRemotePath("https://files.example/chatfiles/vid-thumb");
            return body;
        }
        case KQMessageBodyTypeLocation:
            // The whole longitude 114.0 is expected on the wire as 114, without a fraction, while
            // the latitude keeps its 22.5.
            return KQLocationMessageBody::initWithChatObject(KQChatLocation::initWithLatitude(22.5, 114.0, "Pier 7"));
        case KQMessageBodyTypeVoice: {
            auto voice = KQChatVoice::initWithFile("dummy", "voice.amr");
            voice->setDuration(3);
            voice->setFileLength(512);
            auto body = KQVoiceMessageBody::initWithChatObject(voice);
            body->setRemotePath("https://files.example/chatfiles/voc");
            body->setSecretKey("s3");
            return body;
        }
        case KQMessageBodyTypeFile: {
            auto file = KQChatFile::initWithFile("dummy", "report.pdf");
            file->setFileLength(100);
            auto body = KQFileMessageBody::initWithChatObject(file);
            body->setRemotePath("https://files.example/chatfiles/doc");
            return body;
        }
        case KQMessageBodyTypeCommand: {
            auto command = std::make_shared<KQChatCommand>();
            command->setCmd("refresh");
            // A text beside a number shows that the parameters go out under "param" with their
            // JSON types kept.
            command->setParams(Value::array({"a", 1}));
            return KQCommandMessageBody::initWithChatObject(command);
        }
    }
    return nullptr;
}

// The body is the text of one element of "bodies"; the test puts the envelope around it.
struct Golden {
    KQMessageBodyType type;
    const char* body;
};

// These are compared as whole strings, so key order, spacing and unescaped UTF-8 all count. In the
// image, for example, "thumb_secret" comes before "secret" and "file_length" comes last.
const Golden kGoldens[] = {
    {KQMessageBodyTypeText, R"({"type":"txt","msg":"Hello 你好"})"},
    {KQMessageBodyTypeImage,
     R"({"type":"img","url":"https://files.example/chatfiles/abc","filename":"photo.jpg","thumb_secret":"s2",)"
     R"("secret":"s1","thumb":"https://files.example/chatfiles/abc-thumb","size":{"width":640,"height":480},)"
     R"("file_length":2048})"},
    {KQMessageBodyTypeVideo,
     R"({"type":"video","url":"https://files.example/chatfiles/vid","filename":"clip.mp4",)"
     R"("thumb":"https://files.example/chatfiles/vid-thumb","length":9,"file_length":4096,)"
     R"("size":{"width":120,"height":90}})"},
    {KQMessageBodyTypeLocation, R"({"type":"loc","addr":"Pier 7","lat":22.5,"lng":114})"},
    {KQMessageBodyTypeVoice,
     R"({"type":"audio","url":"https://files.example/chatfiles/voc","filename":"voice.amr","secret":"s3",)"
     R"("length":3,"file_length":512})"},
    {KQMessageBodyTypeFile,
     R"({"type":"file","url":"https://files.example/chatfiles/doc","filename":"report.pdf","file_length":100})"},
    {KQMessageBodyTypeCommand, R"({"type":"cmd","action":"refresh","param":["a",1]})"},
};

// The record is addressed to alice even where a test reads it as bob. The group, chatroom,
// anonymous and encrypted flags keep their defaults, and a test that needs one sets it on the
// returned record. The timestamp is in milliseconds.
KQReceivedChatRecord oneToOne(const std::string& from, const std::string& raw) {
    KQReceivedChatRecord record;
    record.fromUsername = from;
    record.toUsername = "alice";
    record.chatId = "srv-1";
    record.timestamp = 1700000000123;
    record.rawMessage = raw;
    return record;
}

TEST_F(WireJSONTest, GoldenEnvelopesPerBodyKindAndBackAgain) {
    KQChatCryptor cryptor;
    for (const auto& g : kGoldens) {
        // Built while alice is signed in, which is where the "from" in the expected text comes
        // from.
        auto message = KQMessage::initWithReceiver("bob", {sampleBody(g.type)});
        const std::string expected = std::string(R"({"from":"alice","to":"bob","bodies":[)") + g.body + "]}";
        auto raw = KQMessageEnvelope::rawString(*message, "");
        ASSERT_TRUE(raw);
        EXPECT_EQ(*raw, expected) << "kind " << g.type;

        // Received by bob, plain and enciphered, it reads back to the same body object.
        for (bool encrypted : {false, true}) {
            // The account becomes bob for the read, to match the account name passed to
            // messageFromRecord below.
            signIn("bob");
            KQReceivedChatRecord record = oneToOne("alice", *raw);
            if (encrypted) {
                auto cipher = KQMessageEnvelope::encryptedRawString(*raw, cryptor, message);
                ASSERT_TRUE(cipher);
                // The enciphered text has to stay on one line; an encoder that wraps its output
                // would fail here.
                EXPECT_EQ(cipher->find_first_of("\r\n"), std::string::npos);
                record.rawMessage = *cipher;
                record.isEncrypted = true;
            }
            // The cryptor is passed in both rounds, so it is the record's flag, not the presence
            // of a cryptor, that decides whether the payload is deciphered.
            auto received = KQMessageEnvelope::messageFromRecord(record, &cryptor, "bob");
            ASSERT_TRUE(received) << "kind " << g.type;
            EXPECT_EQ(received->isEncryptedOnServer(), encrypted);
            auto again = KQMessageEnvelope::rawString(*received, "");
            // Both texts are parsed and just their first bodies are compared, so the envelope
            // fields around them play no part.
            auto reparsed = platform::parseJSON(*again);
            auto original = platform::parseJSON(expected);
            // Received file bodies carry empty secrets, which the writer leaves out.
            EXPECT_EQ((*reparsed)["bodies"][0], (*original)["bodies"][0]) << "kind " << g.type;
            // Without this the next message would be built as bob's and its "from" would not match
            // the golden.
            signIn("alice");
        }
    }
}

// A round trip would still pass if enciphering and deciphering changed in the same way, so this
// test holds the output to a fixed answer.
TEST_F(WireJSONTest, KnownAnswerOfTheDefaultCryptorOnAPayload) {
    KQChatCryptor cryptor;
    // The sender is named outright here rather than taken from the signed-in account.
    auto message = KQMessage::initMessageWithID("m1", "alice", "bob",
                                                {KQTextMessageBody::initWithChatObject(KQChatText::initWithText("hi"))});
    auto raw = KQMessageEnvelope::rawString(*message, "");
    // Checking the plain text first tells a changed envelope from a changed cipher. It is 64
    // bytes, exactly four 16-byte blocks, and the expected 108 base64 characters hold 80 bytes, so
    // a full block of padding is added even when the text already fills its blocks.
    ASSERT_EQ(*raw, R"({"from":"alice","to":"bob","bodies":[{"type":"txt","msg":"hi"}]})");
    // Computed independently with a command-line AES-256-ECB over the bundled key.
    EXPECT_EQ(KQMessageEnvelope::encryptedRawString(*raw, cryptor, message),
              "kQoYZZRb9cKthu2AhAWgkuZOtFwla9PqO7glz2y6/09sKswBiDgS7P4TKRf9FaEOVKGKiMusB/nSvUiwtkLD/eG/Rh6EnP1TG0nc83CDVEY=");
}

TEST_F(WireJSONTest, EnvelopeKeysAndSenderField) {
    // Gives each message a body of its own, so that none is shared between them.
    auto text = [] { return KQTextMessageBody::initWithChatObject(KQChatText::initWithText("x")); };
    auto message = KQMessage::initWithReceiver("bob", {text()});
    // The extension is written as the last key, and the envelope has no "ext" key when none is
    // set, as the goldens show.
    message->setExt(Value{{"k", 1}});
    EXPECT_EQ(*KQMessageEnvelope::rawString(*message, ""),
              R"({"from":"alice","to":"bob","bodies":[{"type":"txt","msg":"x"}],"ext":{"k":1}})");

    auto group = KQMessage::initWithReceiver("g1", {text()});
    // In a group the second argument, the nickname, takes the place of the account name in "from";
    // an empty one falls back to the account.
    group->setMessageType(KQMessageTypeGroupChat);
    EXPECT_EQ(KQMessageEnvelope::envelope(*group, "Ally")["from"], "Ally");
    EXPECT_EQ(KQMessageEnvelope::envelope(*group, "")["from"], "alice");

    // The sender is built from the receiver's part before the double underscore and the nickname:
    // "g1__bob" with "masked" gives "g1__masked". The account name does not appear.
    auto anonymous = KQMessage::initWithReceiver("g1__bob", {text()});
    anonymous->setIsAnonymous(true);
    EXPECT_EQ(KQMessageEnvelope::envelope(*anonymous, "masked")["from"], "g1__masked");

    // With no sender or receiver those keys are left out rather than written as null, while
    // "bodies" stays as an empty array.
    auto noSender = KQMessage::init();
    EXPECT_EQ(*KQMessageEnvelope::rawString(*noSender, ""), R"({"bodies":[]})");

    // A text body made without a chat object still writes its type, but leaves out "msg".
    auto unknownKind = KQMessage::initWithReceiver("bob", {std::make_shared<KQTextMessageBody>()});
    EXPECT_EQ(*KQMessageEnvelope::rawString(*unknownKind, ""), R"({"from":"alice","to":"bob","bodies":[{"type":"txt"}]})");
}

// An absent key and a null one are different: a missing "from" is accepted because the record
// names the sender, while a null "from" or "to" refuses the envelope. Unusable entries inside
// "bodies" do not refuse it.
TEST_F(WireJSONTest, ReceivedEnvelopesWithNullsNumberTextsAndMissingKeys) {
    struct Case {
        const char* name;
        const char* raw;
        bool accepted;
    } cases[] = {
        {"null from", R"({"from":null,"to":"alice","bodies":[]})", false},
        {"null to", R"({"from":"bob","to":null,"bodies":[]})", false},
        {"not an object", R"(["from","bob"])", false},
        {"not json", "{from:", false},
        {"missing from", R"({"to":"alice","bodies":[{"type":"txt","msg":"a"}]})", true},
        {"nulls inside bodies", R"({"from":"bob","to":"alice","bodies":[{"type":"txt","msg":null},1,"x"]})", true},
    };
    for (const auto& c : cases) {
        // No cryptor is needed, since these records are not flagged as encrypted.
        auto m = KQMessageEnvelope::messageFromRecord(oneToOne("bob", c.raw), nullptr, "alice");
        EXPECT_EQ(bool(m), c.accepted) << c.name;
    }

    // Five bodies go in and three come out: the unknown type and the one without a type are
    // skipped, and the rest keep their order.
    const char* raw = R"({"from":"bob","to":"alice","bodies":[)"
                      R"({"type":"audio","url":"https://f/x/v1","file_length":"2048","secret":null},)"
                      R"({"type":"loc","lat":"22.5","lng":114.25},)"
                      R"({"type":"cmd","action":"ping","param":[]},)"
                      R"({"type":"zzz"},)"
                      R"({"msg":"no type"}],"ext":"not an object"})";
    auto m = KQMessageEnvelope::messageFromRecord(oneToOne("bob", raw), nullptr, "alice");
    ASSERT_TRUE(m);
    // An extension that is not an object is ignored, and the message is still read.
    EXPECT_FALSE(m->ext());
    auto bodies = m->messageBodies();
    ASSERT_EQ(bodies.size(), 3u);
    auto voice = std::dynamic_pointer_cast<KQVoiceMessageBody>(bodies[0]);
    ASSERT_TRUE(voice);
    // A number sent as text is converted, a missing "length" reads as 0 and a null secret as an
    // empty string.
    EXPECT_EQ(voice->fileLength(), 2048);
    EXPECT_EQ(voice->duration(), 0);
    EXPECT_EQ(voice->secretKey(), "");
    // The last segment of the url, "v1", becomes both the identifier and the file name in bob's
    // audio folder.
    EXPECT_EQ(voice->uuid(), "v1");
    EXPECT_EQ(voice->attachmentDownloadStatus(), KQAttachmentDownloadPending);
    EXPECT_EQ(voice->localPath(), *DirectoryUtils::chatAudioDirForChatter("bob") + "/v1");
    auto loc = std::dynamic_pointer_cast<KQLocationMessageBody>(bodies[1]);
    EXPECT_EQ(loc->latitude(), 22.5);
    EXPECT_EQ(loc->longitude(), 114.25);
    auto cmd = std::dynamic_pointer_cast<KQCommandMessageBody>(bodies[2]);
    EXPECT_EQ(cmd->action(), "ping");
    // An empty parameter array reads back as null, not as an empty array.
    EXPECT_TRUE(cmd->params().is_null());
    // The identifier and time come from the record, as the envelope carries neither.
    EXPECT_EQ(m->messageId(), "srv-1");
    EXPECT_EQ(m->timestamp(), 1700000000123);
    EXPECT_EQ(m->deliveryState(), KQMessageDeliveryStateDelivered);
}

// Copying, writing or comparing a value recurses once per level: an envelope nesting deeper
// than the parse bound is refused whole, one within it is read.
TEST_F(WireJSONTest, DeeplyNestedEnvelopesAreRefusedAtParse) {
    // For example, nested(3) gives "[[[]]]", three levels deep.
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The envelope object and the "ext" object take two levels; "bodies" and "param" two more.
    const std::size_t inExt = platform::kMaxJSONDepth - 2;
    // Here the value sits inside the envelope object, the "bodies" array and the command object,
    // three levels in all, so it may nest one level less than a value under "ext".
    const std::size_t inParam = platform::kMaxJSONDepth - 3;
    // The bound counts structure, not characters: 20000 brackets inside a text are accepted. The
    // escaped quote near the end of that text checks that the brace after it still counts as text.
    struct Case {
        std::string name, raw;
        bool accepted;
    } cases[] = {
        {"ext at the bound", R"({"from":"bob","to":"alice","bodies":[],"ext":{"k":)" + nested(inExt) + "}}", true},
        {"ext one deeper", R"({"from":"bob","to":"alice","bodies":[],"ext":{"k":)" + nested(inExt + 1) + "}}", false},
        {"ext 20000 deep", R"({"from":"bob","to":"alice","bodies":[],"ext":{"k":)" + nested(20000) + "}}", false},
        {"param 20000 deep", R"({"from":"bob","to":"alice","bodies":[{"type":"cmd","action":"a","param":)" +
                                 nested(20000) + "}]}", false},
        {"param at the bound", R"({"from":"bob","to":"alice","bodies":[{"type":"cmd","action":"a","param":)" +
                                   nested(inParam) + "}]}", true},
        {"brackets inside a text", R"({"from":"bob","to":"alice","bodies":[{"type":"txt","msg":")" +
                                       std::string(20000, '[') + R"(\"{"}]})", true},
    };
    for (const auto& c : cases) {
        auto m = KQMessageEnvelope::messageFromRecord(oneToOne("bob", c.raw), nullptr, "alice");
        ASSERT_EQ(bool(m), c.accepted) << c.name;
        // An accepted message must also survive being written and parsed again, so writing may not
        // push it over the bound.
        if (m) EXPECT_TRUE(platform::parseJSON(*KQMessageEnvelope::rawString(*m, ""))) << c.name;
    }
}

// The conversation is named after the other party or the group, and a message counts as read when
// the reading account sent it.
TEST_F(WireJSONTest, SenderReceiverAndConversationRules) {
    // One-to-one: the stanza's sender wins over the envelope's claim.
    auto spoofed = KQMessageEnvelope::messageFromRecord(
        oneToOne("bob", R"({"from":"mallory","to":"alice","bodies":[]})"), nullptr, "alice");
    ASSERT_TRUE(spoofed);
    EXPECT_EQ(spoofed->from(), "bob");
    EXPECT_EQ(spoofed->conversationChatter(), "bob");
    EXPECT_FALSE(spoofed->isRead());

    // Sent by the same account from another device: lands in the receiver's conversation, read.
    auto own = KQMessageEnvelope::messageFromRecord(
        oneToOne("alice", R"({"from":"alice","to":" Bob\n","bodies":[]})"), nullptr, "alice");
    // The receiver " Bob\n" is trimmed and lowercased, so it files under the same conversation as
    // "bob".
    EXPECT_EQ(own->to(), "bob");
    EXPECT_EQ(own->conversationChatter(), "bob");
    EXPECT_TRUE(own->isRead());

    // Group: sender is the group, the nickname becomes the group sender name.
    KQReceivedChatRecord group = oneToOne("", R"({"from":"Ally","to":"g1","bodies":[]})");
    // The stanza sender is left empty, so the group identifier is what supplies the sender.
    group.isGroup = true;
    group.fromGroupId = "g1";
    auto g = KQMessageEnvelope::messageFromRecord(group, nullptr, "alice");
    EXPECT_EQ(g->from(), "g1");
    // The receiver becomes the reading account, although the envelope names the group.
    EXPECT_EQ(g->to(), "alice");
    EXPECT_EQ(g->groupSenderName(), "Ally");
    EXPECT_EQ(g->conversationChatter(), "g1");
    EXPECT_EQ(g->messageType(), KQMessageTypeGroupChat);
    EXPECT_FALSE(g->isRead());
    // The record is reused with its group flag still set, so this also shows that the chatroom
    // flag decides the message type when both are set.
    group.isChatroom = true;
    group.rawMessage = R"({"from":"alice","to":"r1","bodies":[]})";
    auto r = KQMessageEnvelope::messageFromRecord(group, nullptr, "alice");
    EXPECT_EQ(r->messageType(), KQMessageTypeChatRoom);
    EXPECT_TRUE(r->isRead());  // our own group message

    // Anonymous one-to-one: the anonymous chatter of the stanza's group and nickname.
    KQReceivedChatRecord anonymous = oneToOne("", R"({"from":"x","to":"alice","bodies":[]})");
    // The group and nickname are joined with the same double underscore that outgoing anonymous
    // messages use, and the envelope's "x" is ignored.
    anonymous.isAnonymous = true;
    anonymous.fromGroupId = "g9";
    anonymous.anonymousNick = "mask";
    auto a = KQMessageEnvelope::messageFromRecord(anonymous, nullptr, "alice");
    EXPECT_EQ(a->from(), "g9__mask");
    EXPECT_TRUE(a->isAnonymous());
}

TEST_F(WireJSONTest, EncipheredPayloadThatDoesNotDecipherIsDropped) {
    KQChatCryptor cryptor;
    KQReceivedChatRecord record = oneToOne("bob", "bm90IGNpcGhlcg==");
    // With the flag set and a cryptor supplied, a payload that cannot be deciphered yields no
    // message at all, rather than one holding the raw text.
    record.isEncrypted = true;
    EXPECT_FALSE(KQMessageEnvelope::messageFromRecord(record, &cryptor, "alice"));
}

TEST_F(WireJSONTest, ImageAndVideoReadersNameThumbnailFiles) {
    const char* raw = R"({"from":"bob","to":"alice","bodies":[)"
                      R"({"type":"img","url":"https://f/c/img1","filename":"p.jpg","secret":"s","size":{"width":640,"height":480}},)"
                      R"({"type":"video","url":"https://f/c/vid1","filename":"v.mp4","length":5,"thumb_secret":"t"},)"
                      R"({"type":"img","url":"https://f/c/img2","thumb":"https://f/c/thumb2"}]})";
    auto m = KQMessageEnvelope::messageFromRecord(oneToOne("bob", raw), nullptr, "alice");
    ASSERT_TRUE(m);
    // Videos are filed in the image folder too, so one directory serves all the paths below.
    const std::string dir = *DirectoryUtils::chatImageDirForChatter("bob");
    auto bodies = m->messageBodies();
    ASSERT_EQ(bodies.size(), 3u);

    auto image = std::dynamic_pointer_cast<KQImageMessageBody>(bodies[0]);
    EXPECT_EQ(image->localPath(), dir + "/img1");
    // Without a "thumb" key the thumbnail borrows the image's url, secret and identifier. Its file
    // then needs the "thumb_" prefix, or it would share the path of the full image.
    EXPECT_EQ(image->thumbnailRemotePath(), "https://f/c/img1");
    EXPECT_EQ(image->thumbnailLocalPath(), dir + "/thumb_img1");
    EXPECT_EQ(image->thumbnailDisplayName(), "p.jpg");
    EXPECT_EQ(image->size(), (CGSize{640, 480}));
    // The size is scaled by 0.1875, from 640 x 480 to 120 x 90, which keeps the 4:3 shape.
    EXPECT_EQ(image->thumbnailSize(), (CGSize{120, 90}));
    EXPECT_EQ(image->thumbnailSecretKey(), "s");
    EXPECT_EQ(image->thumbnailUuid(), "img1");
    EXPECT_EQ(image->thumbnailDownloadStatus(), KQAttachmentDownloadPending);

    auto video = std::dynamic_pointer_cast<KQVideoMessageBody>(bodies[1]);
    // The video takes its extension from "filename" and its stem from the url. The thumbnail uses
    // the bare stem, so the two paths stay apart.
    EXPECT_EQ(video->localPath(), dir + "/vid1.mp4");
    EXPECT_EQ(video->thumbnailLocalPath(), dir + "/vid1");
    EXPECT_EQ(video->thumbnailSecretKey(), "t");
    EXPECT_EQ(video->duration(), 5);

    auto second = std::dynamic_pointer_cast<KQImageMessageBody>(bodies[2]);
    // A thumbnail with a url of its own is named after that url's last segment and needs no
    // prefix.
    EXPECT_EQ(second->thumbnailLocalPath(), dir + "/thumb2");
    EXPECT_EQ(second->thumbnailUuid(), "thumb2");
}

// The chatter and the last url segment both become parts of a local path. When either is empty, a
// dot name or holds separators, as in these cases, the body is still made and keeps its remote
// path, but has no local path.
TEST_F(WireJSONTest, NamesFromPeersNeverLeaveTheChatFolder) {
    struct Case {
        const char* chatter;
        const char* url;
    } cases[] = {
        {"..", "https://f/c/a"}, {"bob/../../x", "https://f/c/a"}, {"bob", "https://f/c/.."},
        {"bob", "https://f/c/."}, {"", "https://f/c/a"},
    };
    for (const auto& c : cases) {
        Value env = {{"from", c.chatter}, {"to", "alice"}};
        Value body = {{"type", "file"}, {"url", c.url}, {"filename", "f"}};
        auto made = std::dynamic_pointer_cast<KQFileMessageBody>(KQMessage::createMessageBodyFromBodyDict(body, env, false));
        ASSERT_TRUE(made);
        EXPECT_FALSE(made->localPath()) << c.chatter << " " << c.url;
        EXPECT_EQ(made->remotePath(), c.url);
    }
    // The two refusals have different causes: the first is the name, the second the number passed
    // with a name that is otherwise accepted.
    EXPECT_FALSE(DirectoryUtils::chatDirForChatter("..", 2));
    EXPECT_FALSE(DirectoryUtils::chatDirForChatter("bob", 1));
}

TEST_F(WireJSONTest, BodiesFromServerDictionaries) {
    // Type may be missing; it must match when present; a url is required; the chatter too.
    Value voiceDict = {{"url", "https://f/c/v"}};
    EXPECT_TRUE(KQVoiceMessageBody::voiceMessageBodyFromBodyDict(voiceDict, "bob"));
    EXPECT_FALSE(KQImageMessageBody::imageMessageBodyFromBodyDict({{"type", "audio"}, {"url", "u"}}, "bob"));
    EXPECT_FALSE(KQImageMessageBody::imageMessageBodyFromBodyDict({{"type", "img"}, {"url", ""}}, "bob"));
    EXPECT_FALSE(KQImageMessageBody::imageMessageBodyFromBodyDict({{"type", "img"}, {"url", "u"}}, ""));
    EXPECT_TRUE(KQFileMessageBody::fileMessageBodyFromBodyDict({{"type", "file"}, {"url", "https://f/c/d"}}, "bob"));

    // Width and height beside the url serve as the size when there is no "size" object.
    auto sized = KQImageMessageBody::imageMessageBodyFromBodyDict(
        {{"url", "https://f/c/i"}, {"width", 300}, {"height", 200}}, "bob");
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->size(), (CGSize{300, 200}));
    EXPECT_EQ(sized->attachmentDownloadStatus(), KQAttachmentDownloadPending);
    EXPECT_EQ(sized->localPath(), *DirectoryUtils::chatImageDirForChatter("bob") + "/i");
    // When both forms are present the nested object wins, so the result is 30 x 20 and not 300 x
    // 200.
    auto sizeWins = KQVideoMessageBody::videoMessageBodyFromBodyDict(
        {{"url", "https://f/c/v"}, {"width", 300}, {"height", 200}, {"size", {{"width", 30}, {"height", 20}}}}, "bob");
    EXPECT_EQ(sizeWins->size(), (CGSize{30, 20}));
}

}  // namespace
