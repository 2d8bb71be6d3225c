// Chat backup and restore through the local messaging service: the account's database and chat
// files go up in parts of exactly 9 MiB, are recorded in the user's push settings, and come back
// on a second device (a fresh home) merged into its database. The seven-day rule runs on the
// manual clock; each stage is cancelled; an archive naming paths outside its folder is refused.
#include <gtest/gtest.h>

#include <minizip/zip.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQBackupArchive.h"
#include "ChatService/KQChatManager/internal/KQConversationInternal.h"
#include "ChatService/KQChatManager/internal/KQUploadReply.h"
#include "ChatService/KQChatManager/types/KQChatFile.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQFileMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "ChatService/KQPushManager/KQPushNotificationOptions.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XDHttpManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/ZipArchive.h"
#include "platform/net/HTTPRequest.h"
#include "support/DamagedDatabase.h"
#include "support/ProcessNetwork.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;
using platform::Data;
using platform::Value;
using Error = std::shared_ptr<KQError>;
using KQBackupArchive::kPartSize;

constexpr const char* kAppkey = "acme#bak";
constexpr auto kLimit = std::chrono::seconds(60);

// Bytes that do not compress, so an attachment of n bytes makes an archive just over n.
Data noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Data data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    return data;
}

// Writes a zip archive of the named entries, in order.
void writeZip(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& entries) {
    zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    ASSERT_TRUE(zip);
    zip_fileinfo info{};
    for (const auto& [name, bytes] : entries) {
        ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6), ZIP_OK);
        zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
        zipCloseFileInZip(zip);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// What one job reported: statuses with their errors, and the progress values.
