// KQChatManager: backup of the signed-in account's chat history (a snapshot of its database and
// its chat files, zipped, cut into parts, uploaded to the service's file store and recorded in
// the user's push settings) and its restore, merged into the account database.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQBackupArchive.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/internal/KQUploadReply.h"
#include "ChatService/KQChatManager/types/KQBackupOptions.h"
#include "ChatService/KQPushManager/KQPushNotificationOptions.h"
#include "Utility/Category/NSDate+KQCategory.h"
#include "Utility/Category/NSFileManager+KQCategory.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XDHttpManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQLog.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/ZipArchive.h"
#include "platform/net/HTTPRequest.h"

namespace {

namespace fs = std::filesystem;
using platform::Value;
using Paths = std::vector<std::string>;
using ErrorPtr = KQChatManager::ErrorPtr;

// A backup older than this (seconds) counts as gone.
constexpr double kBackupLifetime = 604'800;
constexpr std::int64_t kHttpDelete = 2;

// Reported statuses.
constexpr std::int64_t kReportBackupPreparing = 1;
constexpr std::int64_t kReportBackupCompressing = 2;
constexpr std::int64_t kReportBackupUploading = 3;
constexpr std::int64_t kReportBackupSaving = 4;
constexpr std::int64_t kReportBackupCancelled = 5;
constexpr std::int64_t kReportBackupFailed = 6;
constexpr std::int64_t kReportBackupFinished = 7;
// Restore codes start again at 1 and overlap the backup codes: 4 is saving in a backup but
// cancelled in a restore. A status therefore has a meaning only together with the call it was
// reported for. These codes are also separate from the KQBackupOptions statuses kept in the job.
constexpr std::int64_t kReportRestoreDownloading = 1;
constexpr std::int64_t kReportRestoreUnpacking = 2;
constexpr std::int64_t kReportRestoreImporting = 3;
constexpr std::int64_t kReportRestoreCancelled = 4;
constexpr std::int64_t kReportRestoreFailed = 5;
constexpr std::int64_t kReportRestoreFinished = 6;

std::string loginAccount() { return KQConfigManager::shareManager()->loginAccount(); }
// The account database's file name (the database manager lower-cases the account).
std::string databaseFileName(const std::string& account) { return KQModelJSON::lowercased(account) + ".db"; }
// For account "anna" and suffix "_backup" this is "anna_backup" in the caches folder. The job and
// _cancelBackupJob each build the path on their own, so both must use the same suffix or a cancel
// would miss the folder.
std::string workingDirectory(const std::string& account, const char* suffix) {
    return platform::Home::cachesPath() + "/" + account + suffix;
}
// The running job's own token; the signed-in account's when no job holds one.
Value authorization(const std::shared_ptr<KQBackupOptions>& job) {
    // _claimBackupJob stores the token in the job, so requests made for a running job keep the
    // credentials of the account that started it, even when the login changes.
    std::string token = job ? job->restToken() : std::string();
    if (token.empty()) token = KQConfigManager::shareManager()->restToken();
    return Value{{"Authorization", token}};
}

// The error_code forms of the filesystem calls are used in these helpers so that a missing or
// unreadable path gives false instead of an exception on a background queue.
bool isDirectory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}
bool isFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}
// A path that does not exist is no error, and a failed removal is ignored, so this can be called
// on a folder that another thread has already removed.
void removeTree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}
// Clears what an earlier run left behind before making the folder. Success is read from ec, since
// create_directories also returns false when the folder is already there.
bool freshDirectory(const std::string& path) {
    removeTree(path);
    std::error_code ec;
    fs::create_directories(path, ec);
    return !ec;
}
// Makes the folder (with its parents) when missing and keeps it out of device backups.
void folderOutOfBackups(const fs::path& path) {
    std::error_code ec;
    // An existing folder is left as it is, its backup attribute included; only a folder made here
    // gets the attribute.
    if (fs::exists(path, ec)) return;
    fs::create_directories(path, ec);
    kqAddSkipBackupAttributeToItemAtPath(path.string());
}

