#pragma once
// Remote debug commands: command messages from the service's admin account that make the
// client refetch its host list, change its application key or servers, switch its debug
// logging, upload its logs or print the signed-in user. The chat engine hands every received
// command message to receiveDebugCMDMessage first; a recognised command goes no further.
//
// Threads: receiveDebugCMDMessage may be called from any queue (the chat engine calls it on
// chat_queue); key and server changes run on "kq_debug_queue" from a global queue, so their
// forced sign-off never waits on the queue that called. changeAppkey and
// changeServersAddress block their caller until done: call them from neither chat_queue nor
// kq_debug_queue.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/types/KQError.h"
#include "platform/Value.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/Mutex.h"

class KQMessage;

class DXAdvancedDebugManager {
public:
    using Completion = std::function<void(const std::shared_ptr<KQError>& error)>;

    // What the commands need of the chat manager, which registers it at its creation.
    struct ChatHooks {
        std::function<void()> sdkAppkeyChanged;       // forced sign-off, didAppkeyChanged
        std::function<void()> serversAddressChanged;  // forced sign-off, didServersChanged
        std::function<std::string()> loginUsername;   // "username" of the login info, or ""
    };

    static constexpr const char* kRetrieveDNS = "kq_retrieve_dns";
    static constexpr const char* kUploadDNS = "kq_upload_dns";
    static constexpr const char* kChangeAppkey = "kq_change_appkey";
    static constexpr const char* kChangeServers = "kq_change_servers";
    static constexpr const char* kStartDebug = "kq_start_debug";
    static constexpr const char* kStopDebug = "kq_stop_debug";
    static constexpr const char* kUploadLog = "kq_upload_log";
    static constexpr const char* kPrintUser = "kq_print_user";

    static std::shared_ptr<DXAdvancedDebugManager> shareManager();
    DXAdvancedDebugManager();

    // nullptr when the message was consumed: no message, a first body that is no command body
    // or whose action is no text, or, from the admin account (isDebugAdmin of the stanza's
    // sender), one of the eight actions, then carried out. Otherwise the message itself, to
    // be handled as usual: from anyone else the eight actions are ordinary commands.
    static std::shared_ptr<KQMessage> receiveDebugCMDMessage(const std::shared_ptr<KQMessage>& message,
                                                             const std::string& senderJid);
    // Whether a stanza's sender (a JID, any resource) is the service's admin account named by
    // the SDK configuration's debug admin JID; never when none is configured.
    static bool isDebugAdmin(const std::string& fromJid);

    void setChatHooks(ChatHooks hooks);

    void retrieveDNSConfig();
    void uploadDNSConfig();
    void changeAppkey(const std::string& appkey);
    void changeServersAddress(const platform::Value& servers);
    void startAllLogger();
    void stopAllLogger();
    // On the default global queue; the completion (when given) runs on the main queue.
    void asyncUploadLogToServerWithCompletion(Completion completion);
    void printLoginInfo();
    // Every regular file under the directory, subdirectories included, in directory order.
    static std::vector<std::string> _allFilesAtPath(const std::string& path);

    std::shared_ptr<platform::DispatchQueue> debugQueue() const { return debugQueue_; }

private:
    // Runs the block on debugQueue and waits (in place when already on it).
    void onDebugQueue(const std::function<void()>& block);
    // Deciphers the SDK configuration file, applies `change` to its dictionary, enciphers the
    // result and writes it back; the clear text stays in memory. False (logged) when the file
    // cannot be read or written.
    bool rewriteSDKConfigFile(const std::function<void(platform::Value&)>& change);
    // The upload itself; the error or nullptr.
    std::shared_ptr<KQError> uploadLogs();
    ChatHooks hooks() const;

    std::shared_ptr<platform::DispatchQueue> debugQueue_;
    mutable platform::Mutex hooksLock_;
    ChatHooks hooks_ GUARDED_BY(hooksLock_);
};
