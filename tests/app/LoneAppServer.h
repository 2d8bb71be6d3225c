#pragma once
// The app server alone (no messaging service) for one suite: a folder of its own holding the
// app's settings file, which names the server's root once it runs.
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "peers/appserver/AppServer.h"
#include "platform/Value.h"
#include "support/AppSettingsFile.h"

namespace kqtest {

class LoneAppServer {
public:
    explicit LoneAppServer(const std::string& name)
        : folder_(std::filesystem::temp_directory_path() / (name + "-peer-" + std::to_string(::getpid()))) {}
    ~LoneAppServer() {
        server_.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    LoneAppServer(const LoneAppServer&) = delete;
    LoneAppServer& operator=(const LoneAppServer&) = delete;

    // False, with lastError(), when the server does not start or the settings cannot be written.
    bool start() {
        std::filesystem::create_directories(folder_);
        if (!writeAppSettings(settingsPath(), testAppSettings())) return fail("cannot write " + settingsPath());
        peers::AppServerOptions options;
        options.settingsFile = settingsPath();
        server_ = std::make_unique<peers::AppServer>(options);
        if (!server_->start()) return fail(server_->lastError());
        if (!writeAppSettings(settingsPath(), testAppSettings(server_->serverRoot())))
            return fail("cannot write " + settingsPath());
        return true;
    }

    peers::AppServer& server() const { return *server_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::string settingsPath() const { return (folder_ / "settings.plist").string(); }
    const std::string& lastError() const { return error_; }

    // The last request the server saw for the operation (null when none).
    platform::Value lastRequest(const std::string& op) const {
        const auto all = server_->requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if ((*it)["op"] == op) return *it;
        return platform::Value();
    }

private:
    bool fail(std::string error) {
        error_ = std::move(error);
        return false;
    }

    std::filesystem::path folder_;
    std::unique_ptr<peers::AppServer> server_;
    std::string error_;
};

}  // namespace kqtest
