#pragma once
// Shared pieces of the message-model tests: a fresh home with a signed-in account, real
// picture and video fixtures made with the codecs, and a recording account database.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/internal/IKQMessageDatabase.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "support/TempHome.h"

namespace modeltest {

// A fresh home, `account` signed in (or nobody for ""), no database, an empty message pool.
class ModelTest : public ::testing::Test {
protected:
    ModelTest();
    ~ModelTest() override;
    void signIn(const std::string& account);
    std::string library() const;
    // A scratch folder outside the app's Library.
    std::string scratch() const;

private:
    kqtest::ScopedTempHome home_;
};

// A picture of the given size with a colour gradient, written with the real encoders.
void writeJPEG(const std::string& path, int width, int height, double quality = 0.9);
void writePNG(const std::string& path, int width, int height);
// An MPEG-4 Part 2 video in an MP4 container: `frames` frames at `fps`, optionally with a
// display matrix rotating it by `rotationDegrees` counter-clockwise.
void writeMP4(const std::string& path, int width, int height, int frames, int fps, double rotationDegrees = 0);

std::string readText(const std::string& path);
bool fileExists(const std::string& path);

// Records the write-backs and answers them with `result`.
class RecordingDatabase : public IKQMessageDatabase {
public:
    bool result = true;
    std::vector<std::string> calls;  // "state:<id>:<n>", "ext:<id>", "bodies:<id>:<count>", "unread:<chatter>:<0|1>:<account>"

    bool updateMessageForID(const std::string& messageId, KQMessageDeliveryState state) override;
    bool updateMessageForID(const std::string& messageId, const std::optional<platform::Value>& ext) override;
    bool updateMessageForID(const std::string& messageId, const KQMessage::BodyList& bodies) override;
    std::shared_ptr<KQConversation> fetchConversationForChatter(const std::string& chatter,
                                                                const std::string& loginAccount) override;
    bool updateConversationForChatterToUnreadCountEvent(const std::string& chatter, bool enable,
                                                        const std::string& account) override;
};

}  // namespace modeltest
