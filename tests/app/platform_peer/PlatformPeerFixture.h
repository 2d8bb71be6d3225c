#pragma once
// The app server alone, started once for the platform suite (platform tab, company page, launch
// advertisement); each case has a fresh test app (its own home, app database and manual clock)
// and puts the server's platform content it needs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/LoneAppServer.h"
#include "base/AppSettings.h"
#include "peers/appserver/AppServer.h"
#include "platform/Value.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/Reachability.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"
#include "shell/ShellScenes.h"
#include "support/AppSettingsFile.h"

namespace platformtest {

using namespace std::chrono_literals;
using platform::Value;

constexpr const char* kStore = kqtest::kTestStoreId;
constexpr const char* kMember = "13800138071";
constexpr const char* kOwner = "13800138072";

// The usual content of the tests' store: captions, an announcement with three pictures and
// three categories.
inline Value platformContent() {
    return Value{
        {"appSetting", Value{{"set_shop", "好物商城"}, {"set_platform", "品牌展示"}}},
        {"notice", Value{{"show_txt", "新品上架"},
                         {"pic_info", Value::array({Value{{"pic", "banner_a.png"}, {"pic_url", ""}},
                                                    Value{{"pic", "https://banner_b.png"}, {"pic_url", "wap/article/1.html"}},
                                                    Value{{"pic", "http://127.0.0.1:9/c.png"}, {"pic_url", ""}}})}}},
        {"categories", Value::array({Value{{"ac_id", "1"}, {"ac_name", "公司简介"}, {"model", "about"}},
                                     Value{{"ac_id", "2"}, {"ac_name", "企业动态"}, {"model", "news"}},
                                     Value{{"ac_id", "3"}, {"ac_name", "联系我们"}, {"model", "contact"}}})},
        {"articles", Value::object()},
        {"launch", Value{{"launch_screen", "platform_launch.png"}}},
    };
}

class PlatformPeer : public ::testing::Test {
protected:
    explicit PlatformPeer(ui::CGSize screen = {320, 568}) : app{{.screen = screen, .scenes = app::registerAllScenes}} {}

    static void SetUpTestSuite() {
        lone_ = new kqtest::LoneAppServer("platform");
        ASSERT_TRUE(lone_->start()) << lone_->lastError();
        ASSERT_TRUE(lone_->server().createMember(kOwner, "secret99", kStore, "店小二"));
    }
    static void TearDownTestSuite() {
        delete lone_;
        lone_ = nullptr;
    }
    static peers::AppServer& server() { return lone_->server(); }
    static std::string root() { return lone_->server().serverRoot(); }
    static std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }

    void SetUp() override {
        // Signed requests carry the time: the manual clock starts at the real one.
        app.clock().setSecondsSince1970(
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
        AppSettings::setFilePath(lone_->settingsPath());
        server().clearRequests();
        server().clearFaults();
        ASSERT_TRUE(server().setPlatformState(platformContent()));
        ASSERT_TRUE(server().setMemberState(
            Value{{std::string("store/") + kStore, Value{{"owner", kOwner}, {"name", "Varomelt"}}}}));
        auto& d = platform::UserDefaults::standardUserDefaults();
        d.setObject("username", kMember);
        d.setObject("doublestoreid", kStore);
        online->setFlags(platform::net::ReachabilityTarget::LocalWiFi, platform::net::kReachabilityReachable);
        online->setFlags(platform::net::ReachabilityTarget::Internet, platform::net::kReachabilityReachable);
        session = AppSession::make();
    }
    void TearDown() override {
        drv.setRoot(nullptr);
        drv.settle();
        server().clearFaults();
        AppSettings::setFilePath("");
    }

    // The requests the server saw for the operation, their queries in arrival order.
    static std::vector<Value> requestsFor(const std::string& op) {
        std::vector<Value> found;
        for (const auto& r : server().requests())
            if (r["op"] == op) found.push_back(r["query"]);
        return found;
    }
    // Runs the loop (and moves nothing on the clock) until the condition holds.
    bool until(const std::function<bool()>& pred) {
        return platform::RunLoop::main().runUntil(
            [&] {
                drv.settle();
                return pred();
            },
            20s);
    }

    platform::net::ScopedFakeNetworkSource online;
    ui::test::App app;
    ui::test::Driver drv{app};
    std::shared_ptr<AppSession> session;
    static inline kqtest::LoneAppServer* lone_ = nullptr;
};

}  // namespace platformtest
