// The stored body list: golden texts of every body kind, round trips with local paths and
// download states, and what the reader skips.
#include <gtest/gtest.h>

#include "ChatService/KQChatManager/types/KQChatCommand.h"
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

// The base fixture matters here for its temporary library folder, from which the stored local
// paths are built.
class StoredJSONTest : public modeltest::ModelTest {};

// Goes through the list writer even for one body, so the expected texts always carry the outer
// brackets.
std::string stored(const std::shared_ptr<IKQMessageBody>& body) { return KQMessage::storedBodiesString({body}); }

// A text that can't be parsed gives an empty list, just like a valid text without usable bodies; a
// caller can't tell the two apart.
KQMessage::BodyList readBack(const std::string& text) {
    auto parsed = platform::parseJSON(text);
    return parsed ? KQMessage::createMessageBodysFromDicts(*parsed) : KQMessage::BodyList{};
}

// These texts are compared character by character, so a change in key order, spacing or number
// format fails here even if the result is still equal JSON.
TEST_F(StoredJSONTest, GoldenTextsOfSimpleKinds) {
    auto text = KQTextMessageBody::initWithChatObject(KQChatText::initWithText("hi \"you\""));
    EXPECT_EQ(stored(text), R"([{"messageBodyType":1,"text":"hi \"you\""}])");
    // A text that was never set leaves its key out and is not written as an empty string.
    EXPECT_EQ(stored(KQTextMessageBody::initWithChatObject(std::make_shared<KQChatText>())),
              R"([{"messageBodyType":1}])");
    // Whole numbers lose their fraction: 114.0 is written as 114, while 22.5 stays as it is.
    auto location = KQLocationMessageBody::initWithChatObject(KQChatLocation::initWithLatitude(22.5, 114.0, "Pier"));
    EXPECT_EQ(stored(location), R"([{"messageBodyType":4,"address":"Pier","latitude":22.5,"longitude":114}])");
    auto command = std::make_shared<KQChatCommand>();
    command->setCmd("sync");
    // The parameters are set only to show that the stored form drops them; the action alone is
    // written.
    command->setParams(Value::array({1, 2}));
    EXPECT_EQ(stored(KQCommandMessageBody::initWithChatObject(command)), R"([{"messageBodyType":7,"action":"sync"}])");
    // An empty list gives an empty text, not "[]".
    EXPECT_EQ(KQMessage::storedBodiesString({}), "");
    // A null entry is skipped, and a body without a chat object still writes its kind.
    EXPECT_EQ(KQMessage::storedBodiesString({std::make_shared<KQTextMessageBody>(), nullptr}),
              R"([{"messageBodyType":1}])");
}