// 1009 naming the running job's kind.
ErrorPtr busyWith(const KQBackupOptions& running) {
    return KQError::errorWithCodeAndKey(KQErrorTooManyOperations, running.type() == KQBackupOptions::kTypeRestore
                                                                      ? "KQErrorTooManyOperations_Restore"
                                                                      : "KQErrorTooManyOperations_Backup");
}

// Gives 0 when the size cannot be read. In the transfer loops such a part just adds nothing to the
// progress.
std::uint64_t fileSize(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

}  // namespace

// Hands out a shared pointer taken under the lock, so the job object outlives the moment
// _endBackupJob clears the slot. Null means that no job is running.
std::shared_ptr<KQBackupOptions> KQChatManager::backupOptions() {
    platform::MutexLock lock(backupLock_);
    return backupOptions_;
}

// Tells whether a job may start: an account is signed in, its database is open, and the slot is
// free. The lock is released on return, so the answer about the slot can be out of date at once;
// _claimBackupJob therefore looks again.
KQChatManager::ErrorPtr KQChatManager::_checkBeforeMessagesOption() {
    // The login info keeps the user name after a sign-off; the account database is open only
    // while signed in.
    const std::string account = loginAccount();
    auto database = DXDBManager::sharedInstance();
    // The database manager's account is in lower case, so the login name is lowered before the
    // comparison: "Anna" matches a database opened for "anna".
    if (account.empty() || !database->databaseQueue() ||
        database->loginAccount().value_or("") != KQModelJSON::lowercased(account))
        return KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorServerNotLogin");
    platform::MutexLock lock(backupLock_);
    return backupOptions_ ? busyWith(*backupOptions_) : nullptr;
}

std::vector<std::string> KQChatManager::_allFilesAtPath(const std::string& path) {
    return KQBackupArchive::allFilesAtPath(path);
}

// Last step of every job that was claimed, whether it finished, failed or was cancelled. Until the
// slot is cleared here, _claimBackupJob refuses any other job.
void KQChatManager::_endBackupJob(const std::string& root) {
    // Removed before the job lets go, so the next job's folder of the same name is its own.
    removeTree(root);
    platform::MutexLock lock(backupLock_);
    backupOptions_ = nullptr;
}

// There is one job slot, so at most one of the two calls finds something to cancel. For a restore
// the limit is kRestoreUnpacked, while cancelRestoreBackups uses kRestoreDownloading: a sign-off
// also stops a restore that the user can no longer cancel.
void KQChatManager::_cancelBackupJobsForSignOff() {
    _cancelBackupJob(KQBackupOptions::kTypeBackup, KQBackupOptions::kBackupUploaded, KQBackupOptions::kBackupCancelled,
                     "_backup");
    _cancelBackupJob(KQBackupOptions::kTypeRestore, KQBackupOptions::kRestoreUnpacked,
                     KQBackupOptions::kRestoreCancelled, "_restore");
}

// True while the job is not cancelled and both the login and the open database still belong to the
// account that claimed it. A job of "Anna" needs the login "Anna" and the database "anna"; after a
// switch to "Bob" it is no longer owned.
bool KQChatManager::_backupJobStillOwned(const std::shared_ptr<KQBackupOptions>& job) {
    if (!job || job->isCancelled()) return false;
    const std::string account = job->account();
    return !account.empty() && loginAccount() == account &&
           DXDBManager::sharedInstance()->loginAccount().value_or("") == KQModelJSON::lowercased(account);
}

