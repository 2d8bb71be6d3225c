// Attachments through the local messaging service's file store: alice is the chat engine of
// this process, bob the one of a member process. Pictures, voice, video and files go up with
// their progress, plain and enciphered; bob's engine fetches thumbnails and voice on its own and
// whole files on demand. The automatic download queue, a cut download and a cipher failure are
// driven from alice's engine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/IKQChatCryptor.h"
#include "ChatService/KQChatManager/types/KQChatFile.h"
#include "ChatService/KQChatManager/types/KQChatImage.h"
#include "ChatService/KQChatManager/types/KQChatVideo.h"
#include "ChatService/KQChatManager/types/KQChatVoice.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQFileMessageBody.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"
#include "ChatService/KQChatManager/types/KQVoiceMessageBody.h"
#include "TessaVo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"
#include "platform/media/UIImage.h"
#include "platform/net/HTTPRequest.h"
#include "support/ChatEventRecorder.h"
#include "support/LoopbackServer.h"
#include "support/ProcessNetwork.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;
using platform::Data;
using Error = std::shared_ptr<KQError>;
using MessagePtr = std::shared_ptr<KQMessage>;

// Accounts are created under this prefix, for example "acme#att_alice", while the logins give the
// short name "alice" or "bob".
constexpr const char* kAppkey = "acme#att";
// The ceiling of a single wait, not of a whole test; a wait that reaches it gives up and its
// result is asserted by the caller.
constexpr auto kLimit = std::chrono::seconds(60);

// Repeatable bytes: the same size and seed give the same data. With seed 1 they begin 1, 132, 7
// (263 cut to 8 bits). The product alone repeats each 256 bytes, so the i / 997 term shifts later
// stretches and a piece written at a wrong offset shows up in a comparison.
Data pattern(std::size_t size, unsigned seed) {
    Data data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 131 + seed + i / 997) & 0xff);
    return data;
}

// A grey pattern: i / 3 is the pixel, so its three channels get one value, stepping 0, 2, ... 192
// and starting over after 97 pixels. At a width of 640 a row ends 58 steps into the cycle, so the
// second row starts at 116 and rows differ.
std::shared_ptr<platform::UIImage> picture(int width, int height) {
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i / 3 % 97) * 2);
    return std::make_shared<platform::UIImage>(width, height, rgb);
}

// A file that is missing or cannot be read gives empty data, so two missing files compare equal. A
// comparison proves something once one side is known to hold bytes, hence the checks for emptiness
// near the callers.
Data bytesOf(const std::string& path) { return platform::readFileData(path).value_or(Data{}); }

// Empty parts between two separators are kept, but a separator at the very end adds none, and
// empty text gives no parts at all: "a|b" gives two, "a|" gives one.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);) out.push_back(part);
    return out;
}

// Splits at runs of white space, so empty words do not occur, unlike the parts that split()
// returns.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The progress reports of one transfer, in order; optionally acts on the first one.
class Progress : public IKQChatProgressDelegate {
public:
    // The action is moved out under the lock and run after it is released. It may therefore call
    // values() or take its time; run inside, a call to values() would lock the same non-recursive
    // mutex twice.
    void setProgress(float progress, const MessagePtr&, const std::shared_ptr<IKQMessageBody>&) override {
        std::function<void()> first;
        {
            std::lock_guard lock(mutex_);
            values_.push_back(progress);
            // The list only grows, so its size is 1 exactly once and the action cannot run a
            // second time. With no action set, `first` stays empty and is skipped.
            if (values_.size() == 1) first = std::move(onFirst_);
        }
        if (first) first();
    }
    // Returns a copy made under the lock, so a test can walk through it while reports may still be
    // arriving on another thread.
    std::vector<float> values() {
        std::lock_guard lock(mutex_);
        return values_;
    }
    // Sets the action without taking the lock, so it has to be called before the object is handed
    // to a transfer.
    void onFirst(std::function<void()> f) { onFirst_ = std::move(f); }

private:
    std::mutex mutex_;
    std::vector<float> values_;
    std::function<void()> onFirst_;
};