class Job {
public:
    KQChatManager::BackupProgress progress() {
        return [this](float p) {
            std::function<void(float)> hook;
            {
                std::lock_guard lock(mutex_);
                progress_.push_back(p);
                hook = onProgress;
            }
            if (hook) hook(p);
        };
    }
    KQChatManager::BackupStatusCompletion completion() {
        return [this](std::int64_t status, Error error) {
            std::function<void(std::int64_t)> hook;
            {
                std::lock_guard lock(mutex_);
                statuses_.push_back(status);
                errors_.push_back(error);
                hook = onStatus;
            }
            changed_.notify_all();
            if (hook) hook(status);
        };
    }
    // Waits until a status of `last` is reported; all statuses so far. On the main thread the
    // main queue is served meanwhile.
    std::vector<std::int64_t> waitFor(std::initializer_list<std::int64_t> last) {
        auto ended = [&] {
            for (auto s : statuses_)
                for (auto l : last)
                    if (s == l) return true;
            return false;
        };
        if (platform::RunLoop::isMainThread()) {
            EXPECT_TRUE(platform::RunLoop::main().runUntil(
                [&] {
                    std::lock_guard lock(mutex_);
                    return ended();
                },
                kLimit));
        } else {
            std::unique_lock lock(mutex_);
            EXPECT_TRUE(changed_.wait_for(lock, kLimit, ended));
        }
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    Error lastError() {
        std::lock_guard lock(mutex_);
        return errors_.empty() ? nullptr : errors_.back();
    }
    std::vector<float> progressValues() {
        std::lock_guard lock(mutex_);
        return progress_;
    }

    // Called on the job's thread, after recording.
    std::function<void(std::int64_t)> onStatus;
    std::function<void(float)> onProgress;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::int64_t> statuses_;
    std::vector<Error> errors_;
    std::vector<float> progress_;
};

std::string describe(const Error& error) { return error ? error->description() : "no error"; }

class Backup : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kqtest::processNetwork();
        service = new peers::MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
        for (const char* name : {"ann", "bea", "cid", "dan", "eve", "fay", "gil", "hal", "ivy", "jay", "kim", "lee", "peer"})
            ASSERT_TRUE(service->createAccount(std::string(kAppkey) + "_" + name, std::string(name) + "-pw"));
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }

    void TearDown() override { signOff(); }

    // Signs in on the device of the current home.
    void signIn(const std::string& user) {
        ASSERT_TRUE(service && service->isRunning());
        ASSERT_TRUE(kqtest::setProcessNetwork(true));
        auto facade = TessaVo::sharedInstance();
        ASSERT_FALSE(facade->registerPrivateServerWithParams(peers::MemberProcess::privateServerParams(*service, kAppkey)));
        XMPPManager::sharedInstance()->setTrustedCAFile(service->caFile().string());
        chat = facade->chatManager();
        Error error;
        ASSERT_TRUE(chat->loginWithUsername(user, user + "-pw", &error).has_value() && !error);
        account = user;
    }
    void signOff() {
        if (chat && chat->loginState() != KQChatManager::kLoginStateIdle) chat->logoffWithUnbindDeviceToken(false, nullptr);
        DXDBManager::closeTessavoDatabase();
    }

    // A text message and a file of `fileSize` bytes sent to "peer"; the file's path under the
    // account's chat files, as the send left it.
    std::string sendHistory(std::size_t fileSize, unsigned seed) {
        Error error;
        auto text = KQMessage::initWithReceiver("peer", {KQTextMessageBody::initWithChatObject(KQChatText::initWithText("hello"))});
        chat->sendMessage(text, nullptr, &error);
        EXPECT_FALSE(error) << describe(error);
        auto body = KQFileMessageBody::initWithChatObject(KQChatFile::initWithData(noise(fileSize, seed), "big.bin"));
        auto file = KQMessage::initWithReceiver("peer", {body});
        chat->sendMessage(file, nullptr, &error);
        EXPECT_FALSE(error) << describe(error);
        sentIds = {text->messageId().value_or(""), file->messageId().value_or("")};
        const std::string path = body->localPath().value_or("");
        EXPECT_EQ(path.rfind(platform::Home::libraryPath() + "/appdata/" + account + "/", 0), 0u) << path;
        return path;
    }

    Job& backup(Job& job) {
        chat->asyncBackupMessagesWithProgress(job.progress(), job.completion());
        return job;
    }
    Job& restore(Job& job) {
        chat->asyncRestoreBackupsWithProgress(job.progress(), job.completion());
        return job;
    }

    // Waits for one of the `last` statuses, then for the job to end (its working folder
    // removed, the next job free to start); the statuses reported.
    std::vector<std::int64_t> ended(Job& job, std::initializer_list<std::int64_t> last) {
        auto statuses = job.waitFor(last);
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return !chat->backupOptions(); }, kLimit));
        return statuses;
    }

    // Runs `cancel` when the job reports `atStatus`, or (0) at the progress after its first part.
    static void cancelWhen(Job& job, std::int64_t atStatus, std::function<void()> cancel) {
        if (atStatus) {
            job.onStatus = [=](std::int64_t s) {
                if (s == atStatus) cancel();
            };
        } else {
            job.onProgress = [=](float p) {
                if (p > 0.0f && p < 1.0f) cancel();
            };
        }
    }

    std::vector<std::string> recordedParts() {
        return KQBackupArchive::partAddresses(chat->pushNotificationOptions()->backupPaths().value_or(""));
    }
    // The service's stored file for a part address.
    // Uploads a hand-made archive to the file store and records it as this account's backup.
    void recordArchiveAsBackup(const std::string& archive) {
        Error error;
        auto reply = XDHttpManager::shareManager()->uploadWithApiAfterServerAddress(
            KQConfigManager::shareManager()->urlAppkey() + "/chatfiles", archive,
            Value{{"Authorization", KQConfigManager::shareManager()->restToken()}}, Value::object(), -1, nullptr,
            nullptr, &error);
        ASSERT_FALSE(error);
        auto uploaded = KQUploadReply::fromReply(reply);
        ASSERT_TRUE(uploaded);
        auto record = std::make_shared<KQPushNotificationOptions>();
        record->setBackupPaths(uploaded->remotePath);
        record->setBackupDataSize(fs::file_size(archive));
        record->setBackupTimeInterval(platform::Clock::current()->secondsSince1970());
        ASSERT_TRUE(chat->updatePushOptions(record, &error));
        ASSERT_FALSE(error);
    }
    static fs::path storedFile(const std::string& address) {
        return service->folder() / "data" / "tessavo_chatfiles" / *KQBackupArchive::localPartName(address);
    }
    static bool waitGone(const std::vector<std::string>& addresses) {
        return platform::RunLoop::main().runUntil(
            [&] {
                for (const auto& a : addresses)
                    if (fs::exists(storedFile(a))) return false;
                return true;
            },
            kLimit);
    }
    std::size_t storedCount() {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(service->folder() / "data" / "tessavo_chatfiles"))
            if (e.path().filename().string().find('.') == std::string::npos &&
                e.path().filename().string().rfind("upload-", 0) != 0)
                ++n;
        return n;
    }
    std::string workingDirectory(const char* suffix) { return platform::Home::cachesPath() + "/" + account + suffix; }

    static peers::MessagingService* service;
    kqtest::ScopedTempHome home;
    std::shared_ptr<KQChatManager> chat;
    std::string account;
    std::vector<std::string> sentIds;
};

