#pragma once
// The signed-in member's session: the chat engine's managers, the app server's typed clients,
// the app database and the settings. The app delegate makes it when a member signs in and drops
// it at sign-out; every screen made while someone is signed in takes it when it is made, and
// reaches the app server and the chat engine only through it. Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

class AppMessagingEvents;
class AppSettings;
class DatabaseManager;
class KQCallManager;
class KQChatManager;
class KQDeviceManager;
class KQPushManager;
class TessaVo;

namespace api {
struct AppClients;
}

class AppSession {
public:
    struct Parts {
        std::shared_ptr<TessaVo> engine;
        std::shared_ptr<api::AppClients> clients;
        std::shared_ptr<DatabaseManager> database;
    };
    explicit AppSession(Parts parts);

    // The session of this process's own engine, clients, database and settings.
    static std::shared_ptr<AppSession> make();

    // ---- the chat engine
    std::shared_ptr<KQChatManager> chatManager() const;
    std::shared_ptr<KQCallManager> callManager() const;
    std::shared_ptr<KQDeviceManager> deviceManager() const;
    std::shared_ptr<KQPushManager> pushManager() const;
    // The messaging client's version text, as it reports it.
    std::string sdkVersion() const;
    // Uploads the client's log files; the completion (the error's text, or nullopt) runs on main.
    void uploadLog(std::function<void(const std::optional<std::string>& error)> completion) const;

    // ---- the app server
    const api::AppClients& clients() const { return *parts_.clients; }

    // ---- the member's own store and settings
    const std::shared_ptr<DatabaseManager>& database() const { return parts_.database; }
    // The settings in force (they may be read again while the app runs).
    std::shared_ptr<const AppSettings> settings() const;

    // ---- the messaging events behind the tab screen (badges, rings, local notices, calls)
    const std::shared_ptr<AppMessagingEvents>& events();

private:
    Parts parts_;
    std::shared_ptr<AppMessagingEvents> events_;
};

// Where the scene factories find the member's session when they make a screen: the app
// delegate's (registerAllScenes hands it down to each area's registration).
using SessionSource = std::function<std::shared_ptr<AppSession>()>;
