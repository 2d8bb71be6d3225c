#pragma once
// The local messaging service: a prosody of its own per instance, on free loopback ports, in a
// temporary folder holding its generated configuration, its data, a test CA and a server
// certificate, with the service's own modules loaded. Used by the tests and by scripts/run.
//
// The server runs in its own process group and is stopped with it. It is also killed when
// the thread that started it ends, so start it from a thread that outlives the service.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace peers {

struct MessagingServiceOptions {
    // The XMPP domain the server serves; the MUC component, the service's room server for
    // groups and chatrooms, is "conference.<domain>" (mucDomain()). Its rooms are persistent.
    std::string domain = "tessavo.test";
    // Require STARTTLS before authentication (otherwise it is offered but optional).
    bool requireEncryption = false;
    // Offer stream compression (zlib) after authentication.
    bool compression = true;
    // prosody's log level in the log file: "debug", "info", "warn" or "error".
    std::string logLevel = "info";
    // The folder with the service's Lua modules; empty = found beside the program, then in
    // the source tree.
    std::filesystem::path modulesDir;
    // The host-list document names https resolver and REST hosts (the HTTPS port, reached by
    // IP with the domain as name), and the server certificate names only the domains, as a
    // public service's does.
    bool httpsHosts = false;
    // How long start() and restart() wait for the server to answer.
    std::chrono::milliseconds startTimeout{60000};
    // The STUN servers ("host:port") the relay service lists to callers.
    std::vector<std::string> stunServers;
    // The media relay the relay service's allocations name (peers/relay runs it there).
    std::string mediaRelayIp = "127.0.0.1";
    int mediaRelayPort = 7000;
    // How many client ids taken the service remembers to drop resends (0: its default).
    int resendMemory = 0;
};

class MessagingService {
public:
    MessagingService();
    explicit MessagingService(MessagingServiceOptions options);
    ~MessagingService();
    MessagingService(const MessagingService&) = delete;
    MessagingService& operator=(const MessagingService&) = delete;

    // Makes the folder, certificates and configuration and starts the server; returns once
    // it answers on the client port and on HTTP. False (with the reason in lastError()) when
    // it does not come up in time.
    bool start();
    // Stops the server (SIGTERM to its process group, SIGKILL when it lingers) and removes
    // the folder with all data. Safe to call twice.
    void stop();
    // Stops and starts the server again, keeping ports, certificates and data.
    bool restart();
    bool isRunning() const;
    // CPU time the server process has used so far, all its threads, in seconds (from
    // /proc/<pid>/task/*/schedstat); 0 when it is not running.
    double cpuSeconds() const;
    // Freezes the server (SIGSTOP): connections are accepted by the system but nothing is
    // answered until resume() (SIGCONT).
    bool suspend();
    bool resume();

    // Accounts on the domain (hashed storage). False when the server is down, the name is
    // not a valid user name, or (createAccount) the account exists.
    bool createAccount(const std::string& user, const std::string& password);
    bool removeAccount(const std::string& user);
    // The pushes the service queued for a device token (chat messages kept offline for a user
    // whose record holds that token) since the last call, oldest first; the queue empties.
    std::vector<platform::Value> takePushes(const std::string& appKey, const std::string& deviceToken);
    // A user's record as the client's REST updates left it (push settings, the bound
    // "device_token" and "notifier_name"): {} before any; null when the server does not answer.
    platform::Value userRecord(const std::string& appKey, const std::string& user) const;
    // Makes the existing account `user` of the application a chat robot with that display name
    // (or updates it); the REST API lists the robots in the order they were first set. False
    // when the server does not take it (no such account, server down).
    bool setRobot(const std::string& appKey, const std::string& user, const std::string& nickname, bool activated);
    // From now on (true) or no longer (false) the service refuses every update of a user record
    // that binds a device, as a server error. False when the server does not take the order.
    bool orderBindingRefusal(bool refuse);
    // Makes rooms of the application at once (groups, or chatrooms with "roomtype"
    // "chatroom"), each {"id", "name", "description", "owner", "members", "public",
    // "membersonly", "allowinvites", "roomtype", "maxusers"} with user names of the
    // application. False when one is refused (an id taken, a bad id).
    bool createRooms(const std::string& appKey, const platform::Value& rooms);

    // What the server received from the user's clients, as it arrived:
    //   "version": the last version answer (IQ result with query jabber:iq:version):
    //              {"name", "version", "os", "to"} as far as present;
    //   "time_statistics": the last presence of that type: {"im_login_time",
    //              "chat_login_time", "version", "os", "id"} as far as present.
    // Each key only once received; null when the server does not answer.
    platform::Value receivedClientInfo(const std::string& user) const;

    // From now on, chat and group-chat messages with a body to the bare JID `recipient` are
    // refused: the sender gets an error with that code and text under the message's server
    // id, before the send-success answer, and the message is not delivered. False when the
    // server does not take the order.
    bool orderRefusal(const std::string& recipient, int code, const std::string& text);
    // From now on, chat and group-chat messages with a body to `recipient` vanish at the
    // service: neither delivered nor answered (an answer lost on the way).
    bool orderDrop(const std::string& recipient);
    // Ends the refusal or drop of the recipient.
    bool cancelRefusal(const std::string& recipient);
    // From now on (true) or no longer (false) the relay service answers every call's relay
    // request with an error.
    bool orderRelayFailure(bool fail);
    // The allocations of the call that holds a conference id, as the relay service made them:
    // {"caller": {...}, "callee": {...}}, each {"conferenceId", "rcode", "channelId",
    // "vchannelId"}; nothing for an unknown id or one that is not a plain token.
    std::optional<platform::Value> relayCall(const std::string& conferenceId) const;
    // From now on the file store answers every upload with this status and JSON text, storing
    // nothing; until cancelUploadAnswer().
    bool orderUploadAnswer(int status, const std::string& json);
    bool cancelUploadAnswer();

    const std::string& host() const;  // "127.0.0.1"
    int c2sPort() const;
    int httpPort() const;
    int httpsPort() const;
    const std::string& domain() const;
    // The secret of the service's account administration (loopback only), for the local peers
    // that manage accounts with it, such as the app server resetting a password.
    const std::string& adminSecret() const;
    std::string mucDomain() const;  // "conference.<domain>"
    // The messaging client's private-server parameters for this service ("TESSAVO_API_ADDRESS",
    // "TESSAVO_IM_ADDRESS", "TESSAVO_IM_PORT", "TESSAVO_CHAT_DOMAIN", "TESSAVO_GROUP_DOMAIN",
    // "TESSAVO_CONFIG_USEHTTPS" false); the caller adds the application key.
    platform::Value clientServerParams() const;
    // What clients sent to the log collection: the file uploaded to "tessavo/logger/chatfiles"
    // under the uuid its answer gave (empty when there is none), and the records posted to
    // "tessavo/logger/devicelogs", oldest first.
    std::filesystem::path uploadedLogFile(const std::string& uuid) const;
    platform::Value receivedDeviceLogs() const;
    // PEM of the test CA that signed the server certificate.
    std::filesystem::path caFile() const;
    std::filesystem::path folder() const;
    const MessagingServiceOptions& options() const;

    // Where the service's Lua modules are found when the options name no folder: the
    // environment's TESSAVO_MESSAGING_MODULES, else "messaging-modules" beside the program,
    // else the source tree.
    static std::filesystem::path defaultModulesDir();

    // The server's log so far (for diagnostics).
    std::string logText() const;
    const std::string& lastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace peers
