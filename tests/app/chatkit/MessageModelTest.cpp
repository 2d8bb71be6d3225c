// The message view model: sender and name, per-kind fields, file size texts and live fields.
#include <gtest/gtest.h>

#include "KitFixtures.h"
#include "chatkit/input/VelkEmoji.h"
#include "chatkit/messages/VelkMessageModel.h"
#include "platform/foundation/Home.h"

using kit::message;

// The sender is found by message type. In the one-to-one message `from` is the person, so "alice"
// is compared with the signed-in name. In the group and chat room messages `from` is the room's
// id, and the group sender name is used for both the sender check and the nickname.
TEST(MessageModel, NameAndSenderByMessageType) {
    kit::KitApp app;
    auto oneToOne = message(kit::textBody("hi"), "alice");
    auto group = message(kit::textBody("hi"), "room1");
    group->setMessageType(KQMessageTypeGroupChat);
    group->setGroupSenderName("alice");
    auto room = message(kit::textBody("hi"), "room2");
    room->setMessageType(KQMessageTypeChatRoom);
    room->setGroupSenderName("Alice");

    // Nobody signed in: nobody's message is the user's.
    for (const auto& m : {oneToOne, group, room}) EXPECT_FALSE(VelkMessageModel::initWithMessage(kit::chatManager(), m)->isSender());
    // The sign-in is lower case on purpose: the group's sender "alice" matches it, while the chat
    // room's "Alice" differs only in its first letter and must not.
    kit::KitApp::signIn("alice");
    EXPECT_TRUE(VelkMessageModel::initWithMessage(kit::chatManager(), oneToOne)->isSender());
    EXPECT_TRUE(VelkMessageModel::initWithMessage(kit::chatManager(), group)->isSender());
    EXPECT_EQ(VelkMessageModel::initWithMessage(kit::chatManager(), group)->nickname(), "alice");
    EXPECT_FALSE(VelkMessageModel::initWithMessage(kit::chatManager(), room)->isSender());  // case counts
    EXPECT_EQ(VelkMessageModel::initWithMessage(kit::chatManager(), room)->nickname(), "Alice");
    EXPECT_EQ(VelkMessageModel::initWithMessage(kit::chatManager(), nullptr), nullptr);
}

TEST(MessageModel, FieldsOfEachKind) {
    kit::KitApp app;
    kit::KitApp::signIn("alice");
    // The double backslash is C++ escaping, so the message holds a single backslash before
    // "::a12]".
    auto text = VelkMessageModel::initWithMessage(kit::chatManager(), message(kit::textBody("ok [:D] \\::a12]")));
    EXPECT_EQ(text->bodyType(), 1);
    // text() turns "[:D]" into its emoji character but leaves the picture face as escape text.
    // Only attrBody() carries that face as an attachment.
    EXPECT_EQ(text->text(), "ok " + VelkEmoji::emojiWithCode(0x1F603) + " \\::a12]");
    ASSERT_TRUE(text->attrBody());
    EXPECT_TRUE(text->attrBody()->attributesAtIndex(6).attachment);  // after "ok ", the emoji and a blank
    EXPECT_EQ(text->cellHeight(), -1);

    // Attachment paths are kept under Library.
    const std::string thumb = platform::Home::libraryPath() + "/thumb.png";
    // The picture has to be on disk for the model to show an image. The 40 by 30 size is the one
    // expected from image()->size() below.
    kit::writeFile(thumb, kit::pngData(40, 30));
    // Direction decides which fields are filled. The user's own picture gets an image from the
    // thumbnail file and an empty URL; the same body from "bob" gets no image but has the URL.
    auto sentImage = VelkMessageModel::initWithMessage(kit::chatManager(), message(kit::imageBody(40, 30, thumb), "alice"));
    EXPECT_TRUE(sentImage->isSender());
    ASSERT_TRUE(sentImage->image());
    EXPECT_EQ(sentImage->image()->size(), (ui::CGSize{40, 30}));
    EXPECT_TRUE(sentImage->thumbnailImage());
    EXPECT_EQ(sentImage->fileURLPath(), "");
    EXPECT_EQ(sentImage->thumbnailImageSize(), (ui::CGSize{40, 30}));
    EXPECT_EQ(sentImage->imageSize(), (ui::CGSize{160, 120}));
    EXPECT_TRUE(sentImage->fileLocalPath().ends_with("/local/full.jpg"));
    auto receivedImage = VelkMessageModel::initWithMessage(kit::chatManager(), message(kit::imageBody(40, 30, thumb), "bob"));
    EXPECT_FALSE(receivedImage->image());
    EXPECT_EQ(receivedImage->fileURLPath(), "http://127.0.0.1:1/full.jpg");
    // Sent by the user, yet without an image, because the thumbnail path cannot be read. The model
    // is still made.
    auto missingThumb = VelkMessageModel::initWithMessage(kit::chatManager(), message(kit::imageBody(40, 30, "/no/such.png"), "alice"));
    EXPECT_FALSE(missingThumb->image());

    auto video = VelkMessageModel::initWithMessage(kit::chatManager(), message(kit::videoBody(320, 240), "bob"));
    EXPECT_EQ(video->thumbnailImageSize(), (ui::CGSize{320, 240}));
    EXPECT_EQ(video->fileURLPath(), "http://127.0.0.1:1/v.mp4");

    auto location = VelkMessageModel::initWithMessage(kit::chatManager(), message(kit::locationBody("外滩")));
    EXPECT_EQ(location->address(), "外滩");
    EXPECT_DOUBLE_EQ(location->latitude(), 31.2);
    EXPECT_DOUBLE_EQ(location->longitude(), 121.5);

    auto command = VelkMessageModel::initWithMessage(kit::chatManager(), message(kit::commandBody()));
    EXPECT_EQ(command->bodyType(), 7);
    // A message without any body still gives a model: type 0, empty text and a null first body, so
    // callers must check firstMessageBody() before using it.
    auto empty = VelkMessageModel::initWithMessage(kit::chatManager(), message(nullptr));
    EXPECT_EQ(empty->bodyType(), 0);
    EXPECT_EQ(empty->text(), "");
    EXPECT_FALSE(empty->firstMessageBody());
}