// Marks the running job as cancelled if it is of the given type and its status lies between 0 and
// lastStatus; otherwise nothing happens. The slot is not freed here: the job finds the mark
// through isCancelled, reports the cancellation and ends itself with _endBackupJob.
void KQChatManager::_cancelBackupJob(std::int32_t type, std::int64_t lastStatus, std::int64_t cancelled,
                                     const char* folderSuffix) {
    std::shared_ptr<platform::net::HTTPRequest> request;
    std::string account;
    bool hit = false;
    {
        // The status is tested and changed under one lock. What is needed later is copied out, so
        // that cancelling the request and deleting files happen without holding backupLock_.
        platform::MutexLock lock(backupLock_);
        if (backupOptions_ && backupOptions_->type() == type && backupOptions_->status() >= 0 &&
            backupOptions_->status() <= lastStatus) {
            backupOptions_->setStatus(cancelled);
            request = backupOptions_->request();
            account = backupOptions_->account();
            hit = true;
        }
    }
    if (request) request->cancel();
    // The job's own account names the folder, because the login may already have changed. Removing
    // it can make a step that is still running fail, so the jobs test isCancelled before they look
    // at a step's result.
    if (hit) removeTree(workingDirectory(account.empty() ? loginAccount() : account, folderSuffix));
}

// ---- backup -----------------------------------------------------------------------------

void KQChatManager::asyncBackupMessagesWithProgress(BackupProgress progress, BackupStatusCompletion completion) {
    // Holding self keeps the manager alive for the whole job. Both callbacks are called by the job
    // on the global queue's thread, not on the caller's.
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, progress = std::move(progress), completion = std::move(completion)] {
        self->_backupJob(progress, completion);
    });
}

// Puts the job into the slot, or returns why it cannot. Account and token are filled in before the
// job becomes visible there, so a thread that gets it from backupOptions finds both set.
KQChatManager::ErrorPtr KQChatManager::_claimBackupJob(const std::shared_ptr<KQBackupOptions>& job) {
    if (auto error = _checkBeforeMessagesOption()) return error;
    job->setAccount(loginAccount(), KQConfigManager::shareManager()->restToken());
    platform::MutexLock lock(backupLock_);
    // A job that started between the check and here wins.
    if (backupOptions_) return busyWith(*backupOptions_);
    backupOptions_ = job;
    return nullptr;
}