// Each part builds a body, compares its exact text and, except for the voice body, reads it back.
// Image and video carry two sets of paths and states, where a swap between picture and thumbnail
// would be easy to miss, so the two sets get different values.
TEST_F(StoredJSONTest, FileKindsRoundTripWithPathsAndStates) {
    // The test makes no files under this folder; the paths are only compared as text.
    const std::string dir = library() + "/appdata/alice/chat/bob/messages";

    // The first argument is a placeholder path that setLocalPath replaces below, and the second
    // becomes the stored filename.
    auto image = KQChatImage::initWithFile("dummy", "p.jpg");
    image->setLocalPath(dir + "/img1");
    image->setSize({640, 480});
    image->setFileLength(2048);
    auto thumb = KQChatImage::initWithFile("dummy", "thumb.jpg");
    thumb->setLocalPath(dir + "/thumb_img1");
    thumb->setSize({120, 90});
    thumb->setFileLength(300);
    auto imageBody = KQImageMessageBody::initWithImage(image, thumb);
    imageBody->setRemotePath("https://f/c/img1");
    imageBody->setSecretKey("s1");
    imageBody->setThumbnailRemotePath("https://f/c/t1");
    imageBody->setThumbnailSecretKey("s2");
    imageBody->setAttachmentDownloadStatus(KQAttachmentDownloadSucceeded);
    imageBody->setThumbnailDownloadStatus(KQAttachmentDownloadFailed);

    const std::string imageText = stored(imageBody);
    // The states are written as numbers: here 1 for the succeeded picture and 2 for the failed
    // thumbnail. The thumbnail's size uses its own inner keys, thumbWidth and thumbHeight.
    EXPECT_EQ(imageText, "[{\"messageBodyType\":2,\"url\":\"https://f/c/img1\",\"filename\":\"p.jpg\",\"localPath\":\"" +
                             dir + "/img1\",\"secret\":\"s1\",\"size\":{\"width\":640,\"height\":480},\"length\":2048,"
                             "\"thumbUrl\":\"https://f/c/t1\",\"thumbFilename\":\"thumb.jpg\",\"thumbLocalPath\":\"" +
                             dir + "/thumb_img1\",\"thumbSecret\":\"s2\",\"thumbnailDownloadStatus\":2,"
                             "\"attachmentDownloadStatus\":1,\"thumbSize\":{\"thumbWidth\":120,\"thumbHeight\":90},"
                             "\"thumbFileLength\":300}]");
    auto back = readBack(imageText);
    ASSERT_EQ(back.size(), 1u);
    auto img = std::dynamic_pointer_cast<KQImageMessageBody>(back[0]);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->localPath(), dir + "/img1");
    EXPECT_EQ(img->thumbnailLocalPath(), dir + "/thumb_img1");
    EXPECT_EQ(img->thumbnailDisplayName(), "thumb.jpg");
    EXPECT_EQ(img->size(), (CGSize{640, 480}));
    EXPECT_EQ(img->thumbnailSize(), (CGSize{120, 90}));
    EXPECT_EQ(img->fileLength(), 2048);
    EXPECT_EQ(img->thumbnailFileLength(), 300);
    EXPECT_EQ(img->secretKey(), "s1");
    EXPECT_EQ(img->thumbnailSecretKey(), "s2");
    EXPECT_EQ(img->uuid(), "img1");
    EXPECT_EQ(img->thumbnailUuid(), "t1");
    EXPECT_EQ(img->attachmentDownloadStatus(), KQAttachmentDownloadSucceeded);
    EXPECT_EQ(img->thumbnailDownloadStatus(), KQAttachmentDownloadFailed);
    // Reading must also link both picture objects to the new body, which the stored text can't
    // show.
    EXPECT_EQ(img->image()->messageBody(), img);
    EXPECT_EQ(img->thumbnailImage()->messageBody(), img);
    // Writing the body that was read gives the same text again, so repeated loading and saving
    // doesn't alter a record.
    EXPECT_EQ(stored(img), imageText);

    auto video = KQChatVideo::initWithFile("dummy", "v.mp4");
    auto videoBody = KQVideoMessageBody::initWithChatObject(video);
    videoBody->setLocalPath(dir + "/vid1.mp4");
    videoBody->setRemotePath("https://f/c/vid1");
    videoBody->setDuration(7);
    videoBody->setFileLength(999);
    // A fractional width must survive, so sizes can't be cut to whole numbers on the way.
    videoBody->setSize({67.5, 90});
    videoBody->setThumbnailRemotePath("https://f/c/vt");
    videoBody->setThumbnailLocalPath(dir + "/vid1");
    videoBody->setAttachmentDownloadStatus(KQAttachmentDownloadPending);
    const std::string videoText = stored(videoBody);
    // No secret was set, so neither secret key is written. The thumbnail state was not set either,
    // yet it appears as 0.
    EXPECT_EQ(videoText, "[{\"messageBodyType\":3,\"url\":\"https://f/c/vid1\",\"filename\":\"v.mp4\",\"duration\":7,"
                         "\"localPath\":\"" + dir + "/vid1.mp4\",\"thumbUrl\":\"https://f/c/vt\",\"thumbLocalPath\":\"" +
                         dir + "/vid1\",\"thumbnailDownloadStatus\":0,\"attachmentDownloadStatus\":3,"
                         "\"size\":{\"width\":67.5,\"height\":90},\"length\":999}]");
    auto vid = std::dynamic_pointer_cast<KQVideoMessageBody>(readBack(videoText).at(0));
    EXPECT_EQ(vid->size(), (CGSize{67.5, 90}));
    EXPECT_EQ(vid->duration(), 7);
    // The two missing secrets read back differently: the attachment's as an empty string, the
    // thumbnail's as no value at all.
    EXPECT_EQ(vid->secretKey(), "");
    EXPECT_FALSE(vid->thumbnailSecretKey());
    EXPECT_EQ(vid->thumbnailUuid(), "vt");
    EXPECT_EQ(vid->thumbnailLocalPath(), dir + "/vid1");

    auto voiceObject = KQChatVoice::initWithFile("dummy", "a.amr");
    auto voice = KQVoiceMessageBody::initWithChatObject(voiceObject);
    voice->setRemotePath("https://f/c/a1");
    voice->setDuration(4);
    voice->setFileLength(77);
    // A secret set to an empty string is written as one, unlike the video's unset secret above,
    // which leaves the key out.
    voice->setSecretKey("");
    EXPECT_EQ(stored(voice), R"([{"messageBodyType":5,"url":"https://f/c/a1","filename":"a.amr","duration":4,)"
                             R"("secret":"","attachmentDownloadStatus":0,"length":77}])");

    // A length that was never set is still written, as 0, and here it stands before the download
    // state, whereas the voice text has it after.
    auto file = KQFileMessageBody::initWithChatObject(KQChatFile::initWithFile("dummy", "r.pdf"));
    file->setAttachmentDownloadStatus(KQAttachmentDownloadFailed);
    const std::string fileText = stored(file);
    EXPECT_EQ(fileText, R"([{"messageBodyType":6,"filename":"r.pdf","length":0,"attachmentDownloadStatus":2}])");
    auto f = std::dynamic_pointer_cast<KQFileMessageBody>(readBack(fileText).at(0));
    EXPECT_EQ(f->attachmentDownloadStatus(), KQAttachmentDownloadFailed);
    EXPECT_EQ(f->secretKey(), "");
    EXPECT_EQ(f->chatObject()->messageBody(), f);
}

