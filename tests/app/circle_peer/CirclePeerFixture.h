/*
 * Starts one app server per test suite and gives its tests short ways to add posts and comments
 * and to read back what the server holds or was asked. The suite setup creates the members, makes
 * two of them friends, signs one in and keeps that key for the suite's tests. Each test then
 * points the app's settings at this server and clears the request log and the faults. Nothing
 * between tests asks for posts or comments to be removed, so a test should find its own by the id
 * it got back. A derived fixture that overrides SetUp or TearDown has to call the ones here.
 */
#pragma once
// The app server alone (members on it only, no messaging service), started once for the
// friend-circle suite; three members, Ann signed in (her key known), Bob her friend, Carol not.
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

namespace circletest {

using namespace std::chrono_literals;

constexpr const char* kAnn = "13800138011";
constexpr const char* kBob = "13900139012";
constexpr const char* kCarol = "13700137013";
constexpr const char* kPassword = "secret99";
constexpr const char* kStore = kqtest::kTestStoreId;

// T has to be named by the caller, as it cannot be deduced from a lambda passed for a
// std::function.
template <class T>
api::Result<T> await(const std::function<void(api::Callback<T>)>& start) {
    return kqtest::awaitOnce<T>(start);
}

class CirclePeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lone_ = new kqtest::LoneAppServer("circle");
        ASSERT_TRUE(lone_->start()) << lone_->lastError();
        // Borrowed from lone_, which owns the server, so the teardown drops this pointer first.
        server_ = &lone_->server();
        ASSERT_TRUE(server_->createMember(kAnn, kPassword, kStore, "Ann"));
        ASSERT_TRUE(server_->createMember(kBob, kPassword, kStore, "Bob"));
        ASSERT_TRUE(server_->createMember(kCarol, kPassword, kStore));  // no nickname
        // Friendships are sent as pairs of member names, after both members exist. A null answer
        // is taken as failure.
        ASSERT_FALSE(server_->setCircle(
            platform::Value{{"friends", platform::Value::array({platform::Value::array({kAnn, kBob})})}}).is_null());
        // The client finds the server through the settings file, so the path must be set before
        // signing in.
        AppSettings::setFilePath(settingsPath());
        api::AccountClient account;
        const auto in = await<api::SignIn>([&](auto done) { account.signIn(kAnn, kPassword, done); });
        ASSERT_TRUE(in.ok() && in.value.key);
        annKey_ = new std::string(*in.value.key);
        AppSettings::setFilePath("");
    }
    static void TearDownTestSuite() {
        server_ = nullptr;
        delete lone_;
        lone_ = nullptr;
        delete annKey_;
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
    static const std::string& annKey() { return *annKey_; }
    // Settings naming another server root (the signing values kept).
    static void useRoot(const std::string& root) {
        // The change lasts until TearDown, and the next SetUp goes back to the suite's own
        // settings. If the file cannot be written, the assertion returns before the path is
        // switched.
        const std::string path = (lone_->folder() / "other.plist").string();
        ASSERT_TRUE(kqtest::writeAppSettings(path, kqtest::testAppSettings(root)));
        AppSettings::setFilePath(path);
    }
    // Adds a post of `member`; its id.
    static std::string post(const std::string& member, const std::string& text, long time,
                            platform::Value extra = platform::Value::object()) {
        platform::Value p{{"member", member}, {"text", text}, {"time", time}};
        // Written after the three fixed keys, so a key of the same name in extra replaces them.
        for (auto& [k, v] : extra.items()) p[k] = v;
        const auto made = server_->setCircle(platform::Value{{"posts", platform::Value::array({p})}});
        // One post was sent, so its id is the first; a null answer becomes an empty id, which the
        // caller has to check.
        return made.is_null() ? std::string() : made["posts"][0].get<std::string>();
    }
    static std::string comment(const std::string& postId, const std::string& member, const std::string& content,
                               const std::string& replyTo = "") {
        const platform::Value c{{"post", postId}, {"member", member}, {"content", content}, {"reply_to", replyTo}};
        const auto made = server_->setCircle(platform::Value{{"comments", platform::Value::array({c})}});
        return made.is_null() ? std::string() : made["comments"][0].get<std::string>();
    }
    // The last request the server saw for the operation.
    static platform::Value lastRequest(const std::string& op) { return lone_->lastRequest(op); }
    static platform::Value postRecord(const std::string& id) {
        // Fetched anew at each call, so the result shows the state at that moment; an unknown id
        // gives a null value.
        const platform::Value record = server_->circleRecord();
        for (const auto& p : record["posts"])
            if (p["friend_id"] == id) return p;
        return platform::Value();
    }

private:
    static inline kqtest::LoneAppServer* lone_ = nullptr;
    static inline peers::AppServer* server_ = nullptr;
    static inline std::string* annKey_ = nullptr;
};

}  // namespace circletest
