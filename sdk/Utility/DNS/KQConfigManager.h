#pragma once
// Who the client is and how it reaches its servers at run time: the application key, the
// login info of the current account, the REST token grant, and the host lists of the
// resolver (type 0), IM (type 1) and REST (type 2) servers with their enciphered cache.
//
// The login info is guarded by a lock and handed out as copies. getHostWithType and
// getNextHostWithType may fetch the host-list document on the caller's thread (3 x 40 s per
// resolver host); queues that handle stanzas use asyncGetNextHostWithType, whose fetch runs
// on "dns_queue".
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/KQError.h"
#include "Utility/DNS/KQHostModel.h"
#include "Utility/DNS/KQHostsDocument.h"
#include "Utility/DNS/KQServerHostsModel.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "platform/Mutex.h"
#include "platform/Value.h"
#include "platform/dispatch/DispatchQueue.h"

// Where the login info and roster version persist (the account settings file).
class IKQLoginInfoStore {
public:
    virtual ~IKQLoginInfoStore() = default;
    virtual void updateLoginInfo(const platform::Value& loginInfo) = 0;
    virtual std::string loadRosterVersionForLoginAccount(const std::string& account) = 0;
    virtual void updateRosterVersion(const std::string& version, const std::string& account) = 0;
};

class KQConfigManager : public std::enable_shared_from_this<KQConfigManager> {
public:
    using HostCompletion =
        std::function<void(std::shared_ptr<KQHostModel> host, std::shared_ptr<KQError> error)>;

    static constexpr std::int64_t kServerTypeResolver = 0;
    static constexpr std::int64_t kServerTypeIM = 1;
    static constexpr std::int64_t kServerTypeRest = 2;
    // Validity given to a document whose own "valid_before" has passed.
    static constexpr std::int64_t kDefaultHostsValidity = 259200;
    static constexpr double kResolverTimeout = 40;
    // A document's "file_version" longer than this is not taken.
    static constexpr std::size_t kMaxFileVersionLength = 256;

    static std::shared_ptr<KQConfigManager> shareManager();
    KQConfigManager();

    // ---- identity -----------------------------------------------------------------------
    void setAppkey(const std::string& appkey);
    std::string appkey() const;
    // The key with "#" replaced by "/", cached until the key changes.
    std::string urlAppkey();
    std::string apnsCertName() const;
    void setApnsCertName(std::string name);
    std::shared_ptr<KQSDKConfigModel> sdkConfig() const;
    void setSdkConfig(std::shared_ptr<KQSDKConfigModel> config);
    // The settings file's writer of the login info (nullptr: not persisted).
    void setLoginInfoStore(std::shared_ptr<IKQLoginInfoStore> store);

    // ---- login info ---------------------------------------------------------------------
    platform::Value loginInfo() const;  // a copy
    void setLoginInfo(platform::Value info);
    void setLoginInfoValue(const std::string& key, platform::Value value);
    void removeLoginInfoValue(const std::string& key);
    std::string loginAccount() const;
    std::string loginToken() const;
    // "Bearer <token>", or "" without a token.
    std::string restToken() const;
    std::string serverName() const;
    std::string rosterVersion();
    void setRosterVersion(const std::string& version);
    std::optional<double> chatLoginBeginDate() const;
    void setChatLoginBeginDate(std::optional<double> secondsSince1970);
    std::optional<double> imLoginBeginDate() const;
    void setImLoginBeginDate(std::optional<double> secondsSince1970);

    // The REST token grant for the login info's user name and password (a refresh during the
    // session); the reply, or nullopt with the error.
    std::optional<platform::Value> fetchTokenFromServerWithError(std::shared_ptr<KQError>* error);
    // The grant for the given user name and password (the sign-in's), whatever the login info
    // holds; on success they go into the login info together with the token. With `persist`,
    // the write of the login info to its store (a file written and synced) is handed back
    // there instead of done: the caller runs it, on any thread, before it changes the stored
    // login info again.
    std::optional<platform::Value> fetchTokenWithUsername(const std::string& username, const std::string& password,
                                                          std::shared_ptr<KQError>* error,
                                                          std::function<void()>* persist = nullptr);
    // True on a thread that is running the token grant (its own 401 starts no other grant).
    static bool isGrantingTokenOnThisThread();

