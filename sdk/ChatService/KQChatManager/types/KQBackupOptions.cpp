/*
 * Holds the state of a backup or restore job for use from several threads. The type is fixed at
 * construction, while the other values are copied in and out under lock_. The status is atomic, so
 * it can be read without the lock, but setStatus() takes it to make the cancellation check and the
 * store one step.
 */
#include "ChatService/KQChatManager/types/KQBackupOptions.h"

KQBackupOptions::KQBackupOptions(std::int32_t type, std::string modelId)
    : type_(type), status_(0), modelId_(std::move(modelId)) {}

std::shared_ptr<KQBackupOptions> KQBackupOptions::initWithBackup(const std::string& modelId) {
    // The constructor is private, so std::make_shared cannot call it.
    return std::shared_ptr<KQBackupOptions>(new KQBackupOptions(kTypeBackup, modelId));
}

std::shared_ptr<KQBackupOptions> KQBackupOptions::initWithRestore(const std::string& modelId) {
    return std::shared_ptr<KQBackupOptions>(new KQBackupOptions(kTypeRestore, modelId));
}

std::string KQBackupOptions::modelId() const {
    platform::MutexLock guard(lock_);
    return modelId_;
}

void KQBackupOptions::setModelId(std::string modelId) {
    platform::MutexLock guard(lock_);
    modelId_ = std::move(modelId);
}

bool KQBackupOptions::isCancelled() const {
    // One read serves both tests. The type decides which code counts: 4 cancels a restore, while a
    // backup needs 5.
    const std::int64_t status = status_;
    return (type_ == kTypeBackup && status == kBackupCancelled) || (type_ == kTypeRestore && status == kRestoreCancelled);
}

void KQBackupOptions::setStatus(std::int64_t status) {
    platform::MutexLock guard(lock_);
    // isCancelled() takes no lock, so calling it with lock_ held cannot deadlock.
    if (isCancelled()) return;
    status_ = status;
}

std::shared_ptr<platform::net::HTTPRequest> KQBackupOptions::request() const {
    platform::MutexLock guard(lock_);
    return request_;
}

void KQBackupOptions::setRequest(std::shared_ptr<platform::net::HTTPRequest> request) {
    platform::MutexLock guard(lock_);
    request_ = std::move(request);
}

std::string KQBackupOptions::account() const {
    platform::MutexLock lock(lock_);
    return account_;
}

std::string KQBackupOptions::restToken() const {
    platform::MutexLock lock(lock_);
    return restToken_;
}

void KQBackupOptions::setAccount(std::string account, std::string restToken) {
    platform::MutexLock lock(lock_);
    account_ = std::move(account);
    restToken_ = std::move(restToken);
}