TEST(MessageModel, VoicePlayedFlagFromTheExtension) {
    kit::KitApp app;
    struct Case {
        std::optional<platform::Value> ext;
        bool played;
    };
    // The flag is converted, not just tested for presence: 1 and "YES" count as played, "NO" does
    // not although it is a non-empty string. No extension and an empty one both mean not played.
    const std::vector<Case> cases{
        {std::nullopt, false},
        {platform::Value::object(), false},
        {platform::Value{{"isPlayed", true}}, true},
        {platform::Value{{"isPlayed", false}}, false},
        {platform::Value{{"isPlayed", 1}}, true},
        {platform::Value{{"isPlayed", "YES"}}, true},
        {platform::Value{{"isPlayed", "NO"}}, false},
    };
    for (const auto& c : cases) {
        auto m = message(kit::voiceBody(12));
        m->setExt(c.ext);
        auto model = VelkMessageModel::initWithMessage(kit::chatManager(), m);
        EXPECT_EQ(model->isMediaPlayed(), c.played) << (c.ext ? c.ext->dump() : "none");
        EXPECT_DOUBLE_EQ(model->mediaDuration(), 12);
        EXPECT_FALSE(model->isMediaPlaying());
    }
}

TEST(MessageModel, FileSizeTexts) {
    kit::KitApp app;
    // The unit changes at exactly 1024 and 1048576 bytes. Rounding to two decimals can show a full
    // unit just below a limit: 1048575 / 1024 is 1023.999, shown as "1024.00kB". From 2014 *
    // 1048576 = 2111832064 bytes on the text is empty. The last size does not fit in 32 bits,
    // hence the 64-bit type.
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {0, "0.000000B"},          {512, "512.000000B"},      {1023, "1023.000000B"},
        {1024, "1.00kB"},          {1536, "1.50kB"},          {1048575, "1024.00kB"},
        {1048576, "1.00MB"},       {2111832063, "2014.00MB"}, {2111832064, ""},
        {5000000000, ""},
    };
    for (const auto& [bytes, text] : cases) {
        auto model = VelkMessageModel::initWithMessage(kit::chatManager(), message(kit::fileBody("a.pdf", bytes)));
        EXPECT_EQ(model->fileSizeDes(), text) << bytes;
        EXPECT_EQ(model->fileName(), "a.pdf");
        EXPECT_EQ(model->fileIconName(), "chat_item_file");
    }
}

TEST(MessageModel, StatusReadFlagAndIdFollowTheMessageWhileNamesDoNot) {
    kit::KitApp app;
    auto m = message(kit::fileBody("a.pdf", 10));
    auto model = VelkMessageModel::initWithMessage(kit::chatManager(), m);
    EXPECT_EQ(model->messageStatus(), KQMessageDeliveryStatePending);
    // All changes come after the model was built, so the expectations tell values read from the
    // message on each call from values copied at the start.
    m->setDeliveryState(KQMessageDeliveryStateDelivered);
    m->setIsReadAcked(true);
    m->setMessageId("server-1");
    m->setFrom("carol");
    EXPECT_EQ(model->messageStatus(), KQMessageDeliveryStateDelivered);
    EXPECT_TRUE(model->isMessageRead());
    EXPECT_EQ(model->messageId(), "server-1");
    // The nickname was taken when the model was made, so the new sender "carol" does not reach it.
    EXPECT_EQ(model->nickname(), "alice");
    // The model holds the same message object, not a copy, which is why the later changes show
    // through.
    EXPECT_EQ(model->message(), m);
}