// Runs a whole backup on the calling thread: claim, snapshot and zip, upload, save the record,
// delete the replaced parts. The new parts are recorded before the old ones are deleted, so a
// failure on the way leaves the earlier backup usable.
void KQChatManager::_backupJob(const BackupProgress& progress, const BackupStatusCompletion& completion) {
    // The completion is called once for every stage as well as for the outcome, so callers must
    // look at the status and not take the first call as the end.
    auto report = [&](std::int64_t status, ErrorPtr error) {
        if (completion) completion(status, std::move(error));
    };
    const std::string account = loginAccount();
    const std::string root = workingDirectory(account, "_backup");
    auto job = KQBackupOptions::initWithBackup("Backup");
    if (auto error = _claimBackupJob(job)) {
        report(kReportBackupFailed, error);
        return;
    }
    // The parts of the backup recorded so far go only once the new record is saved.
    const auto previous = pushNotificationOptions();
    const Paths previousParts = KQBackupArchive::partAddresses(previous ? previous->backupPaths().value_or("") : "");

    // The stages run in a lambda called on the spot, so a return in any of them still reaches the
    // two lines after it. Leaving the method itself early would keep the slot occupied, and later
    // jobs would be refused.
    [&] {
        // Prepare.
        report(kReportBackupPreparing, nullptr);
        freshDirectory(root);
        const std::string library = platform::Home::libraryPath();
        std::string filesPath = library + "/appdata/" + account;
        // An account without a folder of chat files is no error: with an empty path the archive
        // holds the database alone. A missing database file, in contrast, ends the backup just
        // below.
        if (!isDirectory(library + "/appdata") || !isDirectory(filesPath)) filesPath.clear();
        const std::string dbPath = library + "/tessavoDB/" + databaseFileName(account);
        if (!KQModelJSON::isSafePathComponent(account) || !isFile(dbPath)) {
            report(kReportBackupFailed,
                   KQError::errorWithCodeAndKey(KQErrorAttachmentNotFound, "KQErrorAttachmentNotFound"));
            return;
        }
        job->setStatus(KQBackupOptions::kBackupDatabaseFound);

        // Compress: a snapshot of the database taken on its queue, never the live file.
        report(kReportBackupCompressing, nullptr);
        // The snapshot has the same file name as the live database. The archive entry takes that
        // name, and the restore looks for exactly that file: "anna.db" for account "Anna".
        const std::string snapshot = root + "/" + databaseFileName(account);
        std::optional<Paths> parts;
        std::uint64_t totalSize = 0;
        // parts stays empty when either the snapshot or the packing fails, so both end in the same
        // compression error.
        if (DXDBManager::sharedInstance()->snapshotDatabase(KQModelJSON::lowercased(account), snapshot))
            parts = _compressionFilesWithDBPath(snapshot, filesPath, root, &totalSize);
        // Tested before parts, because a cancel removes the working folder and may be what made
        // the step fail. It is then reported as cancelled and not as an error.
        if (job->isCancelled()) return;
        if (!parts) {
            report(kReportBackupFailed,
                   KQError::errorWithCodeAndKey(KQErrorFailure, "KQErrorFailure_Compression"));
            return;
        }
        job->setStatus(KQBackupOptions::kBackupCompressed);

        // Upload.
        report(kReportBackupUploading, nullptr);
        if (progress) progress(0.0f);
        ErrorPtr error;
        auto addresses = _uploadBackupsWithPaths(*parts, static_cast<float>(totalSize), progress, &error);
        // A cancel can arrive after the last part was stored. Those parts are in no record yet, so
        // they are deleted here; when addresses is empty, _uploadBackupsWithPaths has already done
        // that.
        if (job->isCancelled()) {
            if (addresses) _asyncDeleteBackupsWithPaths(*addresses);
            return;
        }
        if (!addresses) {
            report(kReportBackupFailed, error);
            return;
        }
        if (progress) progress(1.0f);
        job->setStatus(KQBackupOptions::kBackupUploaded);

        // Save the record; a job cancelled up to here leaves the recorded backup as it was.
        report(kReportBackupSaving, nullptr);
        // Recorded only for the account that made it, while it is still signed in.
        if (!_backupJobStillOwned(job)) {
            _asyncDeleteBackupsWithPaths(*addresses);
            return;
        }
        auto record = std::make_shared<KQPushNotificationOptions>();
        std::string joined;
        // The addresses are stored as one comma-separated string, such as "p1,p2", which
        // KQBackupArchive::partAddresses takes apart again.
        for (const auto& address : *addresses) joined += (joined.empty() ? "" : ",") + address;
        record->setBackupPaths(joined);
        // This is the size of the whole archive. The restore uses it as the total for its download
        // progress.
        record->setBackupDataSize(totalSize);
        // Milliseconds divided by 1000 give the seconds in which _restoreJob measures the age of
        // the backup.
        record->setBackupTimeInterval(kq_timeIntervalSince1970InMilliSecond() / 1000.0);
        error = nullptr;
        updatePushOptions(record, &error);
        if (error) {
            // Unrecorded parts would never be found again.
            _asyncDeleteBackupsWithPaths(*addresses);
            // A cancelled job is left to the report after the lambda, so the caller does not get a
            // failure and a cancellation for the same job.
            if (!job->isCancelled()) report(kReportBackupFailed, error);
            return;
        }
        Paths stale;
        // An address that is also in the new record must stay. With a and b recorded before and b
        // and c now, only a is deleted.
        for (const auto& old : previousParts)
            if (std::find(addresses->begin(), addresses->end(), old) == addresses->end()) stale.push_back(old);
        _asyncDeleteBackupsWithPaths(stale);
        if (job->isCancelled()) return;
        job->setStatus(KQBackupOptions::kBackupFinished);
        report(kReportBackupFinished, nullptr);
    }();

    if (job->isCancelled()) report(kReportBackupCancelled, nullptr);
    _endBackupJob(root);
}

