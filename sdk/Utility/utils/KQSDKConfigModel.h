#pragma once
// The messaging client's fixed settings, read once per process from the client bundle's
// enciphered "SDKConfig.plist" (through its working copy in Library), then adjusted by
// registration, the IP-access switch and the remote debug commands.
//
// Reads and writes may come from several queues: every field sits behind one mutex and
// texts are handed out as copies.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Mutex.h"
#include "platform/Value.h"
#include "platform/foundation/Bundle.h"

class KQSDKConfigModel {
public:
    static constexpr const char* kSDKVersion = "2.2.6";

    // The one instance, made (and the file read) on the first call.
    static std::shared_ptr<KQSDKConfigModel> shareSDKConfig();

    // init: reads the configuration file; a failed read is logged and leaves the defaults.
    KQSDKConfigModel();

    // Reads the working copy (copying the bundle's file there first when it is missing),
    // deciphers and parses it in memory, and sets every property. False when no dictionary
    // was read; the properties are then left as they were.
    bool initSDKConfigInfo();
    // Deletes the working copy and reads again.
    void cleanAndReinitConfig();

    // Library/SDKConfig.plist of the current home.
    static std::string workingCopyPath();

    // The client bundle of the process (kq_sdkBundle(): error texts, the built-in key and
    // prompts read it too): the one set with setSdkBundle, else "TessaVo.bundle" of the main
    // bundle; nullptr when there is none.
    std::shared_ptr<platform::Bundle> sdkBundle() const;
    void setSdkBundle(std::shared_ptr<platform::Bundle> bundle);

    std::optional<std::string> sdkVersion() const;
    std::optional<std::string> appkey() const;
    void setAppkey(std::optional<std::string> v);
    std::optional<std::string> loginResource() const;
    void setLoginResource(std::optional<std::string> v);
    std::int64_t pingIntervalWIFI() const;
    void setPingIntervalWIFI(std::int64_t v);
    std::int64_t pingIntervalWWAN() const;
    void setPingIntervalWWAN(std::int64_t v);
    bool usingSSL() const;
    void setUsingSSL(bool v);
    // "TESSAVO_REQUIRE_TLS": the XMPP stream fails instead of going on without TLS.
    bool requireTLS() const;
    void setRequireTLS(bool v);
    bool usingHttps() const;
    void setUsingHttps(bool v);
    bool enableDBEncryption() const;
    bool enableIPAccess() const;
    void setEnableIPAccess(bool v);
    bool enableXMPPCompression() const;
    void setEnableXMPPCompression(bool v);
    bool enableConsoleLogger() const;
    void setEnableConsoleLogger(bool v);
    std::optional<std::string> chatDomain() const;
    void setChatDomain(std::optional<std::string> v);
    std::optional<std::string> groupDomain() const;
    void setGroupDomain(std::optional<std::string> v);
    std::optional<std::string> imAddress() const;
    void setImAddress(std::optional<std::string> v);
    std::int64_t imPort() const;
    void setImPort(std::int64_t v);
    std::optional<std::string> apiAddress() const;
    void setApiAddress(std::optional<std::string> v);
    std::optional<std::string> dnsAddress() const;
    void setDnsAddress(std::optional<std::string> v);
    std::optional<std::string> dnsServerId() const;
    void setDnsServerId(std::optional<std::string> v);
    std::optional<std::string> service() const;
    void setService(std::optional<std::string> v);
    // "TESSAVO_DEBUG_ADMIN_JID": the service's admin account, the only sender whose command
    // messages run remote debug commands; none by default.
    std::optional<std::string> debugAdminJID() const;
    void setDebugAdminJID(std::optional<std::string> v);

private:
    void applyDictionary(const platform::Value& dict);

    mutable platform::Mutex mutex_;  // every field below
    std::optional<std::string> sdkVersion_ GUARDED_BY(mutex_);
    std::optional<std::string> appkey_ GUARDED_BY(mutex_);
    std::optional<std::string> loginResource_ GUARDED_BY(mutex_);
    std::int64_t pingIntervalWIFI_ GUARDED_BY(mutex_) = 0;
    std::int64_t pingIntervalWWAN_ GUARDED_BY(mutex_) = 0;
    bool usingSSL_ GUARDED_BY(mutex_) = false;
    bool requireTLS_ GUARDED_BY(mutex_) = false;
    bool usingHttps_ GUARDED_BY(mutex_) = false;
    bool enableDBEncryption_ GUARDED_BY(mutex_) = false;
    bool enableIPAccess_ GUARDED_BY(mutex_) = false;
    bool enableXMPPCompression_ GUARDED_BY(mutex_) = false;
    bool enableConsoleLogger_ GUARDED_BY(mutex_) = false;
    std::optional<std::string> chatDomain_ GUARDED_BY(mutex_);
    std::optional<std::string> groupDomain_ GUARDED_BY(mutex_);
    std::optional<std::string> imAddress_ GUARDED_BY(mutex_);
    std::int64_t imPort_ GUARDED_BY(mutex_) = 0;
    std::optional<std::string> apiAddress_ GUARDED_BY(mutex_);
    std::optional<std::string> dnsAddress_ GUARDED_BY(mutex_);
    std::optional<std::string> dnsServerId_ GUARDED_BY(mutex_);
    std::optional<std::string> service_ GUARDED_BY(mutex_);
    std::optional<std::string> debugAdminJID_ GUARDED_BY(mutex_);
};
