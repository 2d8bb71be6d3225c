// Content objects: text filtering, locations, commands, file adoption, re-rooted paths,
// bodies' facades and descriptions.
#include <gtest/gtest.h>

#include <filesystem>
#include <cctype>
#include <fstream>

#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "ChatService/KQChatManager/internal/KQChatFileInternal.h"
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

namespace fs = std::filesystem;
using platform::CGSize;

namespace {

class ContentObjectTest : public modeltest::ModelTest {};

// 32 hexadecimal digits, "_", 13 decimal digits.
bool isGeneratedName(const std::string& name) {
    // 32 + 1 + 13 = 46. The length is tested first, so the fixed index 32 and both loops stay
    // within the string.
    if (name.size() != 46 || name[32] != '_') return false;
    // The cast inside is needed because std::isxdigit and std::isdigit are undefined for negative
    // char values, which bytes above 0x7F can be.
    for (std::size_t i = 0; i < 32; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    for (std::size_t i = 33; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    // Either case of hexadecimal digit passes, since std::isxdigit accepts both.
    return true;
}

TEST_F(ContentObjectTest, TextDropsControlCharactersOnlyWhenMade) {
    // The text is joined from pieces because a NUL would end a plain literal early, and because
    // "\x07" directly followed by "c" would be read as one longer hexadecimal escape. Tab,
    // newline, carriage return and the multi-byte character must survive; 0x00, 0x07, 0x0b, 0x0c,
    // 0x1b and 0x1f must go.
    std::string raw = std::string("a") + '\0' + "b\x07" + "c\x1b" + "d\te\nf\rg\x0b\x0c\x1f 你";
    auto text = KQChatText::initWithText(raw);
    EXPECT_EQ(text->text(), "abcd\te\nf\rg 你");
    // The setter stores its argument as it is; the filter belongs to initWithText().
    text->setText(std::string("x\x07y"));
    EXPECT_EQ(text->text(), std::string("x\x07y"));
    EXPECT_FALSE(std::make_shared<KQChatText>()->text());
}

TEST_F(ContentObjectTest, LocationNumbersAndLocationObject) {
    auto loc = KQChatLocation::initWithLatitude(22.5, 114.0, "Pier");
    EXPECT_EQ(loc->latitude(), 22.5);
    EXPECT_EQ(loc->longitude(), 114.0);
    loc->setLatitude(1.0);
    EXPECT_EQ(loc->latitude(), 1.0);
    // Setting the latitude alone does not touch the location object, which still holds the 22.5 it
    // was made with. Setting the object, as below, does overwrite both numbers.
    EXPECT_EQ(loc->location()->coordinate().latitude, 22.5);
    loc->setLocation(platform::CLLocation(3.0, 4.0));
    EXPECT_EQ(loc->latitude(), 3.0);
    EXPECT_EQ(loc->longitude(), 4.0);
    auto empty = std::make_shared<KQChatLocation>();
    EXPECT_EQ(empty->latitude(), 0);
    EXPECT_FALSE(empty->address());
    // Unset numbers are printed as 0, while the unset address is left out altogether.
    EXPECT_EQ(empty->description(), R"({"type":"KQChatLocationInternal","longitude":0,"latitude":0})");
}

TEST_F(ContentObjectTest, CommandDefaultsAndDescriptionsHideParameters) {
    auto command = std::make_shared<KQChatCommand>();
    // The order counts here: the description is taken before cmd() is first called and shows no
    // command. The later one, taken after cmd() and setParams(), shows the default command.
    EXPECT_EQ(command->description(), R"({"type":"KQChatCommandInternal"})");
    EXPECT_EQ(command->cmd(), "tessavo cmd chat");
    command->setParams(platform::Value::array({"secret"}));
    // The parameters are set by now, yet neither their key nor "secret" may appear in the
    // description.
    EXPECT_EQ(command->description(), R"({"type":"KQChatCommandInternal","command":"tessavo cmd chat"})");
    auto body = KQCommandMessageBody::init();
    EXPECT_EQ(body->description(), R"({"type":"cmd"})");
    EXPECT_FALSE(body->action());
}

TEST_F(ContentObjectTest, AdoptingFilesCopiesOrMovesIntoTheChatBuffer) {
    const std::string buffer = DirectoryUtils::chatBufferDir();

    const std::string outside = scratch() + "/clip.mp4";
    { std::ofstream(outside) << "0123456789"; }
    // The stream above is closed at the end of its block, so all ten bytes are on disk before the
    // file is adopted.
    auto copied = KQChatFile::initWithFile(outside, "clip.mp4");
    ASSERT_TRUE(copied->localPath());
    const fs::path copy(*copied->localPath());
    EXPECT_EQ(copy.parent_path().string(), buffer);
    EXPECT_EQ(copy.extension(), ".mp4");
    EXPECT_TRUE(isGeneratedName(copy.stem().string())) << copy;
    // A source outside the chat buffer is copied, so the original must remain.
    EXPECT_TRUE(modeltest::fileExists(outside));
    EXPECT_EQ(copied->fileLength(), 10);

    // This source already lies in the chat buffer, so it is moved to a new name and the old path
    // disappears.
    auto moved = KQChatFile::initWithFile(*copied->localPath(), "again");
    EXPECT_FALSE(modeltest::fileExists(copy.string()));
    EXPECT_TRUE(modeltest::fileExists(*moved->localPath()));

    // A missing source still gives an object with its display name, but with no local path and a
    // length of 0.
    auto missing = KQChatFile::initWithFile(scratch() + "/nope", "n");
    EXPECT_FALSE(missing->localPath());
    EXPECT_EQ(missing->displayName(), "n");
    EXPECT_EQ(missing->fileLength(), 0);

    // With raw data there is no source path to take an extension from: voice gets ".amr", while
    // plain files and videos get none.
    struct Case {
        std::shared_ptr<IKQChatFile> object;
        std::string extension;
    } cases[] = {
        {KQChatFile::initWithData(platform::dataFromString("abc"), "f"), ""},
        {KQChatVoice::initWithData(platform::dataFromString("abc"), "v"), ".amr"},
        {KQChatVideo::initWithData(platform::dataFromString("abc"), "m"), ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.object->localPath());
        const fs::path p(*c.object->localPath());
        EXPECT_EQ(p.extension(), c.extension);
        EXPECT_TRUE(isGeneratedName(p.stem().string())) << p;
        EXPECT_EQ(c.object->fileLength(), 3);
    }
    // The table holds the common interface, so the video must be cast back before its own flag can
    // be read. A video made from data does not ask for a thumbnail.
    EXPECT_FALSE(std::dynamic_pointer_cast<KQChatVideo>(cases[2].object)->shouldGenerateThumbnail());
}

TEST_F(ContentObjectTest, LocalPathsAreReRootedAtTheCurrentLibrary) {
    struct Case {
        std::string stored, rest;
    } cases[] = {
        {"/var/mobile/Containers/OLD-HOME/Library/appdata/chatbuffer/x", "appdata/chatbuffer/x"},
        {"/old/home/library/appdata/y", "appdata/y"},
        {"/a/Library/b/Library/c", "c"},
        {"relative/file", "relative/file"},
    };
    // Whatever follows the last "/Library/", in either letter case, is put under the current
    // library: "/a/Library/b/Library/c" keeps just "c". A path without such a folder is appended
    // whole, as with "relative/file".
    for (const auto& c : cases) {
        auto file = std::make_shared<KQChatFile>();
        file->setLocalPath(c.stored);
        EXPECT_EQ(file->localPath(), library() + "/" + c.rest) << c.stored;
        // Nothing exists at the re-rooted paths, and that reads as length 0, not as an error.
        EXPECT_EQ(file->fileLength(), 0);
    }
    // No path stays no path and does not turn into the library folder itself.
    EXPECT_FALSE(KQChatFileInternal::adjustLocalPath(std::nullopt));
}

TEST_F(ContentObjectTest, SettingAMissingPathClearsLengthAndKeepsImageSize) {
    const std::string src = scratch() + "/p.jpg";
    modeltest::writeJPEG(src, 64, 48);
    auto image = KQChatImage::initWithFile(src, "p");
    EXPECT_EQ(image->size(), (CGSize{64, 48}));
    // The exact byte count depends on the JPEG encoder, so the test asks for no more than a
    // non-empty file.
    EXPECT_GT(image->fileLength(), 0);
    // The length follows the file at the new path, whereas the pixel size was taken when the image
    // was made and outlives the loss of the file.
    image->setLocalPath(library() + "/nothing-here");
    EXPECT_EQ(image->fileLength(), 0);
    EXPECT_EQ(image->size(), (CGSize{64, 48}));
}

TEST_F(ContentObjectTest, BodiesForwardToTheirContentObjects) {
    auto file = KQChatFile::initWithData(platform::dataFromString("12345"), "a.txt");
    auto body = KQFileMessageBody::initWithChatObject(file);
    EXPECT_EQ(body->attachmentDownloadStatus(), KQAttachmentDownloading);
    // The name is changed after the body was made, so the new value shows that the body reads
    // through to the file object and keeps no copy.
    file->setDisplayName("b.txt");
    EXPECT_EQ(body->displayName(), "b.txt");
    EXPECT_EQ(body->fileLength(), 5);
    // Wrapping the file in a body does not set a link back from the file to that body.
    EXPECT_EQ(file->messageBody(), nullptr);

    body->setRemotePath("https://f/c/id-1");
    // The uuid is the last segment of the remote path. It is taken while none is set, so a second
    // path leaves "id-1" in place.
    EXPECT_EQ(body->uuid(), "id-1");
    body->setRemotePath("https://f/c/id-2");
    EXPECT_EQ(body->uuid(), "id-1");  // kept once taken

    auto image = KQImageMessageBody::initWithImage(std::make_shared<KQChatImage>(), std::make_shared<KQChatImage>());
    image->setThumbnailRemotePath("https://f/c/thumb-9");
    EXPECT_EQ(image->thumbnailUuid(), "thumb-9");
    // An explicit set does replace a uuid that was taken from a path.
    image->setThumbnailUuid("other");
    EXPECT_EQ(image->thumbnailUuid(), "other");

    // These bodies are built without a content object, so type and description must work with
    // chatObject() null: numbers and sizes print as 0, and unset texts have no key.
    struct Case {
        std::shared_ptr<IKQMessageBody> body;
        KQMessageBodyType type;
        std::string description;
    } cases[] = {
        {std::make_shared<KQTextMessageBody>(), KQMessageBodyTypeText, R"({"type":"txt"})"},
        {std::make_shared<KQImageMessageBody>(), KQMessageBodyTypeImage,
         R"({"type":"img","file_length":0,"thumbnail_size":{"thumbnail_size_width":0,"thumbnail_size_height":0},)"
         R"("thumbnail_file_length":0,"size":{"width":0,"height":0}})"},
        {std::make_shared<KQVideoMessageBody>(), KQMessageBodyTypeVideo,
         R"({"type":"video","file_length":0,"length":0,"size":{"width":0,"height":0}})"},
        {std::make_shared<KQLocationMessageBody>(), KQMessageBodyTypeLocation, R"({"type":"loc","lat":0,"lng":0})"},
        {std::make_shared<KQVoiceMessageBody>(), KQMessageBodyTypeVoice, R"({"type":"audio","file_length":0,"length":0})"},
        {std::make_shared<KQFileMessageBody>(), KQMessageBodyTypeFile, R"({"type":"file","file_length":0})"},
        {std::make_shared<KQCommandMessageBody>(), KQMessageBodyTypeCommand, R"({"type":"cmd"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.body->messageBodyType(), c.type);
        EXPECT_EQ(c.body->chatObject(), nullptr);
        EXPECT_EQ(c.body->description(), c.description);
    }
    // With a content object the same keys carry its values, and "addr" appears because the address
    // is set. Both coordinates are exact in binary, so they print without rounding noise.
    auto location = KQLocationMessageBody::initWithChatObject(KQChatLocation::initWithLatitude(1.5, 2.25, "Here"));
    EXPECT_EQ(location->description(), R"({"type":"loc","lat":1.5,"lng":2.25,"addr":"Here"})");
}

}  // namespace
