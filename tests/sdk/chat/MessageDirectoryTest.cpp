// The move of a sent message's attachment files into its receiver's messages folder, on real
// files in a fresh home.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "ChatFixture.h"
#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQChatManager/types/KQChatFile.h"
#include "ChatService/KQChatManager/types/KQChatImage.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQChatVideo.h"
#include "ChatService/KQChatManager/types/KQChatVoice.h"
#include "ChatService/KQChatManager/types/KQFileMessageBody.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"
#include "ChatService/KQChatManager/types/KQVoiceMessageBody.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class MessageDirectoryTest : public chattest::ChatTest {
protected:
    void SetUp() override {
        chattest::ChatTest::SetUp();
        KQModelSetSignedInAccountSource([] { return std::string("alice"); });
    }
    void TearDown() override { KQModelSetSignedInAccountSource(nullptr); }

    // A file of the given name and text in the chat buffer.
    std::string bufferFile(const std::string& name, const std::string& text) {
        const std::string path = DirectoryUtils::chatBufferDir() + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    template <class Content>
    std::shared_ptr<Content> content(const std::optional<std::string>& path) {
        auto object = std::make_shared<Content>();
        object->setLocalPath(path);
        return object;
    }
    std::shared_ptr<KQFileMessageBody> fileBody(const std::string& path) {
        return KQFileMessageBody::initWithChatObject(content<KQChatFile>(path));
    }
    std::shared_ptr<KQMessage> messageTo(const std::string& to, const KQMessage::BodyList& bodies) {
        return KQMessage::initWithReceiver(to, "alice", bodies);
    }
    std::string bobFolder() { return *DirectoryUtils::chatFileDirForChatter("bob"); }
};

TEST_F(MessageDirectoryTest, EveryAttachmentFileMovesIntoTheReceiversFolder) {
    auto image = KQImageMessageBody::initWithImage(content<KQChatImage>(bufferFile("p.jpg", "picture")),
                                                   content<KQChatImage>(bufferFile("thumb_p.jpg", "small")));
    auto video = KQVideoMessageBody::initWithChatObject(content<KQChatVideo>(bufferFile("v.mp4", "film")));
    auto voice = KQVoiceMessageBody::initWithChatObject(content<KQChatVoice>(bufferFile("a.amr", "voice")));
    auto file = fileBody(bufferFile("d.pdf", "document"));
    auto text = KQTextMessageBody::initWithChatObject(KQChatText::initWithText("hello"));
    auto message = messageTo("bob", {text, image, video, voice, file});

    EXPECT_EQ(chat->_adjustMessageDirectoryForSendMessage(message), message);

    const std::string folder = bobFolder();
    struct Expect {
        std::optional<std::string> path;
        const char* name;
        const char* text;
    } moved[] = {{image->localPath(), "p.jpg", "picture"},   {image->thumbnailLocalPath(), "thumb_p.jpg", "small"},
                 {video->localPath(), "v.mp4", "film"},      {voice->localPath(), "a.amr", "voice"},
                 {file->localPath(), "d.pdf", "document"}};
    for (const auto& e : moved) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.path, folder + "/" + e.name);
        EXPECT_EQ(readFile(folder + "/" + e.name), e.text);
        EXPECT_FALSE(fs::exists(DirectoryUtils::chatBufferDir() + "/" + e.name));
    }

    // A resend finds the files in place and leaves them there.
    chat->_adjustMessageDirectoryForSendMessage(message);
    EXPECT_EQ(file->localPath(), folder + "/d.pdf");
    EXPECT_EQ(readFile(folder + "/d.pdf"), "document");
}

TEST_F(MessageDirectoryTest, FilesThatCannotMoveKeepTheirPath) {
    const std::string missing = DirectoryUtils::chatBufferDir() + "/gone.pdf";
    struct Case {
        const char* to;
        std::string path;
        bool exists;
    } cases[] = {
        {"bob", missing, false},                      // no file to move
        {"..", bufferFile("x1.pdf", "x"), true},      // receiver that cannot be a folder name
        {"a/b", bufferFile("x2.pdf", "x"), true},
        {"", bufferFile("x3.pdf", "x"), true},
        {"bob", DirectoryUtils::chatBufferDir(), true},  // a folder, not a file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.to) + " " + c.path);
        auto body = fileBody(c.path);
        auto message = messageTo(c.to, {body});
        message->setTo(std::string(c.to));
        chat->_adjustMessageDirectoryForSendMessage(message);
        EXPECT_EQ(body->localPath(), c.path);
        EXPECT_EQ(fs::exists(c.path), c.exists);
    }
}

TEST_F(MessageDirectoryTest, AnEarlierAttachmentOfTheSameNameIsKept) {
    const std::string folder = bobFolder();
    std::ofstream(folder + "/report.pdf") << "first";
    std::ofstream(folder + "/notes") << "first notes";

    struct Case {
        const char* name;
        const char* text;
        const char* landsAs;
    } cases[] = {{"report.pdf", "second", "report_1.pdf"},
                 {"report.pdf", "third", "report_2.pdf"},
                 {"notes", "second notes", "notes_1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto body = fileBody(bufferFile(c.name, c.text));
        chat->_adjustMessageDirectoryForSendMessage(messageTo("bob", {body}));
        EXPECT_EQ(body->localPath(), folder + "/" + c.landsAs);
        EXPECT_EQ(readFile(folder + "/" + c.landsAs), c.text);
    }
    EXPECT_EQ(readFile(folder + "/report.pdf"), "first");
    EXPECT_EQ(readFile(folder + "/notes"), "first notes");
}

TEST_F(MessageDirectoryTest, ConcurrentSendsOfTheSameFileNameLoseNoFile) {
    constexpr int kSenders = 8;
    const std::string folder = bobFolder();
    std::vector<std::shared_ptr<KQFileMessageBody>> bodies;
    for (int i = 0; i < kSenders; ++i) {
        const std::string dir = DirectoryUtils::chatBufferDir() + "/s" + std::to_string(i);
        fs::create_directories(dir);
        std::ofstream(dir + "/photo.jpg") << "sender " << i;
        bodies.push_back(fileBody(dir + "/photo.jpg"));
    }
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i)
        senders.emplace_back([&, i] { chat->_adjustMessageDirectoryForSendMessage(messageTo("bob", {bodies[i]})); });
    for (auto& t : senders) t.join();

    std::set<std::string> paths;
    for (int i = 0; i < kSenders; ++i) {
        const auto path = bodies[i]->localPath();
        ASSERT_TRUE(path);
        EXPECT_EQ(fs::path(*path).parent_path(), folder);
        EXPECT_EQ(readFile(*path), "sender " + std::to_string(i));
        paths.insert(*path);
    }
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(kSenders));
}

}  // namespace