TEST_F(StoredJSONTest, ReaderSkipsUnknownKindsAndKeepsOrder) {
    // Three of the six entries survive: the unknown kind 9, the bare number 7 and the object
    // without a kind are dropped, and the rest keep their order. Numbers given as strings are
    // accepted, so kind "7" is a command and duration "12" reads as 12.
    auto bodies = readBack(R"([{"messageBodyType":1,"text":"a"},{"messageBodyType":9},7,)"
                           R"({"text":"no kind"},{"messageBodyType":"7","action":"go"},)"
                           R"({"messageBodyType":5,"duration":"12"}])");
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(std::dynamic_pointer_cast<KQTextMessageBody>(bodies[0])->text(), "a");
    auto command = std::dynamic_pointer_cast<KQCommandMessageBody>(bodies[1]);
    EXPECT_EQ(command->action(), "go");
    // An entry that has no parameters reads back with a null value, not with an empty array.
    EXPECT_TRUE(command->params().is_null());
    auto voice = std::dynamic_pointer_cast<KQVoiceMessageBody>(bodies[2]);
    EXPECT_EQ(voice->duration(), 12);
    EXPECT_EQ(voice->attachmentDownloadStatus(), KQAttachmentDownloading);  // missing reads 0
    // A value that is not an array at all gives an empty list.
    EXPECT_TRUE(KQMessage::createMessageBodysFromDicts(Value()).empty());
}

// The stored form keeps an empty action (a missing one reads back as the default action), where
// the documented form leaves an empty action out.
TEST_F(StoredJSONTest, EmptyCommandActionStaysEmpty_Departure) {
    auto command = std::make_shared<KQChatCommand>();
    // Setting an empty action is not the same as leaving it unset: the first is written, the
    // second would leave the key out.
    command->setCmd("");
    const std::string text = stored(KQCommandMessageBody::initWithChatObject(command));
    EXPECT_EQ(text, R"([{"messageBodyType":7,"action":""}])");
    auto bodies = readBack(text);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<KQCommandMessageBody>(bodies[0])->action(), "");
    auto unset = std::dynamic_pointer_cast<KQCommandMessageBody>(readBack(R"([{"messageBodyType":7}])").at(0));
    EXPECT_EQ(unset->action(), "tessavo cmd chat");
}