// Packs the chat files and the database into one zip and cuts it into parts for the upload.
// Returns nothing when packing or cutting fails or the job is cancelled. *totalSize is set only on
// success.
std::optional<Paths> KQChatManager::_compressionFilesWithDBPath(const std::string& dbPath, const std::string& filesPath,
                                                                const std::string& rootPath,
                                                                std::uint64_t* totalSize) {
    const std::string account = loginAccount();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.0f", kq_timeIntervalSince1970InMilliSecond());
    const std::string archive = rootPath + "/" + account + "_" + stamp + ".zip";
    std::vector<platform::zip::Entry> entries;
    if (!filesPath.empty()) {
        // Named from the account's folder on: "<account>/<path below it>".
        const fs::path base = fs::path(filesPath).parent_path();
        // Relative to the parent folder, ".../appdata/anna/img/1.jpg" becomes "anna/img/1.jpg".
        // _importBackupsWithRootPath relies on this leading account folder to find the files and
        // to place them under appdata again.
        for (const auto& file : _allFilesAtPath(filesPath))
            entries.push_back({fs::path(file).lexically_relative(base).generic_string(), file});
    }
    if (!dbPath.empty()) entries.push_back({fs::path(dbPath).filename().string(), dbPath});
    if (!platform::zip::createArchive(archive, entries)) {
        KQLog("backup archive could not be made: %s", archive.c_str());
        return std::nullopt;
    }
    auto job = backupOptions();
    // Also handed to cutArchive, so that a cancel can stop the cutting midway. Without a job in
    // the slot it answers false.
    auto cancelled = [job] { return job && job->isCancelled(); };
    if (cancelled()) return std::nullopt;
    // Measured before the cut, since the archive may be deleted right after it.
    const std::uint64_t size = fileSize(archive);
    auto parts = KQBackupArchive::cutArchive(archive, KQBackupArchive::kPartSize, cancelled);
    if (!parts) return std::nullopt;
    // The parts hold every byte now.
    if (parts->size() > 1) removeTree(archive);
    if (totalSize) *totalSize = size;
    return parts;
}

// All or nothing: returns one address per part, in the order of paths, or nothing after asking for
// the deletion of the parts already stored. A null failure together with an empty result means
// that the loop stopped because the job was cancelled or no longer owned.
std::optional<Paths> KQChatManager::_uploadBackupsWithPaths(const Paths& paths, float totalSize,
                                                            const BackupProgress& progress, ErrorPtr* error) {
    auto config = KQConfigManager::shareManager();
    std::string api = config->urlAppkey();
    // The suffix is added only to a real address, so an empty one stays recognisable as empty.
    if (!api.empty()) api += "/chatfiles";
    auto job = backupOptions();
    Paths addresses;
    ErrorPtr failure;
    std::uint64_t sent = 0;
    for (const auto& part : paths) {
        // Checked before every part, so after a cancel or a change of account no further part is
        // sent.
        if (job && !_backupJobStillOwned(job)) break;
        std::shared_ptr<platform::net::HTTPRequest> request;
        auto reply = XDHttpManager::shareManager()->uploadWithApiAfterServerAddress(
            api, part, authorization(job), Value::object(), -1, nullptr,
            [&](const std::shared_ptr<platform::net::HTTPRequest>& r) { request = r; }, &failure);
        if (job) job->setRequest(request);
        if (failure) break;
        // An answer that names no stored file is no upload.
        auto stored = KQUploadReply::fromReply(reply);
        if (!stored || stored->uuid.empty()) {
            failure = KQError::errorWithCodeAndKey(KQErrorRequestRefused, "KQErrorRequestRefused");
            break;
        }
        addresses.push_back(stored->remotePath);
        if (progress) {
            // The size has to be read before the file is removed below. Parts of 6 and 4 bytes out
            // of 10 report 0.6 and then 1.0.
            sent += fileSize(part);
            progress(static_cast<float>(static_cast<double>(sent) / totalSize));
        }
        std::error_code ec;
        // A stored part is no longer needed locally, so its disk space is freed while the
        // remaining parts are still being sent.
        fs::remove(part, ec);
    }
    // An error in a cancelled job may be just the effect of the cancel, so it is not passed on.
    if (job && job->isCancelled()) failure = nullptr;
    if (error) *error = failure;
    // Comparing the counts covers every way out of the loop at once: a failed request, a refused
    // answer, a cancel and a lost account.
    if (addresses.size() != paths.size()) {
        _asyncDeleteBackupsWithPaths(addresses);
        return std::nullopt;
    }
    return addresses;
}

