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
#include "app/ClientAwait.h"
#include "app/LoneAppServer.h"
#include "support/AppSettingsFile.h"

namespace nearbytest {

using namespace std::chrono_literals;

constexpr const char* kPassword = "secret99";
constexpr const char* kStore = kqtest::kTestStoreId;

template <class T>
api::Result<T> await(const std::function<void(api::Callback<T>)>& start) {
    return kqtest::awaitOnce<T>(start);
}

class NearbyPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lone_ = new kqtest::LoneAppServer("nearby");
        ASSERT_TRUE(lone_->start()) << lone_->lastError();
        server_ = &lone_->server();
    }
    static void TearDownTestSuite() {
        server_ = nullptr;
        delete lone_;
        lone_ = nullptr;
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
    static std::string settingsPath() { return lone_->settingsPath(); }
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
    static platform::Value lastRequest(const std::string& op) { return lone_->lastRequest(op); }

private:
    static inline kqtest::LoneAppServer* lone_ = nullptr;
    static inline peers::AppServer* server_ = nullptr;
};

}  // namespace nearbytest
