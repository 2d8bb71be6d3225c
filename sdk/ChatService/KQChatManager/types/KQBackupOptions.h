#pragma once
// The state of the running chat backup or restore job: its kind, name, how far it got, and
// the request of its last file transfer (cancelled by the cancel operations). Thread-safe.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Mutex.h"

namespace platform::net {
class HTTPRequest;
}

class KQBackupOptions {
public:
    static constexpr std::int32_t kTypeNone = -1;
    static constexpr std::int32_t kTypeBackup = 0;
    static constexpr std::int32_t kTypeRestore = 1;

    // Job status of a backup.
    static constexpr std::int64_t kBackupPreparing = 0;
    static constexpr std::int64_t kBackupDatabaseFound = 1;
    static constexpr std::int64_t kBackupCompressed = 2;
    static constexpr std::int64_t kBackupUploaded = 3;
    static constexpr std::int64_t kBackupCancelled = 5;
    static constexpr std::int64_t kBackupFinished = 7;
    // Job status of a restore.
    static constexpr std::int64_t kRestoreDownloading = 0;
    static constexpr std::int64_t kRestoreDownloaded = 1;
    static constexpr std::int64_t kRestoreUnpacked = 2;
    static constexpr std::int64_t kRestoreCancelled = 4;
    static constexpr std::int64_t kRestoreFinished = 6;

    // Type -1, status -1, no name.
    KQBackupOptions() = default;
    static std::shared_ptr<KQBackupOptions> initWithBackup(const std::string& modelId);
    static std::shared_ptr<KQBackupOptions> initWithRestore(const std::string& modelId);

    std::int32_t type() const { return type_; }
    std::string modelId() const;
    void setModelId(std::string modelId);
    std::int64_t status() const { return status_; }
    // Ignored once a backup holds 5 or a restore holds 4 (cancelled is final).
    void setStatus(std::int64_t status);
    // Whether the job holds its cancelled status.
    bool isCancelled() const;
    std::shared_ptr<platform::net::HTTPRequest> request() const;
    void setRequest(std::shared_ptr<platform::net::HTTPRequest> request);
    // The account the job works for and the REST token it had when it started: every transfer
    // of the job goes with that token, whoever signs in meanwhile.
    std::string account() const;
    std::string restToken() const;
    void setAccount(std::string account, std::string restToken);

private:
    KQBackupOptions(std::int32_t type, std::string modelId);

    std::int32_t type_ = kTypeNone;
    std::atomic<std::int64_t> status_{-1};
    mutable platform::Mutex lock_;  // modelId_, request_, account_, restToken_, and the final-status rule
    std::string modelId_ GUARDED_BY(lock_);
    std::string account_ GUARDED_BY(lock_);
    std::string restToken_ GUARDED_BY(lock_);
    std::shared_ptr<platform::net::HTTPRequest> request_ GUARDED_BY(lock_);
};
