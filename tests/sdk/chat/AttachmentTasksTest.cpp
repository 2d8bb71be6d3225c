// Which files an attachment upload sends and which an attachment download fetches, with which
// secret and whether the store is asked for a thumbnail; the transfers themselves are checked
// against the service in attachments_peer.
#include <filesystem>

#include "ChatFixture.h"
#include "ChatService/KQChatManager/types/KQChatFile.h"
#include "ChatService/KQChatManager/types/KQChatImage.h"
#include "ChatService/KQChatManager/types/KQChatVideo.h"
#include "ChatService/KQChatManager/types/KQChatVoice.h"
#include "ChatService/KQChatManager/types/KQFileMessageBody.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"
#include "ChatService/KQChatManager/types/KQVoiceMessageBody.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"

using chattest::ChatTest;
using platform::Value;

namespace {

namespace fs = std::filesystem;

// Checks the lists of transfers that the chat manager plans for a message body, without running a
// transfer. Builder functions fill bodies with remote paths, secrets and local paths under the
// test's home, and describe turns the resulting download tasks into strings that a table can hold.
// The remote paths are only compared as text. The upload test works on real files, because an
// enciphered plan produces a copy on disk that is then compared with its source.
std::string library(const std::string& name) { return platform::Home::libraryPath() + "/" + name; }

// An empty thumbSecret stands for a thumbnail made by the store: the task then carries the main
// secret and the thumbnail flag. With a secret of its own, the task uses that one and has no flag.
std::shared_ptr<KQImageMessageBody> receivedImage(const std::string& thumbSecret) {
    auto image = KQImageMessageBody::initWithImage(std::make_shared<KQChatImage>(), std::make_shared<KQChatImage>());
    image->setRemotePath("http://store.example/o/a/chatfiles/main");
    image->setSecretKey("main-secret");
    image->setLocalPath(library("in/photo.jpg"));
    image->setThumbnailRemotePath("http://store.example/o/a/chatfiles/thumb");
    image->setThumbnailLocalPath(library("in/photo-thumb.jpg"));
    image->setThumbnailSecretKey(thumbSecret);
    return image;
}

// The video and its cover have different paths, names and secrets, so a mix-up between them shows
// in the described task.
std::shared_ptr<KQVideoMessageBody> receivedVideo() {
    auto video = KQVideoMessageBody::initWithChatObject(std::make_shared<KQChatVideo>());
    video->setRemotePath("http://store.example/o/a/chatfiles/video");
    video->setSecretKey("video-secret");
    video->setLocalPath(library("in/clip.mp4"));
    video->setThumbnailRemotePath("http://store.example/o/a/chatfiles/cover");
    video->setThumbnailLocalPath(library("in/cover.jpg"));
    video->setThumbnailSecretKey("cover-secret");
    return video;
}

template <class Body, class Object>
std::shared_ptr<Body> received(const std::string& name) {
    auto body = Body::initWithChatObject(std::make_shared<Object>());
    body->setRemotePath("http://store.example/o/a/chatfiles/" + name);
    body->setSecretKey(name + "-secret");
    body->setLocalPath(library("in/" + name));
    return body;
}

// One task as "<remote path> <save path's name> <secret or -> <thumbnail or ->".
std::vector<std::string> describe(const std::vector<Value>& tasks) {
    std::vector<std::string> out;
    // Only the file name of the save path is kept, since the home changes with each test. A dash
    // means that the key is absent, so a secret present but empty would read differently; the
    // thumbnail flag is likewise judged by presence, not by value.
    for (const auto& t : tasks)
        out.push_back(t["downloadPath"].get<std::string>() + " " +
                      fs::path(t["savePath"].get<std::string>()).filename().string() + " " +
                      (t.contains("secretKey") ? t["secretKey"].get<std::string>() : "-") + " " +
                      (t.contains("isThumbsGeneratedOnServer") ? "thumbnail" : "-"));
    return out;
}

using Tasks = std::vector<std::string>;
constexpr const char* kStore = "http://store.example/o/a/chatfiles/";

TEST_F(ChatTest, DownloadTaskListsOfEachRoad) {
    struct Case {
        const char* what;
        std::shared_ptr<IKQMessageBody> body;
        bool encryptedOnServer;
        // The expected lists for the third argument given as false, left out and given as true, in
        // that order.
        Tasks thumbnailsOnDemand, automatic, wholeOnDemand;
    };
    // A std::string, because two character literals cannot be joined with a plus sign.
    const std::string s = kStore;
    // The automatic road takes the thumbnail of a picture or video, the whole of a voice message
    // and nothing of a plain file. On demand, a voice or file body has no thumbnail to list, hence
    // the empty lists.
    const Case cases[] = {
        {"picture, thumbnail made by the store", receivedImage(""), false,
         {s + "thumb photo-thumb.jpg main-secret thumbnail"}, {s + "thumb photo-thumb.jpg main-secret thumbnail"},
         {s + "main photo.jpg main-secret -"}},
        {"picture with the sender's enciphered thumbnail", receivedImage("thumb-secret"), true,
         {s + "thumb photo-thumb.jpg thumb-secret -"}, {s + "thumb photo-thumb.jpg thumb-secret -"},
         {s + "main photo.jpg main-secret -"}},
        {"video", receivedVideo(), false, {s + "cover cover.jpg cover-secret -"}, {s + "cover cover.jpg cover-secret -"},
         {s + "video clip.mp4 video-secret -"}},
        {"voice", received<KQVoiceMessageBody, KQChatVoice>("clip.amr"), false, {},
         {s + "clip.amr clip.amr clip.amr-secret -"}, {s + "clip.amr clip.amr clip.amr-secret -"}},
        {"file", received<KQFileMessageBody, KQChatFile>("notes.pdf"), false, {}, {},
         {s + "notes.pdf notes.pdf notes.pdf-secret -"}},
    };
    // The local files do not exist in this test's fresh home; if they did, the two on-demand calls
    // would return empty lists.
    for (const auto& c : cases) {
        EXPECT_EQ(describe(chat->_downloadPathsForMessageBody(c.body, c.encryptedOnServer, false)), c.thumbnailsOnDemand)
            << c.what;
        EXPECT_EQ(describe(chat->_downloadPathsForMessageBody(c.body, c.encryptedOnServer)), c.automatic) << c.what;
        EXPECT_EQ(describe(chat->_downloadPathsForMessageBody(c.body, c.encryptedOnServer, true)), c.wholeOnDemand)
            << c.what;
    }
}

TEST_F(ChatTest, FilesPresentLocallyAreNotFetchedOnDemandAgain) {
    auto image = receivedImage("");
    // The builder only sets paths, so the folder and both files have to be made here.
    fs::create_directories(library("in"));
    ASSERT_TRUE(platform::writeFileAtomically(image->localPath().value_or(""), platform::dataFromString("jpeg")));
    ASSERT_TRUE(platform::writeFileAtomically(image->thumbnailLocalPath().value_or(""), platform::dataFromString("t")));
    // With true the main file is looked for, with false the thumbnail; both are on disk, so
    // neither call lists a task.
    EXPECT_TRUE(chat->_downloadPathsForMessageBody(image, false, true).empty());
    EXPECT_TRUE(chat->_downloadPathsForMessageBody(image, false, false).empty());
    // The automatic road does not look.
    EXPECT_EQ(chat->_downloadPathsForMessageBody(image, false).size(), 1u);
}

// The upload plan: which entries exist and whether their files are the sources or copies.
TEST_F(ChatTest, UploadPlansByKindAndEncryption) {
    // Bodies made from data have a file at their local path, unlike the received ones above, which
    // only name one.
    auto voice = KQVoiceMessageBody::initWithChatObject(KQChatVoice::initWithData(platform::dataFromString("amr"), "v"));
    auto file = KQFileMessageBody::initWithChatObject(KQChatFile::initWithData(platform::dataFromString("pdf"), "f"));
    auto video = KQVideoMessageBody::initWithChatObject(KQChatVideo::initWithData(platform::dataFromString("mp4"), "m"));
    auto noCover = KQVideoMessageBody::initWithChatObject(KQChatVideo::initWithData(platform::dataFromString("mp4"), "n"));
    // The cover consists of this path and the file written below. The noCover body gets neither,
    // and its plan must have no thumbnail entry.
    video->setThumbnailLocalPath(library("cover.jpg"));
    ASSERT_TRUE(platform::writeFileAtomically(library("cover.jpg"), platform::dataFromString("cover")));
    auto missing = KQVoiceMessageBody::initWithChatObject(KQChatVoice::initWithData(platform::dataFromString("x"), "g"));
    // The body keeps its local path while the file behind it is gone.
    fs::remove(missing->localPath().value_or(""));

    struct Case {
        const char* what;
        std::shared_ptr<IKQFileMessageBody> body;
        bool encrypt;
        bool appendix, thumbnail;  // entries present
        bool missingEntry;         // an entry holding "" (fails the send)
    };
    // The missing voice behaves differently by encryption: the plain plan passes the source path
    // on without looking, while the enciphered plan has nothing to copy and holds an empty string
    // under the same key.
    const Case cases[] = {
        {"voice", voice, false, true, false, false},      {"voice enciphered", voice, true, true, false, false},
        {"file", file, false, true, false, false},        {"video with cover", video, false, true, true, false},
        {"video enciphered", video, true, true, true, false}, {"video without cover", noCover, false, true, false, false},
        {"missing voice", missing, false, true, false, false}, {"missing voice enciphered", missing, true, true, false, true},
    };
    for (const auto& c : cases) {
        auto message = KQMessage::initWithReceiver("bob", {c.body});
        // The plan takes the choice between source and copy from this flag on the message, not
        // from the body.
        message->setRequireEncryption(c.encrypt);
        const Value plan = chat->_filePathForUploadWithMessageBody(c.body, message);
        EXPECT_EQ(plan.contains("uploadAppendixPath"), c.appendix) << c.what;
        EXPECT_EQ(plan.contains("uploadThumbnailPath"), c.thumbnail) << c.what;
        for (const char* key : {"uploadAppendixPath", "uploadThumbnailPath"}) {
            // Whether the key should be there was checked just above, so an absent one is simply
            // skipped.
            if (!plan.contains(key)) continue;
            const std::string path = plan[key].get<std::string>();
            if (c.missingEntry) {
                EXPECT_EQ(path, "") << c.what;
                continue;
            }
            // The appendix comes from the body's own local file. A thumbnail entry occurs only for
            // the video with a cover, so its source is the one cover file.
            const std::string source =
                std::string(key) == "uploadAppendixPath" ? c.body->localPath().value_or("") : library("cover.jpg");
            if (!c.encrypt) {
                EXPECT_EQ(path, source) << c.what;
                continue;
            }
            // A copy of its own in the temporary folder, enciphered; the source stays plain.
            EXPECT_NE(path, source) << c.what;
            EXPECT_EQ(fs::path(path).parent_path(), fs::path(platform::Home::tmpPath())) << c.what;
            EXPECT_NE(platform::readFileData(path), platform::readFileData(source)) << c.what;
            // Planning again must give another path. Each call has its own copy, so removing the
            // file of one plan does not take it away from another.
            EXPECT_NE(chat->_filePathForUploadWithMessageBody(c.body, message)[key], path) << c.what << " reused";
            fs::remove(path);
        }
    }
}

}  // namespace
