// The request layer against the app server peer (and, for registration, the messaging
// service): signed sign-in and registration, refusals, and the ways a reply can go wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "peers/appserver/AppServer.h"
#include "peers/messaging/LoopbackSocket.h"
#include "peers/messaging/MessagingService.h"
#include "platform/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPRequest.h"
#include "base/AppSettings.h"
#include "api/transport/DownloadManager.h"
#include "api/transport/RequestManager.h"
#include "support/AppPeers.h"
#include "support/AppSettingsFile.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Value;

// Member shared by the suite. The sign-in test also spells this number out in the request body it
// expects, so change both together.
constexpr const char* kPhone = "13800138000";
constexpr const char* kPassword = "secret99";

// One set of peers serves the whole suite, while the settings path, the request log and the faults
// are set afresh around each test. Members are not reset: an account that one test registers is
// still there for the tests after it, so a test that registers needs a number of its own.
class RequestLayerPeer : public kqtest::TempHomeTest {
protected:
    // The peers must have started before their parts are borrowed. The other three static pointers
    // refer into peers_ and are valid only while it lives.
    static void SetUpTestSuite() {
        peers_ = new kqtest::AppPeers("request-layer", "2.3.1");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        messaging_ = &peers_->messaging();
        server_ = &peers_->server();
        folder_ = &peers_->folder();
        ASSERT_TRUE(server_->createMember(kPhone, kPassword, kqtest::kTestStoreId, "Ann"));
    }
    static void TearDownTestSuite() {
        delete peers_;
        peers_ = nullptr;
    }
    static std::string settingsPath() { return peers_->settingsPath(); }

    // Several tests point AppSettings at a plist of their own, so the shared path is set again
    // here. The log is emptied so that onlyRequest() and the request counts see this test's
    // traffic alone.
    void SetUp() override {
        AppSettings::setFilePath(settingsPath());
        server_->clearRequests();
        server_->clearFaults();
    }
    void TearDown() override {
        server_->clearFaults();
        AppSettings::setFilePath("");
    }

    // Runs the main loop until the signed request's completion ran; its argument.
    std::optional<Value> login(const std::string& user, const std::string& password) {
        // The outer optional tells whether the completion ran, the inner one whether it brought a
        // reply. A single optional could not tell "still waiting" from "finished with nothing".
        std::optional<std::optional<Value>> got;
        int calls = 0;
        // The completion writes to locals by reference, so the loop has to run inside this
        // function until it has been called.
        RequestManager::shareInstance()->login(user, password, [&](const std::optional<Value>& reply) {
            got = reply;
            ++calls;
        });
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return got.has_value(); }, 30s));
        EXPECT_EQ(calls, 1);
        // A completion without a reply and one that never came both return nullopt; the
        // expectation on runUntil is what tells them apart.
        return got.value_or(std::nullopt);
    }

    // One optional is enough here, because DownloadReply carries its own failure state. If no
    // completion comes, the caller gets a default reply and the expectation has already failed.
    DownloadReply download(const std::string& path, const Value& params) {
        std::optional<DownloadReply> got;
        DownloadManager::shareInstance()->requestData(path, params, [&](const DownloadReply& r) { got = r; });
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return got.has_value(); }, 30s));
        return got.value_or(DownloadReply{});
    }

    // Returns a copy of the request logged since SetUp. With several in the log it reports them
    // all and still returns the first; with none it returns a default Value.
    static Value onlyRequest() {
        const Value all = server_->requests();
        EXPECT_EQ(all.size(), 1u) << all.dump();
        return all.empty() ? Value() : all[0];
    }

    static kqtest::AppPeers* peers_;
    static const fs::path* folder_;
    static peers::MessagingService* messaging_;
    static peers::AppServer* server_;
};

kqtest::AppPeers* RequestLayerPeer::peers_ = nullptr;
const fs::path* RequestLayerPeer::folder_ = nullptr;
peers::MessagingService* RequestLayerPeer::messaging_ = nullptr;
peers::AppServer* RequestLayerPeer::server_ = nullptr;

