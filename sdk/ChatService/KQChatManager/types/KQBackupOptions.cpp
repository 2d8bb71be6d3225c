#include "ChatService/KQChatManager/types/KQBackupOptions.h"

KQBackupOptions::KQBackupOptions(std::int32_t type, std::string modelId)
    : type_(type), status_(0), modelId_(std::move(modelId)) {}

std::shared_ptr<KQBackupOptions> KQBackupOptions::initWithBackup(const std::string& modelId) {
    return std::shared_ptr<KQBackupOptions>(new KQBackupOptions(kTypeBackup, modelId));
}

std::shared_ptr<KQBackupOptions> KQBackupOptions::initWithRestore(const std::string& modelId) {
    return std::shared_ptr<KQBackupOptions>(new KQBackupOptions(kTypeRestore, modelId));
}

std::string KQBackupOptions::modelId() const {
    std::lock_guard guard(lock_);
    return modelId_;
}

void KQBackupOptions::setModelId(std::string modelId) {
    std::lock_guard guard(lock_);
    modelId_ = std::move(modelId);
}

bool KQBackupOptions::isCancelled() const {
    const std::int64_t status = status_;
    return (type_ == kTypeBackup && status == kBackupCancelled) || (type_ == kTypeRestore && status == kRestoreCancelled);
}

void KQBackupOptions::setStatus(std::int64_t status) {
    std::lock_guard guard(lock_);
    if (isCancelled()) return;
    status_ = status;
}

std::shared_ptr<platform::net::HTTPRequest> KQBackupOptions::request() const {
    std::lock_guard guard(lock_);
    return request_;
}

void KQBackupOptions::setRequest(std::shared_ptr<platform::net::HTTPRequest> request) {
    std::lock_guard guard(lock_);
    request_ = std::move(request);
}

std::string KQBackupOptions::account() const {
    std::lock_guard lock(lock_);
    return account_;
}

std::string KQBackupOptions::restToken() const {
    std::lock_guard lock(lock_);
    return restToken_;
}

void KQBackupOptions::setAccount(std::string account, std::string restToken) {
    std::lock_guard lock(lock_);
    account_ = std::move(account);
    restToken_ = std::move(restToken);
}