// The fixture of every test here, also under two alias names. Each name is a suite of its own to
// GoogleTest, so each gets its own messaging service from the static set-up, while the home, the
// login and bob's process object are made anew for each test. The bool parameter says whether to
// encipher; tests written with TEST_F have no parameter and must not call GetParam().
class Attachments : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() {
        kqtest::processNetwork();
        service = new peers::MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
        for (const char* name : {"alice", "bob"})
            ASSERT_TRUE(service->createAccount(std::string(kAppkey) + "_" + name, std::string(name) + "-pw"));
    }
    // The pointer is cleared because the next suite name goes through the same static member and
    // the set-up of a test looks at it.
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }

    // Points the process's shared chat engine at the service and logs alice in. The order matters:
    // the private server and the CA file are put in place before the login that needs them.
    void SetUp() override {
        // Looked at again for each test, because a fatal assertion in the suite's set-up merely
        // returns from that function. The null check comes first so that isRunning() is not called
        // without a service.
        ASSERT_TRUE(service && service->isRunning());
        ASSERT_TRUE(kqtest::setProcessNetwork(true));
        auto facade = TessaVo::sharedInstance();
        // The call hands back an error on failure, so a false result is the good one.
        ASSERT_FALSE(facade->registerPrivateServerWithParams(peers::MemberProcess::privateServerParams(*service, kAppkey)));
        XMPPManager::sharedInstance()->setTrustedCAFile(service->caFile().string());
        chat = facade->chatManager();
        Error error;
        ASSERT_TRUE(chat->loginWithUsername("alice", "alice-pw", &error).has_value() && !error);
    }

    // Runs while the temporary home still exists: `home` is a member and goes with the fixture
    // object, after this method. The log-off is skipped for a test that is already logged off.
    void TearDown() override {
        if (chat->loginState() != KQChatManager::kLoginStateIdle) chat->logoffWithUnbindDeviceToken(false, nullptr);
        DXDBManager::closeTessavoDatabase();
    }

    // Bob's home is a folder inside the test's own temporary home. Only the first test needs his
    // engine; elsewhere "bob" is merely an account that messages are addressed to. A failed
    // assertion in here leaves this helper, not the test that called it.
    void startBob() {
        ASSERT_TRUE(bob.start(peers::MemberProcess::argumentsFor(*service, kAppkey, home.path() + "/member-bob")));
        ASSERT_EQ(bob.call("login bob bob-pw", "login"), "login ok");
    }

    // Counts the direct entries of the temporary folder, whatever they are; a folder that cannot
    // be opened counts as 0. Tests compare a count from before a send with one from after it, so
    // entries that were there already do not matter.
    static std::size_t tmpEntries() {
        std::error_code ec;
        std::size_t n = 0;
        for (auto it = fs::directory_iterator(platform::Home::tmpPath(), ec); !ec && it != fs::directory_iterator(); ++it)
            ++n;
        return n;
    }

    // A voice message from alice to bob, sent; its body.
    std::shared_ptr<KQVoiceMessageBody> sentVoice(const Data& bytes) {
        // The send fills in the body's remote path, which is why the same body is returned:
        // receivedVoice() reads the remote path and the secret key from it to build the other side
        // of the transfer.
        auto body = KQVoiceMessageBody::initWithChatObject(KQChatVoice::initWithData(bytes, "clip.amr"));
        Error error;
        chat->sendMessage(KQMessage::initWithReceiver("bob", {body}), nullptr, &error);
        EXPECT_FALSE(error) << error->description();
        return body;
    }

    // A message as received: one voice body naming the stored file, to be saved at `save` (under
// the Library folder, where file bodies keep their files).
    static MessagePtr receivedVoice(const KQVoiceMessageBody& stored, const std::string& save) {
        // Starts from an empty voice object, as a receiver has no recording yet. Each call makes a
        // new message and body, so several messages can name one stored file and still have their
        // own status.
        auto body = KQVoiceMessageBody::initWithChatObject(std::make_shared<KQChatVoice>());
        body->setRemotePath(stored.remotePath());
        body->setSecretKey(stored.secretKey());
        body->setLocalPath(save);
        body->setAttachmentDownloadStatus(KQAttachmentDownloadPending);
        auto message = KQMessage::initWithReceiver("alice", {body});
        return message;
    }

    static peers::MessagingService* service;
    // Members are destroyed in reverse order, so bob's process object goes before the home that
    // holds his files. Keep `home` declared ahead of `bob`.
    kqtest::ScopedTempHome home;
    std::shared_ptr<KQChatManager> chat;
    peers::MemberProcess bob;
};

peers::MessagingService* Attachments::service = nullptr;

