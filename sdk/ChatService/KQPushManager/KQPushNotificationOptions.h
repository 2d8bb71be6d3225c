#pragma once
// The user's push display options as the messaging service keeps them in the user record,
// plus the record of the last chat backup. Unset values (-1, no text) are left out when the
// options are written to the server, so one object can carry a single change.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Mutex.h"

class KQPushNotificationOptions {
public:
    static constexpr std::uint64_t kUnsetHour = static_cast<std::uint64_t>(-1);

    KQPushNotificationOptions() = default;

    bool noDisturbing() const;
    void setNoDisturbing(bool v);
    std::optional<std::string> nickname() const;
    void setNickname(std::optional<std::string> v);
    std::int64_t displayStyle() const;
    void setDisplayStyle(std::int64_t v);
    // 0 the whole day, 1 the period below, 2 off, -1 not set.
    std::int64_t noDisturbStatus() const;
    void setNoDisturbStatus(std::int64_t v);
    // With status 0 the hours read 0 and 24 (and are stored so).
    std::uint64_t noDisturbingStartH();
    void setNoDisturbingStartH(std::uint64_t v);
    std::uint64_t noDisturbingStartM() const;
    void setNoDisturbingStartM(std::uint64_t v);
    std::uint64_t noDisturbingEndH();
    void setNoDisturbingEndH(std::uint64_t v);
    std::uint64_t noDisturbingEndM() const;
    void setNoDisturbingEndM(std::uint64_t v);

    std::string backupType() const;
    void setBackupType(std::string v);
    std::optional<std::string> backupVersion() const;
    void setBackupVersion(std::optional<std::string> v);
    std::uint64_t backupDataSize() const;
    void setBackupDataSize(std::uint64_t v);
    // The full addresses of the backup parts joined with ",".
    std::optional<std::string> backupPaths() const;
    void setBackupPaths(std::optional<std::string> v);
    // Seconds since 1970.
    double backupTimeInterval() const;
    void setBackupTimeInterval(double v);

private:
    mutable platform::Mutex lock_;
    bool noDisturbing_ GUARDED_BY(lock_) = false;
    std::optional<std::string> nickname_ GUARDED_BY(lock_);
    std::int64_t displayStyle_ GUARDED_BY(lock_) = -1;
    std::int64_t noDisturbStatus_ GUARDED_BY(lock_) = -1;
    std::uint64_t noDisturbingStartH_ GUARDED_BY(lock_) = kUnsetHour;
    std::uint64_t noDisturbingStartM_ GUARDED_BY(lock_) = 0;
    std::uint64_t noDisturbingEndH_ GUARDED_BY(lock_) = kUnsetHour;
    std::uint64_t noDisturbingEndM_ GUARDED_BY(lock_) = 0;
    std::string backupType_ GUARDED_BY(lock_) = "ios";
    std::optional<std::string> backupVersion_ GUARDED_BY(lock_);
    std::uint64_t backupDataSize_ GUARDED_BY(lock_) = 0;
    std::optional<std::string> backupPaths_ GUARDED_BY(lock_);
    double backupTimeInterval_ GUARDED_BY(lock_) = 0;
};