    // ---- host lists ---------------------------------------------------------------------
    std::shared_ptr<KQHostModel> getHostWithType(std::int64_t type, std::shared_ptr<KQError>* error);
    std::shared_ptr<KQHostModel> getNextHostWithType(std::int64_t type, std::shared_ptr<KQError>* error);
    // getNextHostWithType without waiting: reports the active host of the type as lost at
    // once and hands the next host (or the error) to `completion` on `queue`, always later.
    // When the next host needs a host-list fetch (list used up, document expired or not yet
    // read), that runs on "dns_queue", never on the caller's thread.
    void asyncGetNextHostWithType(std::int64_t type, std::shared_ptr<platform::DispatchQueue> queue,
                                  HostCompletion completion);
    void checkDNS();
    void loadHostsFromLocal();
    std::shared_ptr<KQError> fetchHostsFromServer();
    std::shared_ptr<KQError> fetchHostsFromServer(const std::string& serverAddress);
    std::shared_ptr<KQError> fetchHostsFromServer(const std::optional<std::string>& serverAddress,
                                                  const std::string& serverId);
    std::shared_ptr<KQError> _saveDnsFromXMLData(const platform::Data& data);
    void _hostsFromXMLDocument(const KQHostsDocument& document) EXCLUDES(dnsLock_);
    void setIsUseIp(bool useIp);
    void cleanAllServersHosts();
    std::string xmlOutTime() const;
    std::string xmlVersion() const;
    bool isFetchingDns() const { return isFetchingDns_; }
    // Library/tessavoDB/tessavoHosts.xml, without making the folder.
    static std::string sdkDnsPath();
    // Library/tessavoDB, made (and kept out of backups) when missing; "" when that fails.
    static std::string _dbDirectoryPath();

    // The lists (read them under dnsLock()).
    std::shared_ptr<KQServerHostsModel> resolverServerModel() const EXCLUDES(dnsLock_);
    std::shared_ptr<KQServerHostsModel> imServerModel() const EXCLUDES(dnsLock_);
    std::shared_ptr<KQServerHostsModel> apiServerModel() const EXCLUDES(dnsLock_);
    platform::Mutex& dnsLock() const RETURN_CAPABILITY(dnsLock_) { return dnsLock_; }

private:
    // Sends the grant body; a token received goes into the login info (with the body's user
    // name and password when `storeCredentials`), which is then persisted.
    std::optional<platform::Value> grantToken(const platform::Value& body, bool storeCredentials,
                                              std::shared_ptr<KQError>* error, std::function<void()>* persist = nullptr);
    std::shared_ptr<KQServerHostsModel> listForType(std::int64_t type) const REQUIRES(dnsLock_);
    // Applies a parsed host-list document to the three lists.
    void applyHostsDocument(const KQHostsDocument& document, bool usingHttps) REQUIRES(dnsLock_);
    std::shared_ptr<KQError> fetchPass(const std::optional<std::string>& serverAddress,
                                       const std::string& path);
    std::string cachePath() const;

    // Serial: the fetches of asyncGetNextHostWithType run one after the other.
    std::shared_ptr<platform::DispatchQueue> dnsQueue_ = platform::DispatchQueue::serial("dns_queue");
    // The host lists and the document's times. Taken alone, for the list operations only:
    // no request, file or other lock under it (the cache file is written outside it).
    mutable platform::Mutex dnsLock_;
    std::shared_ptr<KQServerHostsModel> resolverServerModel_ GUARDED_BY(dnsLock_);
    std::shared_ptr<KQServerHostsModel> imServerModel_ GUARDED_BY(dnsLock_);
    std::shared_ptr<KQServerHostsModel> apiServerModel_ GUARDED_BY(dnsLock_);
    std::atomic<bool> isFetchingDns_{false};
    std::string xmlOutTime_ GUARDED_BY(dnsLock_);
    std::string xmlVersion_ GUARDED_BY(dnsLock_);

    // Who the client is; taken alone, never with dnsLock_.
    mutable platform::Mutex mutex_;
    std::string urlAppkey_ GUARDED_BY(mutex_);
    std::shared_ptr<KQSDKConfigModel> sdkConfig_ GUARDED_BY(mutex_);
    platform::Value loginInfo_ GUARDED_BY(mutex_) = platform::Value::object();
    std::string appkey_ GUARDED_BY(mutex_);
    std::string apnsCertName_ GUARDED_BY(mutex_);
    std::optional<double> chatLoginBeginDate_ GUARDED_BY(mutex_);
    std::optional<double> imLoginBeginDate_ GUARDED_BY(mutex_);
    std::shared_ptr<IKQLoginInfoStore> loginInfoStore_ GUARDED_BY(mutex_);
};
