#pragma once
// The app server alone, started once for the nearby suite; members are made per case so the
// positions one case stores do not show in another's list.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

#include "api/AccountClient.h"
#include "api/ApiResult.h"
#include "base/AppSettings.h"
#include "peers/appserver/AppServer.h"
#include "platform/dispatch/RunLoop.h"
#include "support/AppSettingsFile.h"

namespace nearbytest {

using namespace std::chrono_literals;

constexpr const char* kPassword = "secret99";
constexpr const char* kStore = kqtest::kTestStoreId;

template <class T>
api::Result<T> await(const std::function<void(api::Callback<T>)>& start) {
    std::optional<api::Result<T>> got;
    int calls = 0;
    start([&](const api::Result<T>& r) {
        got = r;
        ++calls;
    });
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return got.has_value(); }, 30s));
    platform::RunLoop::main().runOnce();  // a second completion would run here
    EXPECT_EQ(calls, 1);
    if (got) return *got;
    api::Result<T> none;
    none.failure = api::Failure::network;
    return none;
}

class NearbyPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                            ("nearby-peer-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*folder_);
        ASSERT_TRUE(kqtest::writeAppSettings(settingsPath(), kqtest::testAppSettings()));
        peers::AppServerOptions options;
        options.settingsFile = settingsPath();
        server_ = new peers::AppServer(options);
        ASSERT_TRUE(server_->start()) << server_->lastError();
        ASSERT_TRUE(kqtest::writeAppSettings(settingsPath(), kqtest::testAppSettings(server_->serverRoot())));
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(*folder_, ec);
        delete folder_;
    }
    void SetUp() override {
        AppSettings::setFilePath(settingsPath());
        server_->clearRequests();
        server_->clearFaults();
    }
    void TearDown() override {
        server_->clearFaults();
        AppSettings::setFilePath("");
    }

    static peers::AppServer& server() { return *server_; }
    static std::string settingsPath() { return (*folder_ / "settings.plist").string(); }
    // A new member of the store with that profile ({"nickname", "sex", "avatar"}); its name.
    static std::string member(const platform::Value& profile = platform::Value::object(),
                              const std::string& store = kStore) {
        static int next = 0;
        const std::string name = "1350000" + std::to_string(1000 + ++next);
        EXPECT_TRUE(server_->createMember(name, kPassword, store));
        if (!profile.empty())
            EXPECT_TRUE(server_->setMemberState(platform::Value{{"profile/" + name, profile}}));
        return name;
    }
    // Signs the member in; its login key.
    static std::string signIn(const std::string& name) {
        api::AccountClient account;
        const auto in = await<api::SignIn>([&](auto done) { account.signIn(name, kPassword, done); });
        EXPECT_TRUE(in.ok() && in.value.key);
        return in.ok() && in.value.key ? *in.value.key : std::string();
    }
    // The last request the server saw for the operation.
    static platform::Value lastRequest(const std::string& op) {
        const auto all = server_->requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if ((*it)["op"] == op) return *it;
        return platform::Value();
    }

private:
    static inline std::filesystem::path* folder_ = nullptr;
    static inline peers::AppServer* server_ = nullptr;
};

}  // namespace nearbytest