void KQChatManager::_asyncDeleteBackupsWithPaths(const Paths& paths) {
    if (paths.empty()) return;
    // Taken now and not inside the block: by the time that runs, the job may have left the slot,
    // and the signed-in account's token would be used instead of the job's.
    const Value headers = authorization(backupOptions());
    platform::DispatchQueue::global()->async([paths, headers] {
        // Nobody waits for these requests and their errors are dropped, so a part that cannot be
        // deleted does not change the result of a job.
        for (const auto& address : paths)
            XDHttpManager::shareManager()->httpWithFullPath(address, kHttpDelete, headers, Value::object(), -1, 1,
                                                            nullptr);
    });
}

// Works up to and including kBackupUploaded. It returns without waiting for the job; the cancelled
// status reaches the completion that was passed to the backup.
void KQChatManager::cancelBackupMessages() {
    _cancelBackupJob(KQBackupOptions::kTypeBackup, KQBackupOptions::kBackupUploaded, KQBackupOptions::kBackupCancelled,
                     "_backup");
}

// ---- restore ----------------------------------------------------------------------------

void KQChatManager::asyncRestoreBackupsWithProgress(BackupProgress progress, BackupStatusCompletion completion) {
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, progress = std::move(progress), completion = std::move(completion)] {
        self->_restoreJob(progress, completion);
    });
}

// Built like _backupJob: claim the slot, run the stages in a lambda, then report a cancel and
// clean up. The stages are download, unpack and import, and each starts only when the one before
// gave a result.
void KQChatManager::_restoreJob(const BackupProgress& progress, const BackupStatusCompletion& completion) {
    auto report = [&](std::int64_t status, ErrorPtr error) {
        if (completion) completion(status, std::move(error));
    };
    const std::string account = loginAccount();
    const std::string root = workingDirectory(account, "_restore");
    auto job = KQBackupOptions::initWithRestore("Restore");
    if (auto error = _claimBackupJob(job)) {
        report(kReportRestoreFailed, error);
        return;
    }

    [&] {
        auto options = pushNotificationOptions();
        const std::string joined = options ? options->backupPaths().value_or("") : "";
        bool missing = false;
        // Age and limit are both in seconds: a backup 8 days old is 691,200 seconds old, which is
        // more than 604,800, so its parts are deleted and the restore reports that nothing was
        // found. A joined string that is not empty also proves that options is not null.
        if (!joined.empty() &&
            kq_timeIntervalSince1970InMilliSecond() / 1000.0 - options->backupTimeInterval() > kBackupLifetime) {
            _asyncDeleteBackupsWithPaths(KQBackupArchive::partAddresses(joined));
            missing = true;
        }
        const Paths addresses = KQBackupArchive::partAddresses(joined);
        if (missing || addresses.empty() || !KQModelJSON::isSafePathComponent(account)) {
            report(kReportRestoreFailed,
                   KQError::errorWithCodeAndKey(KQErrorAttachmentNotFound, "KQErrorAttachmentNotFound"));
            return;
        }

        // Download.
        freshDirectory(root);
        report(kReportRestoreDownloading, nullptr);
        if (progress) progress(0.0f);
        ErrorPtr error;
        auto parts = _downloadBackupsWithPaths(addresses, root, static_cast<float>(options->backupDataSize()),
                                               progress, &error);
        // As in the backup, the cancel is tested before the result, since it also removes the
        // folder the parts were written to.
        if (job->isCancelled()) return;
        if (!parts) {
            // error can be null here: the download also stops without one when the account has
            // changed. The general download error is used then, so the failure does not arrive
            // without a reason.
            report(kReportRestoreFailed, error ? error
                                               : KQError::errorWithCodeAndKey(KQErrorAttachmentDownloadFailure,
                                                                              "KQErrorAttachmentDownloadFailure"));
            return;
        }
        if (progress) progress(1.0f);
        job->setStatus(KQBackupOptions::kRestoreDownloaded);

        // Unpack: an archive that does not unpack whole (or names a path outside its folder)
        // is refused.
        report(kReportRestoreUnpacking, nullptr);
        auto unpacked = _decompressionBackupsWithPaths(*parts, root);
        if (job->isCancelled()) return;
        if (!unpacked) {
            report(kReportRestoreFailed,
                   KQError::errorWithCodeAndKey(KQErrorFailure, "KQErrorFailure_Decompression"));
            return;
        }
        job->setStatus(KQBackupOptions::kRestoreUnpacked);

        // Import.
        report(kReportRestoreImporting, nullptr);
        const ErrorPtr merge = _importBackupsWithRootPath(*unpacked);
        if (job->isCancelled()) return;
        if (merge) {
            report(kReportRestoreFailed, merge);
            return;
        }
        job->setStatus(KQBackupOptions::kRestoreFinished);
        report(kReportRestoreFinished, nullptr);
    }();

    if (job->isCancelled()) report(kReportRestoreCancelled, nullptr);
    _endBackupJob(root);
}