TEST_F(RequestLayerPeer, SignInSendsTheSignedFormAndGetsTheMember) {
    const auto reply = login(kPhone, kPassword);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["result"], "ok") << reply->dump();
    const Value& datas = (*reply)["datas"];
    EXPECT_EQ(datas["username"], kPhone);
    EXPECT_EQ(datas["nickname"], "Ann");
    EXPECT_EQ(datas["store_id"], kqtest::kTestStoreId);
    EXPECT_EQ(datas["is_store"], "0");
    // The key is compared with the server's own record instead of a literal, so the test does not
    // depend on how keys are made.
    EXPECT_EQ(datas["key"], server_->member(kPhone)["key"]);

    const Value request = onlyRequest();
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["target"], "/mobile/index.php?act=login&op=index");
    EXPECT_EQ(request["contentType"], "application/x-www-form-urlencoded; charset=utf-8");
    const Value& form = request["form"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : form.items()) keys.push_back(key);
    // The whole list is compared, so an extra field fails the test as surely as a missing one. The
    // names stand in alphabetical order, which is also the order of the body expected below.
    EXPECT_EQ(keys, (std::vector<std::string>{"client", "encrypt", "password", "sign", "storeid", "username"}));
    // The values of encrypt and sign are taken from the parsed form, so this line checks field
    // order and encoding, not the signature. The log holds "(hidden)" for the password, so the
    // text that was sent cannot be compared here.
    EXPECT_EQ(request["body"], "client=ios&encrypt=" + form["encrypt"].get<std::string>() +
                                   "&password=(hidden)&sign=" + form["sign"].get<std::string>() +
                                   "&storeid=8&username=13800138000");
    EXPECT_EQ(form["encrypt"].get<std::string>().size(), 32u);
}

// A refusal is still a reply: login() returns a Value whose result is "fail". Nullopt is kept for
// replies that could not be used or requests that were not sent.
TEST_F(RequestLayerPeer, RefusalsReachTheCallerAsTheFailEnvelope) {
    const auto wrong = login(kPhone, "wrong-password");
    ASSERT_TRUE(wrong);
    EXPECT_EQ((*wrong)["result"], "fail");
    EXPECT_EQ((*wrong)["datas"]["errorText"], "用户名或密码错误");
    EXPECT_EQ((*wrong)["msg"], "用户名或密码错误");

    // A request signed an hour ago.
    {
        // The manual clock stands 3600 seconds behind real time, and the request is signed under
        // it. The inner block ends its life, so the next sign-in is made at the present time.
        platform::ScopedManualClock clock(platform::SystemClock().secondsSince1970() - 3600);
        const auto stale = login(kPhone, kPassword);
        ASSERT_TRUE(stale);
        EXPECT_EQ((*stale)["datas"]["errorText"], "请求已过期");
    }

    // Signed with another cut than the server's.
    Value other = kqtest::testAppSettings(server_->serverRoot());
    // Only the cut differs from the settings the server works with, so address and store id cannot
    // be the cause of the refusal. The changed settings go to a separate file, which leaves the
    // suite's shared one as it was.
    other["signingCut"] = kqtest::kTestSigningCut + 1;
    const std::string otherPath = (*folder_ / "other-cut.plist").string();
    ASSERT_TRUE(kqtest::writeAppSettings(otherPath, other));
    AppSettings::setFilePath(otherPath);
    const auto forged = login(kPhone, kPassword);
    ASSERT_TRUE(forged);
    EXPECT_EQ((*forged)["datas"]["errorText"], "签名错误");
    EXPECT_TRUE(server_->member(kPhone)["key"].is_string());
}

TEST_F(RequestLayerPeer, NoSigningSettingsSendsNothing) {
    const std::string bare = (*folder_ / "bare.plist").string();
    // The server address is valid here, so the empty request log shows that the missing signing
    // settings stopped the request, not a missing address. The completion still runs, with nothing
    // in it.
    ASSERT_TRUE(kqtest::writeAppSettings(bare, Value{{"appServerRoot", server_->serverRoot()}, {"storeId", "8"}}));
    AppSettings::setFilePath(bare);
    EXPECT_FALSE(login(kPhone, kPassword));
    EXPECT_TRUE(server_->requests().empty());
}

