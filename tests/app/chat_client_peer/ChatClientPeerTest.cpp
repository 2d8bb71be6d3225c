// The chat corner's client against the app server peer: the store's service account
// (chat/is_store), its request as the server saw it, its typed result, and how each way a reply
// can go wrong reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "api/AppClients.h"
#include "api/ChatClient.h"
#include "base/AppSettings.h"
#include "peers/appserver/AppServer.h"
#include "peers/appserver/RequestSignature.h"
#include "peers/messaging/LoopbackSocket.h"
#include "platform/dispatch/RunLoop.h"
#include "support/AppPeers.h"
#include "support/AppSettingsFile.h"

namespace {

using namespace std::chrono_literals;
using platform::Value;
using F = api::Failure;

constexpr const char* kOwner = "13800138021";
constexpr const char* kStore = kqtest::kTestStoreId;

class ChatClientPeer : public ::testing::Test {
protected:
    // Runs once for the suite, so every test shares this server process and the one member with
    // its avatar. Store records, requests and faults are set again per test in SetUp.
    static void SetUpTestSuite() {
        peers_ = new kqtest::AppPeers("chat-client");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        ASSERT_TRUE(server().createMember(kOwner, "secret99", kStore, "Owner", true));
        ASSERT_TRUE(server().setAvatar(kOwner, "owner.png"));
    }
    static void TearDownTestSuite() {
        delete peers_;
        peers_ = nullptr;
    }
    static peers::AppServer& server() { return peers_->server(); }

    void SetUp() override {
        AppSettings::setFilePath(peers_->settingsPath());
        // The server outlives each test, so its request log is emptied here; otherwise the checks
        // that exactly one request arrived would count those of earlier tests.
        server().clearRequests();
        server().clearFaults();
        ASSERT_TRUE(server().setMemberState(
            Value{{std::string("store/") + kStore, Value{{"owner", kOwner}, {"name", "Tea House"}}}}));
    }
    void TearDown() override {
        // TearDown also runs when an ASSERT has ended a test early, so a fault set inside the
        // fault loop does not reach the next test.
        server().clearFaults();
        AppSettings::setFilePath("");
    }

    struct Outcome {
        api::Result<api::StoreAccount> result;
        int calls = 0;
    };
    // Turns the asynchronous call into a plain return value: the main run loop is driven until the
    // completion sets got, for 30 s at most. On a timeout the expectation fails and calls is still
    // 0.
    Outcome isStore(const std::string& storeId) {
        Outcome out;
        bool got = false;
        clients->chat->isStore(storeId, [&](const api::Result<api::StoreAccount>& r) {
            out.result = r;
            ++out.calls;
            got = true;
        });
        // EXPECT rather than ASSERT, because a gtest ASSERT can only return from a function whose
        // result is void.
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return got; }, 30s));
        platform::RunLoop::main().runOnce();  // a second completion would run here
        return out;
    }

    static kqtest::AppPeers* peers_;
    // Built anew with each test's fixture object, before SetUp points AppSettings at the peer's
    // file.
    std::shared_ptr<api::AppClients> clients = api::AppClients::make();
};
kqtest::AppPeers* ChatClientPeer::peers_ = nullptr;