// Fetches the parts one after another into rootPath and returns their local paths in the order of
// the addresses, or nothing unless all arrived. Files of a partial download are not removed here;
// _endBackupJob deletes the whole folder.
std::optional<Paths> KQChatManager::_downloadBackupsWithPaths(const Paths& paths, const std::string& rootPath,
                                                              float totalSize, const BackupProgress& progress,
                                                              ErrorPtr* error) {
    auto job = backupOptions();
    Paths local;
    ErrorPtr failure;
    std::uint64_t received = 0;
    for (const auto& address : paths) {
        if (job && !_backupJobStillOwned(job)) break;
        // The server's address names the local file: a plain name, each one once.
        const auto name = KQBackupArchive::localPartName(address);
        const std::string path = name ? rootPath + "/" + *name : std::string();
        // Two addresses with the same local name would write over each other and spoil the joined
        // archive, so a repeated name ends the download, just like an address that gives no name.
        if (!name || std::find(local.begin(), local.end(), path) != local.end()) {
            failure = KQError::errorWithCodeAndKey(KQErrorIllegalURI, "KQErrorIllegalURI");
            break;
        }
        std::shared_ptr<platform::net::HTTPRequest> request;
        XDHttpManager::shareManager()->downloadWithFullPath(
            address, path, authorization(job), Value::object(), -1, nullptr,
            [&](const std::shared_ptr<platform::net::HTTPRequest>& r) { request = r; }, &failure);
        if (job) job->setRequest(request);
        if (failure) break;
        local.push_back(path);
        if (progress) {
            // Counted from the file on disk, against the total from the record. With a recorded
            // total of 10 bytes, a first part of 6 reports 0.6.
            received += fileSize(path);
            progress(static_cast<float>(static_cast<double>(received) / totalSize));
        }
    }
    if (job && job->isCancelled()) failure = nullptr;
    if (error) *error = failure;
    if (local.size() != paths.size()) return std::nullopt;
    return local;
}