// Uses another number than kPhone, because the account stays on the server for the rest of the
// suite and a number can be registered once only.
TEST_F(RequestLayerPeer, RegistrationCreatesTheMemberAndItsMessagingAccount) {
    const std::string phone = "13900139000";
    std::optional<std::optional<Value>> got;
    RequestManager::shareInstance()->registerUser(phone, "newpass1", "13800138000", "ann@example.com",
                                                  [&](const std::optional<Value>& r) { got = r; });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return got.has_value(); }, 30s));
    ASSERT_TRUE(*got);
    EXPECT_EQ((**got)["result"], "ok") << (**got).dump();

    const Value request = onlyRequest();
    std::vector<std::string> keys;
    for (const auto& [key, value] : request["form"].items()) keys.push_back(key);
    // Unlike sign-in, this form has no client field, and it carries the password twice, as
    // password and password_confirm.
    EXPECT_EQ(keys, (std::vector<std::string>{"encrypt", "invitername", "password", "password_confirm", "sign",
                                              "storeid", "username"}));
    // The e-mail address given to registerUser is not sent. Searching the raw body also rules out
    // that it went under some other field name.
    EXPECT_EQ(request["body"].get<std::string>().find("example.com"), std::string::npos);
    EXPECT_EQ(server_->member(phone)["inviter"], "13800138000");

    // The messaging account is the phone number followed by the store id, with the password.
    const auto grant = peers::loopbackHttp(
        messaging_->httpPort(), "POST", "/tessavo/demo/token", {"Content-Type: application/json"},
        platform::toJSONString(Value{{"grant_type", "password"}, {"username", phone + "8"}, {"password", "newpass1"}}),
        10000ms);
    ASSERT_TRUE(grant);
    // For phone 13900139000 and store id 8 the account name is 139001390008. Status 200 on the
    // password grant shows that the account exists and took the registration password.
    EXPECT_EQ(grant->status, 200) << grant->body;

    // A second registration of the same number is refused.
    got.reset();
    RequestManager::shareInstance()->registerUser(phone, "newpass1", "", "", [&](const std::optional<Value>& r) {
        got = r;
    });
    // Without the reset above, this condition would already hold through the first reply and the
    // second would not be waited for.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return got.has_value(); }, 30s));
    ASSERT_TRUE(*got);
    EXPECT_EQ((**got)["datas"]["errorText"], "该手机号已注册");
}

TEST_F(RequestLayerPeer, SessionCookieAfterSignIn) {
    const auto reply = login(kPhone, kPassword);
    ASSERT_TRUE(reply);
    const Value& datas = (*reply)["datas"];
    // The reply names the store store_id, while the request field is storeid.
    const Value cookie{{"username", datas["username"]}, {"key", datas["key"]}, {"storeid", datas["store_id"]},
                       {"ver", "1.0"}};
    // The path holds the act value and the op parameter in one string. setFault takes the same two
    // as separate arguments.
    const DownloadReply accepted = download("chat&op=set_cookie", cookie);
    ASSERT_FALSE(accepted.failed());
    // A reply that does not parse becomes an empty Value, so the comparison fails instead of an
    // empty optional being read.
    EXPECT_EQ(RequestManager::parsedReply(accepted.text).value_or(Value())["result"], "ok");
    EXPECT_EQ(server_->member(kPhone)["cookie_key"], datas["key"]);

    // A copy with only the key changed, so the refusal must come from the key.
    Value stale = cookie;
    stale["key"] = "not-the-key";
    const DownloadReply refused = download("chat&op=set_cookie", stale);
    EXPECT_EQ(RequestManager::parsedReply(refused.text).value_or(Value())["result"], "fail");
}