// Each kind of attachment, plain and enciphered: upload progress, bob's automatic thumbnail or
// voice download, the whole file on demand, equal bytes, and no enciphered copy left behind.
TEST_P(Attachments, EachKindReachesTheReceiverThumbnailFirstAndWholeOnDemand) {
    const bool enciphered = GetParam();
    startBob();
    const std::string work = platform::Home::libraryPath() + "/sources";
    fs::create_directories(work);

    // No thumbnail is given, yet the enciphered case below reads one from thumbnailLocalPath(), so
    // the engine has to provide it itself.
    auto imageBody = KQImageMessageBody::initWithImage(KQChatImage::initWithUIImage(picture(640, 480), "photo.jpg"), nullptr);
    auto voiceBody = KQVoiceMessageBody::initWithChatObject(KQChatVoice::initWithData(pattern(30000, 1), "clip.amr"));
    auto videoBody = KQVideoMessageBody::initWithChatObject(KQChatVideo::initWithData(pattern(250000, 2), "clip.mp4"));
    const std::string cover = work + "/cover.jpg";
    // The video is patterned bytes with no frame to take a cover from, so a real JPEG is written
    // and named as its thumbnail.
    ASSERT_TRUE(platform::writeFileAtomically(cover, picture(160, 90)->JPEGRepresentation(0.8)));
    videoBody->setThumbnailLocalPath(cover);
    auto fileBody = KQFileMessageBody::initWithChatObject(KQChatFile::initWithData(pattern(120000, 3), "notes.pdf"));

    struct Case {
        const char* kind;
        std::shared_ptr<IKQFileMessageBody> body;
        bool automatic;  // bob fetches something on his own
    };
    const Case cases[] = {{"picture", imageBody, true},
                          {"voice", voiceBody, true},
                          {"video", videoBody, true},
                          {"file", fileBody, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto message = KQMessage::initWithReceiver("bob", {c.body});
        message->setRequireEncryption(enciphered);
        auto progress = std::make_shared<Progress>();
        // Taken just before the send and compared right after it returns. sendMessage() comes back
        // with its outcome, so by then a copy made for the upload must be gone.
        const std::size_t tmpBefore = tmpEntries();
        // Marks how far bob's output had come. The searches below start here; otherwise "received
        // " would match the line of the previous kind and yield its id.
        const auto before = bob.lines().size();
        Error error;
        chat->sendMessage(message, progress, &error);
        ASSERT_FALSE(error) << error->description();
        EXPECT_EQ(tmpEntries(), tmpBefore) << "an enciphered copy was left";
        const auto reports = progress->values();
        // The reports must open with 0 and close with 1, which takes at least two. The count of
        // 1.0 then rules out a second report of completion, which a body with both a thumbnail and
        // a file could otherwise cause.
        ASSERT_GE(reports.size(), 2u);
        EXPECT_EQ(reports.front(), 0.0f);
        EXPECT_EQ(reports.back(), 1.0f);
        EXPECT_EQ(std::count(reports.begin(), reports.end(), 1.0f), 1);
        ASSERT_FALSE(c.body->remotePath().value_or("").empty());

        const auto received = bob.expect("received ", before, kLimit);
        ASSERT_TRUE(received);
        const std::string id = words(*received).at(1);
        // A plain file causes no automatic transfer, so waiting for its "attachments" line would
        // run into the time limit. The blank after the id in the search keeps an id from matching
        // a longer one that begins with it.
        if (c.automatic) {
            const auto ended = bob.expect("attachments " + id + " ", before, kLimit);
            ASSERT_TRUE(ended);
            EXPECT_EQ(*ended, "attachments " + id + " ok");
        }
        // files <id> | <type> <status> <thumbnail status> <path> <thumbnail path>
        auto describe = [&] {
            // Asks bob's engine for the state and keeps what follows the bar. An answer of another
            // shape gives an empty list, so the size check in the test fails before an element is
            // read by index.
            const auto line = bob.call("files alice " + id, "files " + id);
            EXPECT_TRUE(line);
            const auto parts = split(line.value_or(""), '|');
            return parts.size() == 2 ? words(parts[1]) : std::vector<std::string>{};
        };
        auto files = describe();
        ASSERT_EQ(files.size(), 5u);
        // Both names refer into `files` and must not be used once `files` is assigned again after
        // the fetch; the last comparison therefore reads files[3] directly.
        const std::string& mainPath = files[3];
        const std::string& thumbPath = files[4];
        if (std::string(c.kind) == "picture") {
            EXPECT_EQ(files[2], "1");  // the thumbnail, fetched
            EXPECT_EQ(files[1], "3");  // the picture, pending
            EXPECT_FALSE(fs::exists(mainPath));
            // Enciphered, bob must end up with the very thumbnail alice has on disk. Plain, the
            // store scales the picture itself, so the bytes differ and the size is checked
            // instead: 640 x 480 brought to a width of 200 gives 480 * 200 / 640 = 150.
            if (enciphered) {
                EXPECT_EQ(bytesOf(thumbPath), bytesOf(imageBody->thumbnailLocalPath().value_or("")));
            } else {
                auto thumbnail = platform::UIImage::imageWithContentsOfFile(thumbPath);
                ASSERT_TRUE(thumbnail) << "the store's thumbnail is a picture";
                EXPECT_EQ(thumbnail->pixelWidth(), 200);
                EXPECT_EQ(thumbnail->pixelHeight(), 150);
            }
        } else if (std::string(c.kind) == "video") {
            EXPECT_EQ(files[2], "1");
            EXPECT_EQ(files[1], "3");
            EXPECT_EQ(bytesOf(thumbPath), bytesOf(cover));
        } else if (std::string(c.kind) == "voice") {
            // Voice has arrived whole before anything was asked for, so its status is already 1
            // here. The fetch below then runs on a file that is present and must still answer ok.
            EXPECT_EQ(files[1], "1");
            EXPECT_EQ(bytesOf(mainPath), bytesOf(c.body->localPath().value_or("")));
        } else {
            EXPECT_EQ(files[1], "3");
            EXPECT_FALSE(fs::exists(mainPath));
        }

        EXPECT_EQ(bob.call("fetch alice " + id, "fetched " + id), "fetched " + id + " ok");
        files = describe();
        ASSERT_EQ(files.size(), 5u);
        EXPECT_EQ(files[1], "1");
        const Data sent = bytesOf(c.body->localPath().value_or(""));
        // Guards the comparison below, which would also hold if both files were missing.
        ASSERT_FALSE(sent.empty());
        EXPECT_TRUE(bytesOf(files[3]) == sent) << "whole file differs";
    }
}

TEST_P(Attachments, AMissingFileFailsTheSendWithAttachmentNotFound) {
    const bool enciphered = GetParam();
    auto body = KQVoiceMessageBody::initWithChatObject(KQChatVoice::initWithData(pattern(1000, 4), "gone.amr"));
    auto message = KQMessage::initWithReceiver("bob", {body});
    message->setRequireEncryption(enciphered);
    // Making the voice object has put the recording on disk. Removing it after the message is
    // built means the loss can only be noticed by the send itself.
    fs::remove(body->localPath().value_or(""));
    const std::size_t tmpBefore = tmpEntries();
    Error error;
    chat->sendMessage(message, nullptr, &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorAttachmentNotFound);
    EXPECT_EQ(message->deliveryState(), KQMessageDeliveryStateFailed);
    // The remote path has no value at all, as nothing was stored. The count that follows checks
    // that an enciphered send leaves nothing behind either.
    EXPECT_FALSE(body->remotePath());
    EXPECT_EQ(tmpEntries(), tmpBefore);
}

// One received recording fetched on demand twice and downloaded automatically, all at once (the
// service is held while the three start, so their transfers overlap): each ends well
// once, the file at the path is whole and plain, and no partial or enciphered copy is left
// beside it.
TEST_P(Attachments, OneFileFetchedThreeTimesAtOnceEndsWholeForEveryCaller) {
    const bool enciphered = GetParam();
    auto sent = KQVoiceMessageBody::initWithChatObject(KQChatVoice::initWithData(pattern(2 * 1024 * 1024, 12), "race.amr"));
    auto outgoing = KQMessage::initWithReceiver("bob", {sent});
    outgoing->setRequireEncryption(enciphered);
    Error error;
    chat->sendMessage(outgoing, nullptr, &error);
    ASSERT_FALSE(error) << error->description();
    const Data bytes = bytesOf(sent->localPath().value_or(""));
    ASSERT_FALSE(bytes.empty());

    const std::string folder = platform::Home::libraryPath() + "/race/";
    const std::string save = folder + "clip.amr";
    // Three separate message objects share one stored file and one save path. Sharing the path
    // makes the transfers meet on disk; separate objects let each keep its own status and let
    // reports be told apart by pointer.
    auto received = [&] {
        auto m = receivedVoice(*sent, save);
        m->setIsEncryptedOnServer(enciphered);
        return m;
    };
    const MessagePtr automatic = received();
    const MessagePtr onDemand[] = {received(), received()};
    // Records only changes of attachment status, so that the events of a message can be counted as
    // one start and one end.
    auto reports = std::make_shared<kqtest::ChatEventRecorder>(
        kqtest::ChatEventRecorder::Selectors{KQChatManagerChatDelegate::kDidMessageAttachmentsStatusChanged});
    chat->addDelegate(reports, platform::DispatchQueue::serial("attachment.reports"));
    auto eventsOf = [&](const MessagePtr& m) {
        std::vector<kqtest::ChatEventRecorder::Event> out;
        for (const auto& e : reports->events())
            if (e.message == m) out.push_back(e);
        return out;
    };

    // With the service held, no transfer can finish before the others have begun.
    ASSERT_TRUE(service->suspend());
    struct Ended {
        std::mutex mutex;
        std::vector<Error> errors;
    };
    // Shared and captured by value: if an assertion ends the test early, a late completion still
    // writes to a live object.
    auto ended = std::make_shared<Ended>();
    std::shared_ptr<Progress> progress[] = {std::make_shared<Progress>(), std::make_shared<Progress>()};
    for (int i = 0; i < 2; ++i)
        chat->asyncFetchMessage(onDemand[i], progress[i], [ended](const MessagePtr&, Error e) {
            std::lock_guard lock(ended->mutex);
            ended->errors.push_back(e);
        }, platform::DispatchQueue::serial("attachment.fetched"));
    chat->addMessageToDownloadQueue(automatic);
    // The start report shows that the queue has taken the message on. The outcome is kept and
    // asserted only after resume(), so that a wait that runs out does not leave the service held
    // for the next test.
    const bool started = reports->waitUntil(
        [&](const std::vector<kqtest::ChatEventRecorder::Event>& all) {
            return std::any_of(all.begin(), all.end(), [&](const auto& e) { return e.message == automatic; });
        },
        kLimit);
    ASSERT_TRUE(service->resume());
    ASSERT_TRUE(started);

    // Waits for three things: both completions, an empty download list and the end report. The
    // report travels over its own queue and may come after the list is empty, so the list alone
    // would not do.
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] {
            std::lock_guard lock(ended->mutex);
            return ended->errors.size() == 2 && chat->downloadingMessageCount() == 0 && eventsOf(automatic).size() == 2;
        },
        kLimit));
    chat->removeDelegate(reports.get());
    // Read without the mutex, since the wait above saw both completions recorded and no more are
    // due.
    for (const auto& e : ended->errors) EXPECT_FALSE(e) << e->description();
    const auto events = eventsOf(automatic);
    ASSERT_EQ(events.size(), 2u) << "one start and one end";
    EXPECT_FALSE(events[0].error);
    EXPECT_FALSE(events[1].error) << events[1].error->description();
    for (const auto& m : {automatic, onDemand[0], onDemand[1]})
        EXPECT_EQ(std::dynamic_pointer_cast<IKQFileMessageBody>(m->messageBodies().front())->attachmentDownloadStatus(),
                  KQAttachmentDownloadSucceeded);
    for (const auto& p : progress) {
        ASSERT_FALSE(p->values().empty());
        EXPECT_EQ(p->values().back(), 1.0f);
    }
    EXPECT_TRUE(bytesOf(save) == bytes) << "the file is not whole";
    std::vector<std::string> left;
    // Lists the whole folder rather than looking for certain names, so a leftover under any name
    // makes the test fail.
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"clip.amr"});
}