peers::MessagingService* Backup::service = nullptr;

// A history just over one part goes up as two parts (9,437,184 bytes and the rest), recorded
// with the archive's size; a second device restores it into its own database, keeping what it
// holds, with the chat files in place.
TEST_F(Backup, GoesUpInNineMebibytePartsAndComesBackOnASecondDevice) {
    signIn("ann");
    const std::string attachment = sendHistory(kPartSize + 4096, 1);
    const Data attachmentBytes = platform::readFileData(attachment).value_or(Data{});
    const std::string relative = fs::path(attachment).lexically_relative(platform::Home::libraryPath()).string();

    Job job;
    EXPECT_EQ(ended(backup(job), {5, 6, 7}), (std::vector<std::int64_t>{1, 2, 3, 4, 7})) << describe(job.lastError());
    EXPECT_FALSE(chat->backupOptions());
    EXPECT_FALSE(fs::exists(workingDirectory("_backup")));

    auto options = chat->pushNotificationOptions();
    const auto parts = recordedParts();
    ASSERT_EQ(parts.size(), 2u);
    const std::uint64_t total = options->backupDataSize();
    EXPECT_GT(total, kPartSize);
    EXPECT_EQ(options->backupType(), "ios");
    EXPECT_NEAR(options->backupTimeInterval(), platform::Clock::current()->secondsSince1970(), 300);
    EXPECT_EQ(fs::file_size(storedFile(parts[0])), kPartSize);
    EXPECT_EQ(fs::file_size(storedFile(parts[1])), total - kPartSize);
    const auto progress = job.progressValues();
    EXPECT_EQ(progress, (std::vector<float>{0.0f, static_cast<float>(double(kPartSize) / double(total)), 1.0f, 1.0f}));

    // The parts joined are the archive: the account's chat files and its database.
    const std::string joined = home.path() + "/joined.zip";
    {
        std::ofstream out(joined, std::ios::binary);
        for (const auto& p : parts) out << std::ifstream(storedFile(p), std::ios::binary).rdbuf();
    }
    auto names = platform::zip::entryNames(joined);
    ASSERT_TRUE(names);
    EXPECT_EQ(std::count(names->begin(), names->end(), "ann.db"), 1);
    EXPECT_EQ(std::count(names->begin(), names->end(), relative.substr(std::string("appdata/").size())), 1);

    // The second device.
    signOff();
    {
        kqtest::ScopedTempHome device;
        signIn("ann");
        ASSERT_FALSE(fs::exists(platform::Home::libraryPath() + "/" + relative));
        ASSERT_EQ(recordedParts(), parts) << "the record comes with the user's settings";
        auto own = KQMessage::initWithReceiver("peer", {KQTextMessageBody::initWithChatObject(KQChatText::initWithText("new here"))});
        Error error;
        chat->sendMessage(own, nullptr, &error);
        ASSERT_FALSE(error) << describe(error);

        Job back;
        EXPECT_EQ(ended(restore(back), {4, 5, 6}), (std::vector<std::int64_t>{1, 2, 3, 6}))
            << describe(back.lastError());
        EXPECT_EQ(back.progressValues().front(), 0.0f);
        EXPECT_EQ(back.progressValues().back(), 1.0f);
        for (const auto& id : sentIds) EXPECT_TRUE(DXDBManager::sharedInstance()->fetchMessageForID(id)) << id;
        EXPECT_TRUE(DXDBManager::sharedInstance()->fetchMessageForID(own->messageId().value_or("")));
        EXPECT_EQ(platform::readFileData(platform::Home::libraryPath() + "/" + relative), attachmentBytes);
        EXPECT_FALSE(fs::exists(workingDirectory("_restore")));

        // Restored files never replace those present.
        ASSERT_TRUE(platform::writeFileAtomically(platform::Home::libraryPath() + "/" + relative, Data{'x'}));
        Job again;
        EXPECT_EQ(ended(restore(again), {4, 5, 6}).back(), 6);
        EXPECT_EQ(platform::readFileData(platform::Home::libraryPath() + "/" + relative), Data{'x'});
        signOff();
    }

    // A new backup replaces the record; the old parts go once it is saved.
    signIn("ann");
    Job next;
    EXPECT_EQ(ended(backup(next), {5, 6, 7}).back(), 7);
    EXPECT_NE(recordedParts(), parts);
    EXPECT_TRUE(waitGone(parts));
    for (const auto& p : recordedParts()) EXPECT_TRUE(fs::exists(storedFile(p)));
}