// What a reply that went wrong gives each facade.
TEST_F(RequestLayerPeer, BrokenRepliesAreFailuresOrNothing) {
    struct Case {
        const char* mode;
        bool failed;
        std::optional<std::string> text;
        std::string failure;
    };
    // Only the 500 status counts as a failure. Text that is not JSON passes through
    // DownloadManager unchanged, since parsing is left to RequestManager. Bytes that are not UTF-8
    // give neither a failure nor a text, so a caller must check text as well as failed().
    const Case cases[] = {
        {"status500", true, std::nullopt, "Request failed: internal server error (500)"},
        {"notJSON", false, "<html><body>Service temporarily unavailable</body></html>", ""},
        {"notUTF8", false, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The fault stays in force for both requests of a round, the plain download and the
        // sign-in, and the next round replaces it.
        ASSERT_TRUE(server_->setFault("login", "index", c.mode));
        const DownloadReply reply = download(RequestManager::kLoginPath, Value{{"username", kPhone}});
        EXPECT_EQ(reply.failed(), c.failed);
        EXPECT_EQ(reply.text, c.text);
        EXPECT_EQ(reply.failure, c.failure);
        // Sign-in does not pass the difference on: all three modes give its caller nothing.
        EXPECT_FALSE(login(kPhone, kPassword));
    }
}

TEST_F(RequestLayerPeer, NoAnswerEndsAsATimeOutFailure) {
    // The clock starts at the present time and is then moved by hand, so the time-out is reached
    // without waiting for it.
    platform::ScopedManualClock clock(platform::SystemClock().secondsSince1970());
    ASSERT_TRUE(server_->setFault("chat", "set_cookie", "silent"));
    std::optional<DownloadReply> got;
    DownloadManager::shareInstance()->requestData("chat&op=set_cookie", Value{{"username", kPhone}},
                                                  [&](const DownloadReply& r) { got = r; });
    // The server must have the request before the clock moves; then the time-out is known to
    // strike while waiting for an answer, not before sending.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return server_->requests().size() == 1; }, 30s));
    clock->advanceSeconds(DownloadManager::kTimeoutSeconds + 1);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return got.has_value(); }, 30s));
    EXPECT_TRUE(got->failed());
    EXPECT_EQ(got->failure, platform::net::HTTPRequest::kTimedOutDescription);
    EXPECT_FALSE(got->text);
}

TEST_F(RequestLayerPeer, NoServerIsAFailureAndSignInGetsNothing) {
    const std::string closed = (*folder_ / "closed.plist").string();
    // Nothing is started on this free port, so the connection itself fails.
    const int port = peers::freeLoopbackPorts(1).at(0);
    ASSERT_TRUE(kqtest::writeAppSettings(closed, kqtest::testAppSettings("http://127.0.0.1:" + std::to_string(port) + "/")));
    AppSettings::setFilePath(closed);
    const DownloadReply reply = download(RequestManager::kLoginPath, Value::object());
    EXPECT_TRUE(reply.failed());
    EXPECT_FALSE(reply.text);
    EXPECT_FALSE(login(kPhone, kPassword));
}

TEST_F(RequestLayerPeer, VersionCheckGetWithEncodedParameters) {
    // The store id holds "&" and "=" on purpose. Unencoded, "8&op=x" would arrive as storeid "8"
    // plus a second op; the checks below find op unchanged and storeid whole.
    const std::string address = DownloadManager::addressOf(
        "mobile/index.php", "api_upgrade", "isnew_versions", Value{{"client", "ios"}, {"storeid", "8&op=x"}});
    std::optional<DownloadReply> got;
    DownloadManager::get(address, [&](const DownloadReply& r) { got = r; });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return got.has_value(); }, 30s));
    const auto reply = RequestManager::parsedReply(got->text);
    ASSERT_TRUE(reply);
    // This is the version handed to AppPeers in SetUpTestSuite; the two must change together.
    EXPECT_EQ((*reply)["datas"]["versionname"], "2.3.1");
    const Value request = onlyRequest();
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["op"], "isnew_versions");
    EXPECT_EQ(request["query"]["storeid"], "8&op=x");
}

TEST_F(RequestLayerPeer, RequestsStartedTogetherEachCompleteOnce) {
    int first = 0, second = 0;
    RequestManager::shareInstance()->login(kPhone, kPassword, [&](const std::optional<Value>&) { ++first; });
    RequestManager::shareInstance()->login(kPhone, "wrong-password", [&](const std::optional<Value>&) { ++second; });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return first && second; }, 30s));
    // runUntil stops as soon as both counters are above zero. One more pass lets a completion that
    // was queued twice run before the counts are compared.
    platform::RunLoop::main().runOnce();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