using EncipheredUploads = Attachments;

// An upload the file store refuses fails the send and leaves none of the enciphered copies in
// the temporary folder; a picture and a video make two copies and are refused at the first.
TEST_F(EncipheredUploads, ARefusedUploadLeavesNoCopyBehind) {
    // Takes the refusal back however the test is left, including by a failed assertion. The
    // service is shared by the suite, and an order left standing would reach later uploads. EXPECT
    // is used because a fatal assertion cannot return from a destructor.
    struct Restore {
        ~Restore() { EXPECT_TRUE(service->cancelUploadAnswer()); }
    } restore;
    ASSERT_TRUE(service->orderUploadAnswer(403, R"({"error":"forbidden"})"));
    const std::string work = platform::Home::libraryPath() + "/sources";
    fs::create_directories(work);
    const std::string cover = work + "/refused-cover.jpg";
    ASSERT_TRUE(platform::writeFileAtomically(cover, picture(160, 90)->JPEGRepresentation(0.8)));
    auto video = KQVideoMessageBody::initWithChatObject(KQChatVideo::initWithData(pattern(20000, 10), "refused.mp4"));
    video->setThumbnailLocalPath(cover);
    // The picture and the video are refused at their thumbnail, before the file itself has
    // reported anything; the plain file has no thumbnail, so its own upload is the one refused.
    const struct {
        const char* kind;
        std::shared_ptr<IKQFileMessageBody> body;
        bool reportsStart;  // refused at the file itself, whose upload reports its start
    } cases[] = {
        {"picture", KQImageMessageBody::initWithImage(KQChatImage::initWithUIImage(picture(320, 240), "refused.jpg"), nullptr),
         false},
        {"video", video, false},
        {"file", KQFileMessageBody::initWithChatObject(KQChatFile::initWithData(pattern(30000, 11), "refused.pdf")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto message = KQMessage::initWithReceiver("bob", {c.body});
        message->setRequireEncryption(true);
        const std::size_t before = tmpEntries();
        auto progress = std::make_shared<Progress>();
        std::optional<std::size_t> during;
        // Counts the folder while the upload is under way. Capturing by reference works because
        // sendMessage() returns before `during` goes out of scope; with no report at all, `during`
        // stays empty.
        progress->onFirst([&] { during = tmpEntries(); });
        Error error;
        chat->sendMessage(message, progress, &error);
        ASSERT_TRUE(error);
        // A file not found on disk would also fail the send, but without a request being made.
        // Ruling out that code shows that the failure came from the upload.
        EXPECT_NE(error->errorCode(), KQErrorAttachmentNotFound) << "the upload was not tried";
        EXPECT_EQ(message->deliveryState(), KQMessageDeliveryStateFailed);
        EXPECT_FALSE(c.body->remotePath());
        if (c.reportsStart) {
            // Without this the comparison below would also hold if no copy had ever been made.
            ASSERT_TRUE(during);
            EXPECT_GT(*during, before) << "no copy was made";
        }
        EXPECT_EQ(tmpEntries(), before) << "an enciphered copy was left";
    }
}

// Bool() supplies false and then true, so each TEST_P runs twice, with names ending in /Plain and
// /Enciphered. The TEST_F tests are not multiplied by this.
INSTANTIATE_TEST_SUITE_P(PlainAndEnciphered, Attachments, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Enciphered" : "Plain"; });

using AttachmentDownloads = Attachments;

TEST_F(AttachmentDownloads, ACutDownloadResumesWhereItStopped) {
    const Data bytes = pattern(3 * 1024 * 1024, 5);
    auto stored = sentVoice(bytes);
    const std::string save = platform::Home::libraryPath() + "/downloads/clip.amr";
    auto message = receivedVoice(*stored, save);

    // The first transfer is cut by its time-out: the clock jumps past it at the first report.
    {
        // Time stands still unless advanced, so the jump in the callback is what ends the
        // transfer, however fast the machine is. The clock lives only to the end of this block;
        // the second fetch runs on the ordinary one.
        platform::ScopedManualClock clock(platform::Clock::current()->secondsSince1970());
        auto progress = std::make_shared<Progress>();
        progress->onFirst([&] { clock->advanceSeconds(41); });
        Error error;
        chat->fetchMessage(message, progress, &error);
        ASSERT_TRUE(error);
        auto body = std::dynamic_pointer_cast<IKQFileMessageBody>(message->messageBodies().front());
        EXPECT_EQ(body->attachmentDownloadStatus(), KQAttachmentDownloadFailed);
        // Unfinished bytes stay out of the final path; they are kept under the partial path
        // examined next.
        EXPECT_FALSE(fs::exists(save));
    }
    const std::string partial = platform::net::HTTPRequest::temporaryDownloadPath(save);
    ASSERT_TRUE(fs::exists(partial));
    const auto had = fs::file_size(partial);
    // The partial file must be neither empty nor complete. With 0 bytes the bound on the first
    // progress report further down would be met by a fresh start as well.
    ASSERT_GT(had, 0u);
    ASSERT_LT(had, bytes.size());

    auto progress = std::make_shared<Progress>();
    Error error;
    // The same message is fetched again although its status is failed: a failure does not bar
    // another try.
    chat->fetchMessage(message, progress, &error);
    ASSERT_FALSE(error) << error->description();
    EXPECT_TRUE(bytesOf(save) == bytes);
    // The second transfer starts where the first stopped.
    ASSERT_FALSE(progress->values().empty());
    // The first report must already include the bytes on disk. With 1,048,576 of 3,145,728 bytes
    // kept it has to be at least 0.3333, while a download starting over would report less. The
    // small allowance is for rounding to float.
    EXPECT_GE(progress->values().front(), float(double(had) / double(bytes.size())) - 1e-6f);
    EXPECT_EQ(std::dynamic_pointer_cast<IKQFileMessageBody>(message->messageBodies().front())->attachmentDownloadStatus(),
              KQAttachmentDownloadSucceeded);
}

TEST_F(AttachmentDownloads, AtMostElevenAutomaticDownloadsRunTheRestWaitInOrder) {
    const Data bytes = pattern(5000, 6);
    auto stored = sentVoice(bytes);

    std::vector<MessagePtr> messages;
    for (int i = 0; i < 15; ++i)
        messages.push_back(receivedVoice(*stored, platform::Home::libraryPath() + "/queue/clip" + std::to_string(i) + ".amr"));
    // Held so that no download ends while the counts are taken. Of 15 messages 11 are running and
    // 4 wait, which are numbers 11 to 14 in the order they were added.
    ASSERT_TRUE(service->suspend());
    for (const auto& m : messages) chat->addMessageToDownloadQueue(m);
    EXPECT_EQ(chat->downloadingMessageCount(), 11u);
    const auto waiting = chat->willDownloadMessages();
    ASSERT_EQ(waiting.size(), 4u);
    for (std::size_t i = 0; i < waiting.size(); ++i) EXPECT_EQ(waiting[i], messages[11 + i]) << "oldest first";
    ASSERT_TRUE(service->resume());

    // Both lists must be empty, since a message may be waiting when none is counted as running.
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return chat->downloadingMessageCount() == 0 && chat->willDownloadMessages().empty(); }, kLimit));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        auto body = std::dynamic_pointer_cast<IKQFileMessageBody>(messages[i]->messageBodies().front());
        EXPECT_EQ(body->attachmentDownloadStatus(), KQAttachmentDownloadSucceeded) << i;
        EXPECT_TRUE(bytesOf(body->localPath().value_or("")) == bytes) << i;
    }
}