// A restore takes a backup up to seven days old; one second more and the backup is deleted on
// the service and reported missing.
TEST_F(Backup, IsRestoredForSevenDaysThenDeleted) {
    signIn("bea");
    Job none;
    EXPECT_EQ(ended(restore(none), {4, 5, 6}), std::vector<std::int64_t>{5});
    EXPECT_EQ(none.lastError()->errorCode(), KQErrorAttachmentNotFound);

    sendHistory(1000, 2);
    platform::ScopedManualClock clock(platform::Clock::current()->secondsSince1970());
    Job job;
    ASSERT_EQ(ended(backup(job), {5, 6, 7}).back(), 7);
    const auto parts = recordedParts();
    ASSERT_EQ(parts.size(), 1u) << "a small archive is its own part";
    const double recorded = chat->pushNotificationOptions()->backupTimeInterval();

    clock->setSecondsSince1970(recorded + 604800);
    Job within;
    EXPECT_EQ(ended(restore(within), {4, 5, 6}).back(), 6) << describe(within.lastError());

    clock->setSecondsSince1970(recorded + 604801);
    Job late;
    EXPECT_EQ(ended(restore(late), {4, 5, 6}), std::vector<std::int64_t>{5});
    ASSERT_TRUE(late.lastError());
    EXPECT_EQ(late.lastError()->errorCode(), KQErrorAttachmentNotFound);
    EXPECT_EQ(late.lastError()->description(), KQError::localizedDescriptionForKey("KQErrorAttachmentNotFound"));
    EXPECT_TRUE(waitGone(parts));
}

// A backup cancelled at any stage reports 5 without an error, leaves the recorded backup as it
// was, and leaves none of its own parts on the service.
TEST_F(Backup, CancelledAtEachStageLeavesTheRecordedBackup) {
    signIn("cid");
    sendHistory(kPartSize + 4096, 3);
    Job first;
    ASSERT_EQ(ended(backup(first), {5, 6, 7}).back(), 7);
    const auto recorded = recordedParts();
    const std::size_t stored = storedCount();

    struct Case {
        const char* stage;
        std::int64_t atStatus;  // cancel when this status is reported (0: at the first part's progress)
        std::vector<std::int64_t> reports;
    };
    const Case cases[] = {
        {"preparing (the job stops after compressing)", 1, {1, 2, 5}},
        {"compressing", 2, {1, 2, 5}},
        {"uploading, before the first part", 3, {1, 2, 3, 5}},
        {"uploading, after the first part", 0, {1, 2, 3, 5}},
        {"saving the record", 4, {1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        Job job;
        cancelWhen(job, c.atStatus, [&] { chat->cancelBackupMessages(); });
        EXPECT_EQ(ended(backup(job), {5, 6, 7}), c.reports);
        EXPECT_FALSE(job.lastError());
        EXPECT_EQ(recordedParts(), recorded);
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return storedCount() == stored; }, kLimit))
            << storedCount() << " files stored, " << stored << " before";
        EXPECT_FALSE(fs::exists(workingDirectory("_backup")));
    }
    for (const auto& p : recorded) EXPECT_TRUE(fs::exists(storedFile(p)));
}

