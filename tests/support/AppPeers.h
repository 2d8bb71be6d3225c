#pragma once
// Both local services of the app's peer suites, started once per suite: the messaging service
// and the app server, which share the app's settings file (the test signing values, the store
// id, the messaging application key and, once the server runs, its root) in a folder of
// their own. Header-only: the suites that use it link peer_appserver.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "peers/appserver/AppServer.h"
#include "peers/messaging/MessagingService.h"
#include "support/AppSettingsFile.h"

namespace kqtest {

class AppPeers {
public:
    explicit AppPeers(const std::string& name, std::string latestVersion = "1.0.0",
                      peers::MessagingServiceOptions messagingOptions = {})
        : folder_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
          latestVersion_(std::move(latestVersion)), messagingOptions_(std::move(messagingOptions)) {
        std::filesystem::create_directories(folder_);
    }
    ~AppPeers() {
        server_.reset();
        messaging_.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // False with the reason in lastError().
    bool start() {
        if (!writeAppSettings(settingsPath(), testAppSettings())) return fail("cannot write the settings");
        messaging_ = std::make_unique<peers::MessagingService>(messagingOptions_);
        if (!messaging_->start()) return fail(messaging_->lastError());
        peers::AppServerOptions options;
        options.settingsFile = settingsPath();
        options.messagingRestURL = "http://127.0.0.1:" + std::to_string(messaging_->httpPort());
        options.latestVersion = latestVersion_;
        server_ = std::make_unique<peers::AppServer>(options);
        if (!server_->start()) return fail(server_->lastError());
        return writeAppSettings(settingsPath(), testAppSettings(server_->serverRoot())) ||
               fail("cannot write the settings");
    }

    peers::MessagingService& messaging() { return *messaging_; }
    peers::AppServer& server() { return *server_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::string settingsPath() const { return (folder_ / "settings.plist").string(); }
    const std::string& lastError() const { return error_; }

private:
    bool fail(std::string why) {
        error_ = std::move(why);
        return false;
    }
    std::filesystem::path folder_;
    std::string latestVersion_;
    peers::MessagingServiceOptions messagingOptions_;
    std::unique_ptr<peers::MessagingService> messaging_;
    std::unique_ptr<peers::AppServer> server_;
    std::string error_;
};

}  // namespace kqtest