// Hands back the bytes unchanged when enciphering and nothing when deciphering.
class BrokenCryptor : public IKQChatCryptor {
public:
    std::optional<Data> encryptData(const Data& data, const Args&) const override { return data; }
    // Deciphering fails whatever the bytes are, so the tests using this class do not depend on how
    // the file was stored.
    std::optional<Data> decryptData(const Data&, const Args&) const override { return std::nullopt; }
};

TEST_F(AttachmentDownloads, AnOnDemandDownloadThatDoesNotDecipherFails) {
    auto stored = sentVoice(pattern(4000, 7));
    const std::string save = platform::Home::libraryPath() + "/downloads/undecipherable.amr";
    auto message = receivedVoice(*stored, save);
    message->setIsEncryptedOnServer(true);
    // Swapped after the upload, so only the download meets the broken one. The chat manager
    // belongs to a shared instance that outlives the test, so the original is put back before any
    // assertion can leave the function.
    auto cryptor = chat->chatCryptor();
    chat->setChatCryptor(std::make_shared<BrokenCryptor>());
    Error error;
    chat->fetchMessage(message, nullptr, &error);
    chat->setChatCryptor(cryptor);
    ASSERT_TRUE(error);
    // The bytes did arrive; failing to decipher them still counts as a failed download, and no
    // file may appear at the save path.
    EXPECT_EQ(error->errorCode(), KQErrorAttachmentDownloadFailure);
    EXPECT_EQ(std::dynamic_pointer_cast<IKQFileMessageBody>(message->messageBodies().front())->attachmentDownloadStatus(),
              KQAttachmentDownloadFailed);
    EXPECT_FALSE(fs::exists(save));
}