// The reader of stored texts gives what the JSON tree gives, on the plain text body form it
// reads itself and on every near miss it must leave to the parser.
TEST_F(StoredJSONTest, StoredTextReaderMatchesTheJSONTree) {
    // The samples are pasted between these two pieces without escaping, so a backslash in a sample
    // is a JSON escape and a quote really ends the text.
    const std::string head = R"([{"messageBodyType":1,"text":")", tail = R"("}])";
    // The sample with a zero byte needs its explicit length, or it would end after the "a". The
    // control-character sample is split into two literals because "\x01b" would be read as one
    // longer hex escape. The sample that closes its object early yields two bodies, "a" and "b",
    // and the last one adds a second key to the same object.
    const std::vector<std::string> texts = {
        "", "hello", "你好 \xF0\x9F\x98\x80", R"(a\"b\\c\/d\b\f\n\r\t)", "\x7F", "runs of ascii 你好 between\x7F",
        "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
        // left to the parser: \u escapes (a lone surrogate is refused), bad escapes, raw
        // control characters, ill-formed UTF-8, a quote that ends the text early
        R"(caf\u00e9)", R"(\ud83d\ude00)", R"(\ud83d)", R"(\x)", "a\\", "a\x01" "b", "a\tb", std::string("a\0b", 3),
        "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80", "\x80", "\xE4\xBD", "\xE4\xBDx", "ascii run\xC0\x80", R"(a"},{"messageBodyType":1,"text":"b)",
        R"(a","url":"x)"};
    // This local list hides the helper function of the same name, so the test calls
    // KQMessage::storedBodiesString directly.
    std::vector<std::string> stored;
    for (const auto& t : texts) stored.push_back(head + t + tail);
    // These are whole texts, not samples for the middle: an added space, swapped keys, a missing
    // or doubled bracket, and a string whose only closing quote is escaped.
    for (const char* other : {R"([{"messageBodyType":1, "text":"a"}])", R"([{"text":"a","messageBodyType":1}])",
                              R"([{"messageBodyType":1,"text":"a"}] )", R"({"messageBodyType":1,"text":"a"})",
                              R"([{"messageBodyType":1,"text":"a"}]])", R"([{"messageBodyType":1,"text":""}])", "", "[]",
                              "garbage", R"([{"messageBodyType":1,"text":"\"}])"})
        stored.emplace_back(other);
    for (const auto& text : stored) {
        // Names the text in the message of any failure, since all samples share the same checks.
        SCOPED_TRACE(text);
        const auto fast = KQMessage::storedBodies(text);
        // The general JSON path is the reference: whatever it accepts or refuses, the direct
        // reader must do the same.
        const auto tree = readBack(text);
        ASSERT_EQ(fast.size(), tree.size());
        // The two lists hold separate objects, so they are compared by the text they write.
        EXPECT_EQ(KQMessage::storedBodiesString(fast), KQMessage::storedBodiesString(tree));
        // The link from the chat object to its body is not part of that text, so it is checked
        // separately for the direct reader.
        for (const auto& body : fast)
            if (auto t = std::dynamic_pointer_cast<KQTextMessageBody>(body))
                EXPECT_EQ(t->chatObject()->messageBody(), body);
    }
    // Index 3 is the sample with all the short escapes; a new sample put before it would make this
    // check look at another text.
    ASSERT_EQ(KQMessage::storedBodies(stored[3]).size(), 1u);  // the text drops \b and \f
    EXPECT_EQ(std::dynamic_pointer_cast<KQTextMessageBody>(KQMessage::storedBodies(stored[3])[0])->text(),
              "a\"b\\c/d\n\r\t");
}

TEST_F(StoredJSONTest, TextOfAnImageMessageMatchesTheTypePattern) {
    auto image = KQImageMessageBody::initWithImage(std::make_shared<KQChatImage>(), std::make_shared<KQChatImage>());
    // The search finds its pattern only while the writer puts no space after the colon and writes
    // the kind as a number without quotes.
    EXPECT_NE(stored(image).find("\"messageBodyType\":2"), std::string::npos);
}

}  // namespace