// An upload the file store answers without naming a stored part fails the backup as refused;
// the recorded backup stays as it was.
TEST_F(Backup, AnUploadAnsweredWithoutAPartFailsAndKeepsTheRecord) {
    signIn("hal");
    sendHistory(1000, 7);
    Job first;
    ASSERT_EQ(ended(backup(first), {5, 6, 7}).back(), 7);
    const auto recorded = recordedParts();
    ASSERT_EQ(recorded.size(), 1u);
    const std::uint64_t size = chat->pushNotificationOptions()->backupDataSize();
    const double time = chat->pushNotificationOptions()->backupTimeInterval();

    const std::string head = R"({"action":"post","path":"/chatfiles","uri":"http://)" + service->host() + ":" +
                             std::to_string(service->httpPort()) + R"(/acme/bak/chatfiles")";
    const struct {
        const char* shape;
        std::string answer;
    } cases[] = {
        {"no entities", head + "}"},
        {"empty entities", head + R"(,"entities":[]})"},
        {"an entity without uuid", head + R"(,"entities":[{"type":"chatfile","share-secret":"s"}]})"},
        {"an empty uuid", head + R"(,"entities":[{"uuid":"","type":"chatfile","share-secret":"s"}]})"},
        {"an empty object", "{}"},
        {"an array", "[]"},
    };
    struct Restore {
        ~Restore() { EXPECT_TRUE(service->cancelUploadAnswer()); }
    } restoreAnswers;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        ASSERT_TRUE(service->orderUploadAnswer(200, c.answer));
        Job job;
        EXPECT_EQ(ended(backup(job), {5, 6, 7}), (std::vector<std::int64_t>{1, 2, 3, 6}));
        ASSERT_TRUE(job.lastError());
        EXPECT_EQ(job.lastError()->errorCode(), KQErrorRequestRefused);
        auto options = chat->pushNotificationOptions();
        EXPECT_EQ(recordedParts(), recorded);
        EXPECT_EQ(options->backupDataSize(), size);
        EXPECT_EQ(options->backupTimeInterval(), time);
        EXPECT_FALSE(fs::exists(workingDirectory("_backup")));
    }
    EXPECT_TRUE(fs::exists(storedFile(recorded.front())));
}