// A picture the member fetched whole on demand, then queued for the automatic download (as the
// receive path queues every picture): the queue fetches the thumbnail only, deciphers only what
// it fetched, and leaves the picture as it is. An automatic download whose file does not
// decipher fails and keeps no file.
TEST_F(AttachmentDownloads, TheAutomaticDownloadLeavesAFileFetchedOnDemandAlone) {
    auto sent = KQImageMessageBody::initWithImage(KQChatImage::initWithUIImage(picture(320, 240), "pic.jpg"), nullptr);
    auto outgoing = KQMessage::initWithReceiver("bob", {sent});
    outgoing->setRequireEncryption(true);
    Error error;
    chat->sendMessage(outgoing, nullptr, &error);
    ASSERT_FALSE(error) << error->description();
    // The test needs a thumbnail that has to be deciphered; without a key for it, the check that
    // the queue deciphers what it fetched would say nothing.
    ASSERT_FALSE(sent->thumbnailSecretKey().value_or("").empty()) << "an enciphered thumbnail of the sender's";

    // The picture as a member's engine reads it off the wire.
    const auto dict = outgoing->createMessageBodyDictFromBody(sent);
    ASSERT_TRUE(dict);
    // Built from the wire form, so the engine chooses the local paths itself, unlike in
    // receivedVoice(), where the test sets them.
    auto body = std::dynamic_pointer_cast<KQImageMessageBody>(
        KQMessage::createMessageBodyFromBodyDict(*dict, platform::Value{{"from", "bob"}, {"to", "alice"}}, false));
    ASSERT_TRUE(body);
    const std::string picturePath = body->localPath().value_or("");
    const std::string thumbnailPath = body->thumbnailLocalPath().value_or("");
    ASSERT_FALSE(picturePath.empty());
    ASSERT_FALSE(thumbnailPath.empty());
    // Neither file may exist yet, so that whatever is found there later was put there by the two
    // downloads.
    ASSERT_FALSE(fs::exists(picturePath));
    ASSERT_FALSE(fs::exists(thumbnailPath));
    auto message = KQMessage::initWithReceiver("alice", {body});
    message->setIsEncryptedOnServer(true);

    chat->fetchMessage(message, nullptr, &error);
    ASSERT_FALSE(error) << error->description();
    const Data whole = bytesOf(sent->localPath().value_or(""));
    ASSERT_FALSE(whole.empty());
    // The picture now lies on disk in plain form. Deciphering it a second time would spoil it,
    // which the comparison after the queue has run would show.
    ASSERT_TRUE(bytesOf(picturePath) == whole);

    auto settled = [&] { return chat->downloadingMessageCount() == 0 && chat->willDownloadMessages().empty(); };
    chat->addMessageToDownloadQueue(message);
    ASSERT_TRUE(platform::RunLoop::main().runUntil(settled, kLimit));
    EXPECT_EQ(body->thumbnailDownloadStatus(), KQAttachmentDownloadSucceeded);
    EXPECT_TRUE(bytesOf(thumbnailPath) == bytesOf(sent->thumbnailLocalPath().value_or("")));
    EXPECT_TRUE(bytesOf(picturePath) == whole) << "the picture fetched on demand was touched";

    // A voice recording whose bytes do not decipher: failed, no file, never succeeded.
    const std::string folder = platform::Home::libraryPath() + "/downloads/";
    auto voice = sentVoice(pattern(3000, 8));
    auto undecipherable = receivedVoice(*voice, folder + "undecipherable.amr");
    undecipherable->setIsEncryptedOnServer(true);
    auto cryptor = chat->chatCryptor();
    chat->setChatCryptor(std::make_shared<BrokenCryptor>());
    chat->addMessageToDownloadQueue(undecipherable);
    // addMessageToDownloadQueue() returns before the transfer is over, so the broken cryptor must
    // stay in place until the queue has settled. The outcome is asserted only once the original is
    // back.
    const bool done = platform::RunLoop::main().runUntil(settled, kLimit);
    chat->setChatCryptor(cryptor);
    ASSERT_TRUE(done);
    EXPECT_EQ(std::dynamic_pointer_cast<IKQFileMessageBody>(undecipherable->messageBodies().front())->attachmentDownloadStatus(),
              KQAttachmentDownloadFailed);
    EXPECT_FALSE(fs::exists(folder + "undecipherable.amr"));
}