// Turns the downloaded parts back into one archive and unpacks it. A single part is the archive
// itself; several are joined in the given order into "<account>.zip". The returned folder is what
// _importBackupsWithRootPath takes as its root.
std::optional<std::string> KQChatManager::_decompressionBackupsWithPaths(const Paths& paths,
                                                                         const std::string& rootPath) {
    if (paths.empty()) return std::nullopt;
    std::string archive = paths.front();
    if (paths.size() > 1) {
        archive = rootPath + "/" + loginAccount() + ".zip";
        { std::ofstream(archive, std::ios::binary | std::ios::trunc); }
        // The attribute needs an existing file, which is why an empty one is created just above,
        // before joinParts fills it.
        kqAddSkipBackupAttributeToItemAtPath(archive);
        if (!KQBackupArchive::joinParts(paths, archive)) return std::nullopt;
    }
    // A folder of its own, so no entry can meet the parts or the joined archive.
    const std::string contents = rootPath + "/contents";
    if (!freshDirectory(contents) || !platform::zip::unpackArchive(archive, contents)) {
        KQLog("backup archive refused: %s", archive.c_str());
        return std::nullopt;
    }
    return contents;
}

// Copies the chat files that are missing locally, then merges the backup's database into the live
// one. Null means that the merge was complete; an error carries either the general refusal or the
// counts of a partial merge.
ErrorPtr KQChatManager::_importBackupsWithRootPath(const std::string& rootPath) {
    const std::string account = loginAccount();
    const fs::path library = platform::Home::libraryPath();
    const fs::path appdata = library / "appdata";
    folderOutOfBackups(appdata);
    for (const auto& file : _allFilesAtPath(rootPath + "/" + account)) {
        // The path is taken relative to the unpacked root, so "contents/anna/img/1.jpg" lands at
        // "appdata/anna/img/1.jpg".
        const fs::path destination = appdata / fs::path(file).lexically_relative(rootPath);
        std::error_code ec;
        // Files already present (or anything else at that name, links included) stay.
        if (fs::exists(fs::symlink_status(destination, ec))) continue;
        folderOutOfBackups(destination.parent_path());
        // With copy_options::none an existing file is an error and not overwritten, which also
        // covers a file that appeared since the test above. One file that fails is logged and the
        // loop goes on.
        fs::copy_file(file, destination, fs::copy_options::none, ec);
        if (ec) KQLog("restored file not copied: %s", destination.string().c_str());
    }
    const fs::path databases = library / "tessavoDB";
    folderOutOfBackups(databases);
    const ErrorPtr refused = KQError::errorWithCodeAndKey(KQErrorFailure, "KQErrorFailure_Decompression");
    // The backup is merged into the account's existing database and does not stand in for it, so
    // that file has to be there.
    if (!isFile((databases / databaseFileName(account)).string())) return refused;
    auto job = backupOptions();
    // Copying files can take long, and the account may have changed meanwhile. Without this second
    // look the messages of one account could end up in the database of another.
    if (job && !_backupJobStillOwned(job)) return refused;
    // An archive without the account's database, or with a file that is no database, restores
    // nothing.
    const std::string backup = rootPath + "/" + databaseFileName(account);
    if (!isFile(backup)) {
        KQLog("backup archive holds no database");
        return refused;
    }
    DXDBManager::BackupMerge merge;
    // True means that everything was merged. Otherwise merge tells the two failures apart: a file
    // that is no database gets the general refusal, and a partial merge gets the counts.
    if (DXDBManager::sharedInstance()->importBackupDatabase(backup, &merge)) return nullptr;
    if (!merge.isDatabase()) return refused;
    // What read is merged; a restore that got nothing, or only part, says how much.
    const std::string counts = merge.describe();
    KQLog("restore incomplete: %s", counts.c_str());
    return KQError::errorWithCode(KQErrorFailure,
                                  KQError::localizedDescriptionForKey("KQErrorFailure_Restore") + " (" + counts + ")");
}

// Takes effect only while the status is no higher than kRestoreDownloading. Later calls change
// nothing, and the restore goes on to its end.
void KQChatManager::cancelRestoreBackups() {
    _cancelBackupJob(KQBackupOptions::kTypeRestore, KQBackupOptions::kRestoreDownloading,
                     KQBackupOptions::kRestoreCancelled, "_restore");
}
