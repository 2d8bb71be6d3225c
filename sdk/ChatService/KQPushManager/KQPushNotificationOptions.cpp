/*
 * Implements the accessors of the push options object, which threads may share because every
 * accessor takes the same lock for its whole body. Getters hand out copies, so a caller never
 * holds a reference into guarded state. Each call locks for itself, so several reads in a row are
 * not one consistent snapshot.
 */
#include "ChatService/KQPushManager/KQPushNotificationOptions.h"

// The guard is a named local that lives to the end of the function, so a return value is copied
// before the lock is released.
#define KQ_LOCKED platform::MutexLock guard(lock_)

bool KQPushNotificationOptions::noDisturbing() const { KQ_LOCKED; return noDisturbing_; }
void KQPushNotificationOptions::setNoDisturbing(bool v) { KQ_LOCKED; noDisturbing_ = v; }
std::optional<std::string> KQPushNotificationOptions::nickname() const { KQ_LOCKED; return nickname_; }
void KQPushNotificationOptions::setNickname(std::optional<std::string> v) { KQ_LOCKED; nickname_ = std::move(v); }
std::int64_t KQPushNotificationOptions::displayStyle() const { KQ_LOCKED; return displayStyle_; }
void KQPushNotificationOptions::setDisplayStyle(std::int64_t v) { KQ_LOCKED; displayStyle_ = v; }
std::int64_t KQPushNotificationOptions::noDisturbStatus() const { KQ_LOCKED; return noDisturbStatus_; }
void KQPushNotificationOptions::setNoDisturbStatus(std::int64_t v) { KQ_LOCKED; noDisturbStatus_ = v; }

// Not const, because reading with status 0 overwrites the stored hour. With 22 stored and status 0
// this returns 0, and a later change to status 1 still gives 0; had nobody read in between, 22
// would come back.
std::uint64_t KQPushNotificationOptions::noDisturbingStartH() {
    KQ_LOCKED;
    if (noDisturbStatus_ == 0) noDisturbingStartH_ = 0;
    return noDisturbingStartH_;
}
void KQPushNotificationOptions::setNoDisturbingStartH(std::uint64_t v) { KQ_LOCKED; noDisturbingStartH_ = v; }
std::uint64_t KQPushNotificationOptions::noDisturbingStartM() const { KQ_LOCKED; return noDisturbingStartM_; }
void KQPushNotificationOptions::setNoDisturbingStartM(std::uint64_t v) { KQ_LOCKED; noDisturbingStartM_ = v; }

// Works like the start hour but stores 24, so status 0 reads as the span from 0 to 24. An end hour
// of 7 is lost once it is read under status 0 and must be set again.
std::uint64_t KQPushNotificationOptions::noDisturbingEndH() {
    KQ_LOCKED;
    if (noDisturbStatus_ == 0) noDisturbingEndH_ = 24;
    return noDisturbingEndH_;
}
void KQPushNotificationOptions::setNoDisturbingEndH(std::uint64_t v) { KQ_LOCKED; noDisturbingEndH_ = v; }
std::uint64_t KQPushNotificationOptions::noDisturbingEndM() const { KQ_LOCKED; return noDisturbingEndM_; }
void KQPushNotificationOptions::setNoDisturbingEndM(std::uint64_t v) { KQ_LOCKED; noDisturbingEndM_ = v; }

std::string KQPushNotificationOptions::backupType() const { KQ_LOCKED; return backupType_; }
void KQPushNotificationOptions::setBackupType(std::string v) { KQ_LOCKED; backupType_ = std::move(v); }
std::optional<std::string> KQPushNotificationOptions::backupVersion() const { KQ_LOCKED; return backupVersion_; }
void KQPushNotificationOptions::setBackupVersion(std::optional<std::string> v) { KQ_LOCKED; backupVersion_ = std::move(v); }
std::uint64_t KQPushNotificationOptions::backupDataSize() const { KQ_LOCKED; return backupDataSize_; }
void KQPushNotificationOptions::setBackupDataSize(std::uint64_t v) { KQ_LOCKED; backupDataSize_ = v; }
std::optional<std::string> KQPushNotificationOptions::backupPaths() const { KQ_LOCKED; return backupPaths_; }
void KQPushNotificationOptions::setBackupPaths(std::optional<std::string> v) { KQ_LOCKED; backupPaths_ = std::move(v); }
double KQPushNotificationOptions::backupTimeInterval() const { KQ_LOCKED; return backupTimeInterval_; }
void KQPushNotificationOptions::setBackupTimeInterval(double v) { KQ_LOCKED; backupTimeInterval_ = v; }