TEST_F(AttachmentDownloads, RemotePathsAreFetchedFromTheRestHostOnly) {
    const std::string port = std::to_string(service->httpPort());
    const std::string rest = "http://127.0.0.1:" + port;
    struct Case {
        std::string remote;
        std::optional<std::string> address;
    };
    // An address is accepted when scheme, host and port all match those of the service. Case does
    // not matter in the scheme, and the accepted address comes back with it in lower case.
    // "localhost" is refused though it commonly means the same machine, because the written host
    // has to match.
    const Case cases[] = {
        {rest + "/acme/att/chatfiles/1-2", rest + "/acme/att/chatfiles/1-2"},
        {rest + "/acme/att/chatfiles/x?y=1", rest + "/acme/att/chatfiles/x?y=1"},
        {"HTTP://127.0.0.1:" + port + "/acme/att/chatfiles/x", rest + "/acme/att/chatfiles/x"},
        // Another host, scheme or port.
        {"http://files.elsewhere.example:8080/acme/att/chatfiles/1-2", std::nullopt},
        {"http://files.elsewhere.example/acme/att/chatfiles/1-2", std::nullopt},
        {"https://127.0.0.1:" + port + "/acme/att/chatfiles/x", std::nullopt},
        {"http://127.0.0.1:1/acme/att/chatfiles/x", std::nullopt},
        {"http://127.0.0.1/acme/att/chatfiles/x", std::nullopt},
        {"http://localhost:" + port + "/acme/att/chatfiles/x", std::nullopt},
        // The REST host's name only as a prefix, as user information, or before a query.
        {"http://127.0.0.1:" + port + ".elsewhere.example/acme/att/chatfiles/x", std::nullopt},
        {"http://127.0.0.1:" + port + "@elsewhere.example/acme/att/chatfiles/x", std::nullopt},
        {"http://u@127.0.0.1:" + port + "/acme/att/chatfiles/x", std::nullopt},
        {"http://127.0.0.1:" + port + "?to=/acme/att/chatfiles/x", std::nullopt},
        // No scheme, or no path.
        {"acme/att/chatfiles/x", std::nullopt},
        {"//elsewhere.example/acme/att/chatfiles/x", std::nullopt},
        {"acme/att/chatfiles/x?from=http://127.0.0.1:" + port + "/x", std::nullopt},
        {rest, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        Error error;
        // Address and error are checked as a pair: an accepted path gives its address and no
        // error, a refused one gives no address and the illegal-URI code.
        EXPECT_EQ(chat->_downloadAddressForRemotePath(c.remote, &error), c.address) << c.remote;
        EXPECT_EQ(error ? error->errorCode() : 0, c.address ? std::int64_t{0} : std::int64_t{KQErrorIllegalURI}) << c.remote;
    }
}

// The failure the automatic download reports for a message.
Error failureOf(kqtest::ChatEventRecorder& reports, const MessagePtr& message) {
    // Stays null if the time runs out, so a caller tells a missing report by the result. Events
    // without an error are passed over, not counted as an answer.
    Error found;
    reports.waitUntil(
        [&](const std::vector<kqtest::ChatEventRecorder::Event>& all) {
            for (const auto& e : all)
                if (e.message == message && e.error) found = e.error;
            return found != nullptr;
        },
        kLimit);
    return found;
}

// A received message whose stored files are named on another host: every download path
// refuses it with 1013 and that host hears nothing, not even a connection.
TEST_F(AttachmentDownloads, AnotherHostNamedByAMessageIsNeverContacted) {
    const Data bytes = pattern(2000, 8);
    auto stored = sentVoice(bytes);
    const std::string remote = stored->remotePath().value_or("");
    const auto path = remote.find('/', remote.find("://") + 3);
    ASSERT_NE(path, std::string::npos);
    // A real listener, so that an attempt to connect would be seen. With a closed port the
    // download would fail too, without showing whether it was tried.
    kqtest::LoopbackListener elsewhere;
    ASSERT_TRUE(elsewhere.isListening());
    // The stored file's own path: only the host is wrong.
    const std::string foreign = "http://127.0.0.1:" + std::to_string(elsewhere.port()) + remote.substr(path);

    const std::string downloads = platform::Home::libraryPath() + "/elsewhere/";
    // Both the file and the thumbnail name the other host and both start as pending, so a failed
    // status afterwards was set by the path under test. The body is returned with its message, as
    // its thumbnail members are not part of the message's interface.
    auto received = [&](const std::string& name) {
        auto body = KQImageMessageBody::initWithImage(std::make_shared<KQChatImage>(), std::make_shared<KQChatImage>());
        body->setRemotePath(foreign);
        body->setSecretKey(stored->secretKey());
        body->setLocalPath(downloads + name + ".jpg");
        body->setThumbnailRemotePath(foreign);
        body->setThumbnailLocalPath(downloads + name + "-thumb.jpg");
        body->setAttachmentDownloadStatus(KQAttachmentDownloadPending);
        body->setThumbnailDownloadStatus(KQAttachmentDownloadPending);
        return std::make_pair(KQMessage::initWithReceiver("alice", {body}), body);
    };
    auto fetched = [](const std::shared_ptr<KQImageMessageBody>& body, bool thumbnail) {
        return thumbnail ? body->thumbnailDownloadStatus() : body->attachmentDownloadStatus();
    };
    const Data partialBytes = pattern(700, 9);
    const struct {
        const char* name;
        bool thumbnail;  // the path leaves the thumbnail's status, else the whole file's
        std::function<Error(const MessagePtr&, const std::string& save)> run;
    } cases[] = {
        {"on demand", false,
         [&](const MessagePtr& m, const std::string&) {
             Error e;
             chat->fetchMessage(m, nullptr, &e);
             return e;
         }},
        {"thumbnail on demand", true,
         [&](const MessagePtr& m, const std::string&) {
             Error e;
             chat->fetchMessageThumbnail(m, nullptr, &e);
             return e;
         }},
        {"automatic thumbnail", true,
         [&](const MessagePtr& m, const std::string&) {
             auto reports = std::make_shared<kqtest::ChatEventRecorder>(kqtest::ChatEventRecorder::Selectors{
                 KQChatManagerChatDelegate::kDidMessageAttachmentsStatusChanged});
             // Added before the message is queued, so that the first report cannot be missed; the
             // recorder is new for this case and holds no earlier events.
             chat->addDelegate(reports, platform::DispatchQueue::serial("attachment.reports"));
             chat->addMessageToDownloadQueue(m);
             const Error e = failureOf(*reports, m);
             chat->removeDelegate(reports.get());
             // The refusal is the only report: no "downloading, no error" before it.
             for (const auto& report : reports->events())
                 if (report.message == m) {
                     EXPECT_TRUE(report.error) << "a report without the error";
                 }
             return e;
         }},
        {"resume", false,
         [&](const MessagePtr& m, const std::string& save) {
             // Places 700 bytes where a resumed download looks for its partial file. The refusal
             // has to come before that file is opened for writing or removed, so the bytes must be
             // unchanged afterwards.
             const std::string partial = platform::net::HTTPRequest::temporaryDownloadPath(save);
             fs::create_directories(fs::path(partial).parent_path());
             EXPECT_TRUE(platform::writeFileAtomically(partial, partialBytes));
             Error e;
             chat->fetchMessage(m, nullptr, &e);
             EXPECT_TRUE(bytesOf(partial) == partialBytes) << "the partial file was touched";
             return e;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new message for each case, so no status is carried over from the path tried before.
        auto [message, body] = received(c.name);
        const std::string save = c.thumbnail ? body->thumbnailLocalPath().value_or("") : body->localPath().value_or("");
        const Error error = c.run(message, save);
        EXPECT_EQ(error ? error->errorCode() : 0, KQErrorIllegalURI);
        EXPECT_EQ(fetched(body, c.thumbnail), KQAttachmentDownloadFailed);
        EXPECT_FALSE(fs::exists(save));
        // A zero wait is enough: the download has already reported its outcome, so a connection it
        // made would be waiting in the listener. -1 means there is none.
        const int connection = elsewhere.accept(std::chrono::milliseconds(0));
        EXPECT_EQ(connection, -1) << "the other host was contacted";
        // Releases the descriptor if one was accepted after all, since the remaining cases use the
        // same listener.
        if (connection >= 0) ::close(connection);
    }
}

}  // namespace