TEST_F(ChatClientPeer, AsksForTheStoreAccountSignedOverTheStoreId) {
    const Outcome got = isStore(kStore);
    EXPECT_EQ(got.calls, 1);
    ASSERT_TRUE(got.result.ok()) << got.result.errorText;
    EXPECT_EQ(got.result.value.memberName, kOwner);
    EXPECT_EQ(got.result.value.nickname.value_or("(none)"), "Owner");
    EXPECT_EQ(got.result.value.avatar.value_or("(none)"), "owner.png");
    EXPECT_EQ(got.result.value.storeName.value_or("(none)"), "Tea House");

    const Value requests = server().requests();
    ASSERT_EQ(requests.size(), 1u);
    const Value& r = requests[0];
    EXPECT_EQ(r["method"], "GET");
    EXPECT_EQ(r["entry"], "mobile/index.php");
    EXPECT_EQ(r["act"], "chat");
    EXPECT_EQ(r["op"], "is_store");
    std::vector<std::string> keys;
    for (const auto& [k, v] : r["query"].items()) keys.push_back(k);
    // The vector comparison covers order as well as content, so an extra, missing or moved query
    // parameter fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"act", "op", "storeid", "sign", "encrypt"}));
    const peers::appserver::SigningSettings settings{kqtest::kTestSigningPermutation, kqtest::kTestSigningCut};
    // The signature is recomputed from the encrypt value the request itself carried, with the
    // store id as the only signed item; act and op are not in the list.
    EXPECT_EQ(r["query"]["sign"], peers::appserver::signatureOver({kStore}, r["query"]["encrypt"], settings));
}

TEST_F(ChatClientPeer, StoreWithoutANameGivesNoStoreName) {
    ASSERT_TRUE(server().setMemberState(Value{{"store/99", Value{{"owner", kOwner}}}}));
    const Outcome got = isStore("99");
    ASSERT_TRUE(got.result.ok()) << got.result.errorText;
    EXPECT_EQ(got.result.value.memberName, kOwner);
    EXPECT_FALSE(got.result.value.storeName.has_value());
}

TEST_F(ChatClientPeer, AStoreIdIsSentAsOneValue) {
    // A store id with query characters stays one value: the server sees it whole and knows no
    // such store.
    const Outcome got = isStore("7&storeid=" + std::string(kStore));
    EXPECT_EQ(got.result.failure, F::fail);
    EXPECT_EQ(got.result.errorText, "店铺不存在");
    const Value requests = server().requests();
    ASSERT_EQ(requests.size(), 1u);
    // Sent unescaped, the text would split at the ampersand into storeid=7 and a second storeid
    // naming the existing store; this comparison needs the whole string back as one value.
    EXPECT_EQ(requests[0]["query"]["storeid"], "7&storeid=" + std::string(kStore));
}

TEST_F(ChatClientPeer, EachWayAReplyGoesWrongReads) {
    // Pairs each server fault with the failure the client must report. A 500 status and a body
    // that is not UTF-8 both count as network, while readable text that is not JSON has its own
    // kind.
    const struct {
        const char* mode;
        F expected;
    } faults[] = {{"refuse", F::fail},        {"notJSON", F::notJson},   {"noDatas", F::noDatas},
                  {"status500", F::network}, {"notUTF8", F::network}};
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.mode);
        ASSERT_TRUE(server().setFault("chat", "is_store", fault.mode));
        const Outcome got = isStore(kStore);
        EXPECT_EQ(got.calls, 1);
        EXPECT_EQ(got.result.failure, fault.expected);
        // Cleared inside the loop so that the unknown-store request after it meets the server's
        // own answer, not the last fault.
        ASSERT_TRUE(server().clearFaults());
    }
    // An unknown store is the server's refusal with its words.
    const Outcome unknown = isStore("12345");
    EXPECT_EQ(unknown.result.failure, F::fail);
    EXPECT_EQ(unknown.result.errorText, "店铺不存在");

    const std::string closed = (peers_->folder() / "closed.plist").string();
    // A port that was just found free has no listener, so the connection fails without any server
    // fault being involved.
    const int port = peers::freeLoopbackPorts(1).at(0);
    ASSERT_TRUE(kqtest::writeAppSettings(closed, kqtest::testAppSettings("http://127.0.0.1:" + std::to_string(port) + "/")));
    // The clients object already exists and has made requests to the peer, so this case relies on
    // the server address being read from the settings at request time. The next SetUp restores the
    // peer's path.
    AppSettings::setFilePath(closed);
    const Outcome offline = isStore(kStore);
    EXPECT_EQ(offline.calls, 1);
    EXPECT_EQ(offline.result.failure, F::network);
}

}  // namespace