// A restore can be cancelled only while it downloads; later the cancel changes nothing.
TEST_F(Backup, ARestoreIsCancelledOnlyWhileDownloading) {
    signIn("dan");
    sendHistory(kPartSize + 4096, 4);
    Job job;
    ASSERT_EQ(ended(backup(job), {5, 6, 7}).back(), 7);

    struct Case {
        const char* stage;
        std::int64_t atStatus;  // 0: at the first part's progress
        std::vector<std::int64_t> reports;
    };
    const Case cases[] = {
        {"downloading", 1, {1, 4}},
        {"downloading, after the first part", 0, {1, 4}},
        {"unpacking", 2, {1, 2, 3, 6}},
        {"importing", 3, {1, 2, 3, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        Job back;
        cancelWhen(back, c.atStatus, [&] { chat->cancelRestoreBackups(); });
        EXPECT_EQ(ended(restore(back), {4, 5, 6}), c.reports);
        EXPECT_FALSE(back.lastError());
        EXPECT_FALSE(fs::exists(workingDirectory("_restore")));
    }
}

// One job at a time: a second backup or a restore started while a backup runs is refused with
// the running job's kind, and the running one goes on; nobody signed in, nothing starts.
TEST_F(Backup, OneJobRunsAtATime) {
    signIn("eve");
    sendHistory(1000, 5);
    Job second, restoring;
    Job running;
    running.onStatus = [&](std::int64_t s) {
        if (s != 2) return;
        backup(second);
        restore(restoring);
        // Hold the running job until both have answered.
        second.waitFor({5, 6, 7});
        restoring.waitFor({4, 5, 6});
    };
    EXPECT_EQ(ended(backup(running), {5, 6, 7}).back(), 7);
    EXPECT_EQ(second.waitFor({5, 6, 7}), std::vector<std::int64_t>{6});
    EXPECT_EQ(restoring.waitFor({4, 5, 6}), std::vector<std::int64_t>{5});
    for (Job* refused : {&second, &restoring}) {
        ASSERT_TRUE(refused->lastError());
        EXPECT_EQ(refused->lastError()->errorCode(), KQErrorTooManyOperations);
        EXPECT_EQ(refused->lastError()->description(),
                  KQError::localizedDescriptionForKey("KQErrorTooManyOperations_Backup"));
    }

    signOff();
    Job out, outRestore;
    EXPECT_EQ(ended(backup(out), {5, 6, 7}), std::vector<std::int64_t>{6});
    EXPECT_EQ(ended(restore(outRestore), {4, 5, 6}), std::vector<std::int64_t>{5});
    for (Job* refused : {&out, &outRestore}) {
        ASSERT_TRUE(refused->lastError());
        EXPECT_EQ(refused->lastError()->errorCode(), KQErrorNotLogin);
    }
}

// A recorded archive whose entries name paths outside its folder is refused whole: nothing of it
// is written anywhere and the restore fails.
TEST_F(Backup, AnArchiveReachingOutsideItsFolderIsRefused) {
    signIn("fay");
    const char* entries[] = {"../escape.txt", "/tmp/tessavo-absolute.txt", "fay/../../escape.txt", "fay/..\\escape.txt"};
    for (const char* entry : entries) {
        SCOPED_TRACE(entry);
        const std::string archive = home.path() + "/evil.zip";
        ASSERT_NO_FATAL_FAILURE(writeZip(archive, {{"fay/chat/ok.txt", "ok"}, {entry, "evil"}}));
        // Uploaded and recorded as a backup of this account.
        ASSERT_NO_FATAL_FAILURE(recordArchiveAsBackup(archive));

        Job back;
        EXPECT_EQ(ended(restore(back), {4, 5, 6}), (std::vector<std::int64_t>{1, 2, 5}));
        ASSERT_TRUE(back.lastError());
        EXPECT_EQ(back.lastError()->errorCode(), KQErrorFailure);
        EXPECT_EQ(describe(back.lastError()), KQError::localizedDescriptionForKey("KQErrorFailure_Decompression"));
        EXPECT_FALSE(fs::exists(platform::Home::cachesPath() + "/escape.txt"));
        EXPECT_FALSE(fs::exists(platform::Home::libraryPath() + "/escape.txt"));
        EXPECT_FALSE(fs::exists("/tmp/tessavo-absolute.txt"));
        EXPECT_FALSE(fs::exists(platform::Home::libraryPath() + "/appdata/fay/chat/ok.txt"));
        EXPECT_FALSE(fs::exists(workingDirectory("_restore")));
    }
}

// The file store's DELETE takes only the uploader's own token; the uploader also reads a
// restricted file without its share secret, another user of the application does not.
TEST_F(Backup, OnlyTheUploaderDeletesOrReadsAStoredPartWithoutItsSecret) {
    signIn("gil");
    const std::string source = home.path() + "/part";
    ASSERT_TRUE(platform::writeFileAtomically(source, noise(100, 6)));
    Error error;
    auto reply = XDHttpManager::shareManager()->uploadWithApiAfterServerAddress(
        KQConfigManager::shareManager()->urlAppkey() + "/chatfiles", source,
        Value{{"Authorization", KQConfigManager::shareManager()->restToken()}}, Value::object(), -1, nullptr, nullptr,
        &error);
    ASSERT_FALSE(error);
    const auto address = KQUploadReply::fromReply(reply)->remotePath;
    ASSERT_TRUE(fs::exists(storedFile(address)));

    // Another user's token, granted by the service.
    const std::string base = "http://" + service->host() + ":" + std::to_string(service->httpPort()) + "/acme/bak";
    platform::net::HTTPRequest grant(base + "/token");
    grant.setRequestMethod("POST");
    grant.addRequestHeader("Content-Type", "application/json");
    const std::string grantBody = R"({"grant_type":"password","username":"fay","password":"fay-pw"})";
    grant.setPostBody(Data(grantBody.begin(), grantBody.end()));
    grant.startSynchronous();
    ASSERT_EQ(grant.responseStatusCode(), 200);
    const std::string other = "Bearer " + Value::parse(grant.responseString())["access_token"].get<std::string>();

    auto send = [&](const char* method, const std::string& authorization) {
        platform::net::HTTPRequest request(address);
        request.setRequestMethod(method);
        if (!authorization.empty()) request.addRequestHeader("Authorization", authorization);
        request.startSynchronous();
        return request.responseStatusCode();
    };
    const std::string own = KQConfigManager::shareManager()->restToken();
    EXPECT_EQ(send("GET", own), 200);
    EXPECT_EQ(send("GET", other), 401);
    EXPECT_EQ(send("GET", ""), 401);

    struct Case {
        const char* who;
        std::string authorization;
        long status;
    };
    const Case cases[] = {{"nobody", "", 401},
                          {"a forged token", "Bearer forged", 401},
                          {"another user of the application", other, 401},
                          {"the uploader", own, 200},
                          {"the uploader again", own, 404}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        EXPECT_EQ(send("DELETE", c.authorization), c.status);
        EXPECT_EQ(fs::exists(storedFile(address)), c.status == 401);
    }
}

// Signing off ends the running job: a backup stops before its next part and records nothing,
// not even under the account signed in next; a restore stops before it merges.
TEST_F(Backup, SignOffCancelsTheRunningJobAndNothingGoesToTheNextAccount) {
    signIn("jay");
    ASSERT_TRUE(recordedParts().empty());
    signOff();
    signIn("ivy");
    sendHistory(kPartSize + 4096, 8);
    const std::size_t stored = storedCount();

    // After the first of two parts: ivy signs off and jay signs in on the same device.
    Job job;
    job.onProgress = [&](float p) {
        if (p <= 0.0f || p >= 1.0f) return;
        job.onProgress = nullptr;
        chat->logoffWithUnbindDeviceToken(false, nullptr);
        Error error;
        EXPECT_TRUE(chat->loginWithUsername("jay", "jay-pw", &error).has_value() && !error) << describe(error);
    };
    EXPECT_EQ(ended(backup(job), {5, 6, 7}), (std::vector<std::int64_t>{1, 2, 3, 5}));
    EXPECT_FALSE(job.lastError());
    account = "jay";
    EXPECT_TRUE(recordedParts().empty()) << "ivy's backup recorded for jay";
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return storedCount() == stored; }, kLimit))
        << "the part that went up is deleted again";
    EXPECT_FALSE(fs::exists(platform::Home::cachesPath() + "/ivy_backup"));
    signOff();

    // Ivy's backup, then a restore she signs off from while it imports.
    signIn("ivy");
    Job full;
    ASSERT_EQ(ended(backup(full), {5, 6, 7}).back(), 7);
    Job back;
    back.onStatus = [&](std::int64_t s) {
        if (s == 3) chat->logoffWithUnbindDeviceToken(false, nullptr);
    };
    EXPECT_EQ(ended(restore(back), {4, 5, 6}), (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_FALSE(back.lastError());
    EXPECT_FALSE(fs::exists(workingDirectory("_restore")));
}

// A restore whose archive holds no database of the account, or one that does not read as a
// database, fails: the merge must succeed.
TEST_F(Backup, ARestoreWithoutAReadableDatabaseFails) {
    signIn("kim");
    const struct {
        const char* shape;
        std::vector<std::pair<std::string, std::string>> entries;
    } cases[] = {
        {"no database", {{"kim/chat/ok.txt", "ok"}}},
        {"a database that does not read", {{"kim/chat/ok.txt", "ok"}, {"kim.db", std::string(8192, 'x')}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const std::string archive = home.path() + "/backup.zip";
        ASSERT_NO_FATAL_FAILURE(writeZip(archive, c.entries));
        ASSERT_NO_FATAL_FAILURE(recordArchiveAsBackup(archive));

        Job back;
        EXPECT_EQ(ended(restore(back), {4, 5, 6}), (std::vector<std::int64_t>{1, 2, 3, 5}));
        ASSERT_TRUE(back.lastError());
        EXPECT_EQ(back.lastError()->errorCode(), KQErrorFailure);
        EXPECT_EQ(describe(back.lastError()), KQError::localizedDescriptionForKey("KQErrorFailure_Decompression"));
        EXPECT_FALSE(fs::exists(workingDirectory("_restore")));
        fs::remove(archive);
    }
}

// A restored database that reads only in part, or holds none of the account's tables, is
// merged as far as it reads and the restore fails saying how much came back: never "finished"
// for a part, never a refusal of the rows that read.
TEST_F(Backup, ARestoreOfADamagedOrForeignDatabaseMergesWhatReadsAndSaysHowMuch) {
    signIn("lee");
    auto db = DXDBManager::sharedInstance();
    constexpr int kMessages = 300;
    // The account's history as its backup database holds it; the account is emptied after.
    auto makeDatabase = [&](const std::string& path) {
        DXDBManager::MessageList messages;
        for (int i = 0; i < kMessages; ++i) {
            auto m = KQMessage::initMessageWithID("h" + std::to_string(i), "peer", "lee", {});
            m->setConversationChatter("peer");
            m->setTimestamp(1000 + i);
            m->setExt(Value{{"pad", std::string(200, 'x')}});
            messages.push_back(m);
        }
        auto conversation = std::make_shared<KQConversation>();
        conversation->setInternal(KQConversationInternal::initWithChatter("peer", KQConversationTypeChat));
        ASSERT_TRUE(db->insertConversations({conversation}, "lee"));
        ASSERT_TRUE(db->insertMessages(messages, "lee"));
        ASSERT_TRUE(db->snapshotDatabase("lee", path));
        ASSERT_TRUE(db->deleteAllConversationsForAccount("lee", true));
    };
    const std::string table = "MessageV1";
    const struct {
        const char* shape;
        std::function<int(const std::string&)> damage;  // the rows that still read
        std::string says;
    } cases[] = {
        {"a damaged leaf page",
         [&](const std::string& path) {
             const auto leaves = kqtest::leafPages(path, table);
             EXPECT_GE(leaves.size(), 5u);
             const auto page = leaves[leaves.size() / 2];
             const int lost = kqtest::rowsOnPage(path, table, page);
             EXPECT_GT(lost, 0);
             kqtest::damagePage(path, page);
             return kMessages - lost;
         },
         "; 1 damaged stretch of the backup did not read)"},
        {"a valid database without the account's tables",
         [&](const std::string& path) {
             fs::remove(path);
             SQLite::Database other(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             other.exec("CREATE TABLE Notes (text VARCHAR)");
             return 0;
         },
         "(0 messages of 0 and 0 conversations of 0 restored; the backup holds no message table)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const std::string database = home.path() + "/lee.db";
        ASSERT_NO_FATAL_FAILURE(makeDatabase(database));
        const int readable = c.damage(database);
        const Data file = platform::readFileData(database).value_or(Data{});
        const std::string bytes(file.begin(), file.end());
        ASSERT_FALSE(bytes.empty());
        const std::string archive = home.path() + "/backup.zip";
        ASSERT_NO_FATAL_FAILURE(writeZip(archive, {{"lee.db", bytes}}));
        ASSERT_NO_FATAL_FAILURE(recordArchiveAsBackup(archive));

        Job back;
        EXPECT_EQ(ended(restore(back), {4, 5, 6}), (std::vector<std::int64_t>{1, 2, 3, 5}));
        ASSERT_TRUE(back.lastError());
        EXPECT_EQ(back.lastError()->errorCode(), KQErrorFailure);
        const std::string text = describe(back.lastError());
        EXPECT_EQ(text.rfind(KQError::localizedDescriptionForKey("KQErrorFailure_Restore"), 0), 0u) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        if (readable > 0) {
            const std::string counts = "(" + std::to_string(readable) + " messages of " + std::to_string(readable) +
                                       " and 1 conversation of 1 restored";
            EXPECT_NE(text.find(counts), std::string::npos) << text;
        }
        auto all = db->fetchAllMessagesForChatter("peer", "lee");
        EXPECT_EQ(all ? all->size() : 0u, std::size_t(readable)) << "every row that reads is merged";
        EXPECT_FALSE(fs::exists(workingDirectory("_restore")));
        ASSERT_TRUE(db->deleteAllConversationsForAccount("lee", true));
        fs::remove(archive);
        fs::remove(database);
    }
}

}  // namespace