// The phone API: ids enciphered with the stored key, the rest as given; nothing goes out
// while no key is stored.
TEST_F(RequestLayerPeer, PhoneApiEnciphersItsIds) {
    // Takes a function that starts a call and hands it the completion, so the three phone calls
    // share one wait. Nullopt means the call completed without a parsed reply.
    const auto parsedCall = [&](auto start) {
        std::optional<std::optional<Value>> got;
        start([&](const std::optional<Value>& r) { got = r; });
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return got.has_value(); }, 30s));
        return got.value_or(std::nullopt);
    };
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    // Makes the case without a key hold whatever was stored before.
    defaults.removeObjectForKey(RequestManager::kDesKeyDefault);
    auto manager = RequestManager::shareInstance();
    EXPECT_FALSE(parsedCall([&](auto done) { manager->getUser("1", "42", done); }));
    EXPECT_FALSE(parsedCall([&](auto done) { manager->call("42", "13800138000", "13900139000", done); }));
    EXPECT_TRUE(server_->requests().empty());

    // The manager was obtained before this key was stored and is used again below, so the key has
    // to be looked up at each call and not kept from the start.
    defaults.setObject(RequestManager::kDesKeyDefault, "k3y-0f-test");
    const auto user = parsedCall([&](auto done) { manager->getUser("1", "42", done); });
    ASSERT_TRUE(user);
    EXPECT_EQ((*user)["result"], "ok");
    const auto call = parsedCall([&](auto done) { manager->call("42", "13800138000", "13900139000", done); });
    ASSERT_TRUE(call);
    const auto account = parsedCall([&](auto done) { manager->getAccount(done); });
    ASSERT_TRUE(account);
    EXPECT_EQ((*account)["result"], "ok");

    const Value requests = server_->requests();
    // Each call was waited for before the next began, so the log order is fixed: user, call,
    // account.
    ASSERT_EQ(requests.size(), 3u) << requests.dump();
    const Value& userForm = requests[0]["form"];
    EXPECT_EQ(requests[0]["target"], "/mobile/index.php?act=phone_api&op=get_user");
    EXPECT_EQ(userForm["login_status"], "1");
    EXPECT_NE(userForm["user_id"], "42");
    // With 1 as the second argument encrypt() turns the text back, so the enciphered id gives "42"
    // again under the same key.
    EXPECT_EQ(RequestManager::encrypt(userForm["user_id"], 1, "k3y-0f-test"), "42");
    const Value& callForm = requests[1]["form"];
    EXPECT_EQ(requests[1]["op"], "member_call");
    // The same id under the same key gives the same text, so member_id can be compared with the
    // first request's user_id. The phone numbers go out as given, and login_status is added
    // although call() was not passed one.
    EXPECT_EQ(callForm, (Value{{"called", "13900139000"}, {"caller", "13800138000"}, {"login_status", "1"},
                               {"member_id", userForm["user_id"]}}));
    EXPECT_EQ(requests[2]["op"], "get_account");
    EXPECT_EQ(requests[2]["body"], "");
}

TEST_F(RequestLayerPeer, CallIPLookupGoesToTheProvider) {
    const auto lookup = [&] {
        std::optional<DownloadReply> got;
        RequestManager::shareInstance()->getCallIP([&](const DownloadReply& r) { got = r; });
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return got.has_value(); }, 30s));
        return got.value_or(DownloadReply{});
    };
    // Not configured: a failure, nothing sent.
    EXPECT_TRUE(lookup().failed());
    EXPECT_TRUE(server_->requests().empty());

    Value values = kqtest::testAppSettings(server_->serverRoot());
    // The app server peer stands in as provider, so the lookup shows up in its request log.
    values["callProviderRoot"] = server_->serverRoot();
    // The space and the "&" test the encoding: "acct 7&x" must travel as "acct%207%26x" and be
    // read back whole.
    values["callProviderAccountId"] = "acct 7&x";
    const std::string path = (*folder_ / "provider.plist").string();
    ASSERT_TRUE(kqtest::writeAppSettings(path, values));
    AppSettings::setFilePath(path);
    const DownloadReply reply = lookup();
    EXPECT_FALSE(reply.failed()) << reply.failure;
    // The answer is plain text and is used as it came, without parsedReply.
    EXPECT_EQ(reply.text, "127.0.0.1");
    const Value request = onlyRequest();
    EXPECT_EQ(request["target"], "/API/CellPhone_GetApiIp.aspx?ID=acct%207%26x");
    EXPECT_EQ(request["query"]["ID"], "acct 7&x");

    // A plain http provider off this machine is refused.
    values["callProviderRoot"] = "http://provider.example:8088/";
    ASSERT_TRUE(kqtest::writeAppSettings(path, values));
    AppSettings::setFilePath(path);
    EXPECT_TRUE(lookup().failed());
    // The one request left in the log is the accepted lookup's; the refused one added nothing.
    EXPECT_EQ(server_->requests().size(), 1u);
}

}  // namespace
