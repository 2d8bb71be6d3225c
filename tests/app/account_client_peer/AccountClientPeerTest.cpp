// The account client against the app server peer: each operation's request as the server saw
// it (address, fields, signing), its typed result, and the ways a reply goes wrong; the edges
// of the envelope against a small in-test server that answers what a case says.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "api/AccountClient.h"
#include "api/AppClients.h"
#include "base/AppSettings.h"
#include "peers/appserver/AppServer.h"
#include "peers/messaging/LoopbackSocket.h"
#include "app/ClientAwait.h"
#include "platform/dispatch/RunLoop.h"
#include "support/AppPeers.h"
#include "support/AppSettingsFile.h"
#include "support/FakeHTTPServer.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using api::Failure;
using platform::Value;

// Starts account operations through a real client on the main loop and compares both ends: the
// typed result the caller gets and the request the server logged. One peer server lives for the
// whole suite, so members made in one test remain for later ones, while requests and faults are
// cleared before each test. The settings file that AppSettings points at decides which server is
// called and whether forms can be signed, so tests redirect the client by swapping that path. The
// operations() table feeds the failure tests; the envelope test replaces the peer with a fake
// server and sets its reply body per case.
constexpr const char* kPhone = "13800138000";
constexpr const char* kPassword = "secret99";

// T appears only in the return type and cannot be deduced, so callers must name it. A completion
// that never runs comes back as Failure::network, but awaitOnce also records failed expectations
// then, so a test awaiting a network failure cannot pass by a timeout.
template <class T, class Start>
api::Result<T> await(Start start) {
    return kqtest::awaitOnce<T>(std::move(start));
}

// Comparing the whole key list makes a missing field and an unexpected extra one fail alike, which
// checks on single fields would not.
std::vector<std::string> keysOf(const Value& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

class AccountClientPeer : public kqtest::TempHomeTest {
protected:
    static void SetUpTestSuite() {
        // The peers are made once for the suite, and server_ only borrows from them. The seeded
        // member is the account that sign-in, reset, cookie and binding tests refer to as kPhone.
        peers_ = new kqtest::AppPeers("account-client");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        server_ = &peers_->server();
        ASSERT_TRUE(server_->createMember(kPhone, kPassword, kqtest::kTestStoreId, "Ann"));
    }
    static void TearDownTestSuite() {
        delete peers_;
        peers_ = nullptr;
    }

    void SetUp() override {
        AppSettings::setFilePath(peers_->settingsPath());
        // The log must start empty because onlyRequest() counts everything since the last clear,
        // including requests of earlier tests on the same server.
        server_->clearRequests();
        server_->clearFaults();
    }
    void TearDown() override {
        // A test stopped by a failed ASSERT may leave a fault planted or the path on a file of its
        // own, so both are undone here whatever the test did.
        server_->clearFaults();
        AppSettings::setFilePath("");
    }

    // Settings naming another server root (the signing values kept).
    void useRoot(const std::string& root, const char* name) {
        // The caller picks a file name of its own, so the settings that SetUp goes back to for the
        // next test are not overwritten.
        const std::string path = (peers_->folder() / name).string();
        ASSERT_TRUE(kqtest::writeAppSettings(path, kqtest::testAppSettings(root)));
        AppSettings::setFilePath(path);
    }

    api::Result<api::SignIn> signIn(const std::string& phone, const std::string& password) {
        return await<api::SignIn>([&](auto done) { account->signIn(phone, password, done); });
    }

    // Call it after exactly one operation since the last clearRequests(). A wrong count is
    // recorded as a failure without ending the test, and an empty log yields an empty Value
    // instead of an index past the end.
    static Value onlyRequest() {
        const Value all = server_->requests();
        EXPECT_EQ(all.size(), 1u) << all.dump();
        return all.empty() ? Value() : all[0];
    }

    // A new client is made with each test's fixture object, before SetUp sets the settings path
    // and before useRoot changes it. The tests therefore rely on the client reading the settings
    // when an operation starts, not when it is built.
    std::shared_ptr<api::AccountClient> account = api::AppClients::make()->account;

    // Static because the suite-level set-up is static and gtest builds a new fixture object for
    // each test.
    static kqtest::AppPeers* peers_;
    static peers::AppServer* server_;
};

kqtest::AppPeers* AccountClientPeer::peers_ = nullptr;
peers::AppServer* AccountClientPeer::server_ = nullptr;

TEST_F(AccountClientPeer, SignInSendsTheSignedFormAndReadsTheMember) {
    const auto r = signIn(kPhone, kPassword);
    ASSERT_TRUE(r.ok()) << r.errorText;
    // Read after the sign-in, so that the key in the reply is compared with the one the server
    // holds now. The member id is a number in this record but text in the result, hence the
    // to_string below.
    const Value member = server_->member(kPhone);
    EXPECT_EQ(r.value.username, kPhone);
    EXPECT_EQ(r.value.nickname, "Ann");
    EXPECT_FALSE(r.value.nicknameNull);
    EXPECT_EQ(r.value.storeId, "8");
    EXPECT_EQ(r.value.memberId, std::to_string(member["member_id"].get<long long>()));
    EXPECT_EQ(r.value.key, member["key"].get<std::string>());
    EXPECT_FALSE(r.value.isStore);
    EXPECT_FALSE(r.value.ownsStore);

    const Value request = onlyRequest();
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["target"], "/mobile/index.php?act=login&op=index");
    EXPECT_EQ(request["contentType"], "application/x-www-form-urlencoded; charset=utf-8");
    const Value& form = request["form"];
    EXPECT_EQ(keysOf(form), (std::vector<std::string>{"client", "encrypt", "password", "sign", "storeid", "username"}));
    // The values of encrypt and sign are taken from the logged form itself, so this line pins the
    // field order, the encoding and the other values, not the signature. The log shows the
    // password as "(hidden)", which is why no real one is expected here.
    EXPECT_EQ(request["body"], "client=ios&encrypt=" + form["encrypt"].get<std::string>() +
                                   "&password=(hidden)&sign=" + form["sign"].get<std::string>() +
                                   "&storeid=8&username=13800138000");
    EXPECT_EQ(form["encrypt"].get<std::string>().size(), 32u);

    // A member without a nickname: the reply's null is told apart from a missing field.
    ASSERT_TRUE(server_->createMember("13700137000", kPassword, kqtest::kTestStoreId));
    const auto plain = signIn("13700137000", kPassword);
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain.value.nickname);
    EXPECT_TRUE(plain.value.nicknameNull);
}

TEST_F(AccountClientPeer, SignInRefusalsCarryTheServersText) {
    const auto wrong = signIn(kPhone, "wrong-password");
    EXPECT_EQ(wrong.failure, Failure::fail);
    EXPECT_EQ(wrong.errorText, "用户名或密码错误");

    // Signed an hour ago: the server tells the signature is stale.
    platform::ScopedManualClock clock(platform::SystemClock().secondsSince1970() - 3600);
    // The password is right this time, so only the clock, set back 3600 s, can cause the refusal.
    // The manual clock stays in force until the test ends, which is why this step comes last.
    const auto stale = signIn(kPhone, kPassword);
    EXPECT_EQ(stale.failure, Failure::fail);
    EXPECT_EQ(stale.errorText, "请求已过期");
}

TEST_F(AccountClientPeer, RegistrationSendsTheSignedFormAndMakesTheMember) {
    const std::string phone = "13900139000";
    const auto made = await<api::Done>([&](auto done) { account->registerMember(phone, "newpass1", kPhone, done); });
    ASSERT_TRUE(made.ok()) << made.errorText;
    const Value request = onlyRequest();
    EXPECT_EQ(request["target"], "/mobile/index.php?act=login&op=register");
    const Value& form = request["form"];
    // password_confirm is filled in by the client, as the caller gives one password only. Unlike
    // the sign-in form, this one has no client field.
    EXPECT_EQ(keysOf(form), (std::vector<std::string>{"encrypt", "invitername", "password", "password_confirm", "sign",
                                                      "storeid", "username"}));
    EXPECT_EQ(form["invitername"], kPhone);
    EXPECT_EQ(form["storeid"], "8");
    EXPECT_EQ(form["username"], phone);
    EXPECT_EQ(server_->member(phone)["inviter"], kPhone);

    // The first case depends on the registration above: the same number is now taken. The second
    // uses a fresh number, so the unknown inviter is the one thing left to refuse.
    struct Case {
        const char* phone;
        const char* inviter;
        const char* errorText;
    } cases[] = {
        {"13900139000", "", "该手机号已注册"},
        {"13900139001", "13000000000", "推荐人不存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phone);
        const auto r = await<api::Done>([&](auto done) { account->registerMember(c.phone, "newpass1", c.inviter, done); });
        EXPECT_EQ(r.failure, Failure::fail);
        EXPECT_EQ(r.errorText, c.errorText);
    }
}

TEST_F(AccountClientPeer, ResetSendsTheSignedFormWithZoneAndCode) {
    // This server has no text-message service to redeem codes at: past the signature check,
    // the reset is refused with the server's words.
    const auto r = await<api::Done>([&](auto done) { account->resetPassword(kPhone, "newpass2", "86", "1234", done); });
    EXPECT_EQ(r.failure, Failure::fail);
    EXPECT_EQ(r.errorText, "验证服务不可用");
    // The server logs a request even when it refuses it, so the form can be checked without a
    // successful reset. This must come before the second reset, which would make two requests.
    const Value request = onlyRequest();
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["target"], "/mobile/index.php?act=login&op=reset_pwd");
    const Value& form = request["form"];
    EXPECT_EQ(keysOf(form),
              (std::vector<std::string>{"code", "encrypt", "membername", "resetpwd", "sign", "storeid", "zone"}));
    EXPECT_EQ(form["code"], "1234");
    EXPECT_EQ(form["membername"], kPhone);
    EXPECT_EQ(form["zone"], "86");
    EXPECT_EQ(form["storeid"], "8");

    // The same call for a number without an account gets a different text, which shows that the
    // account is looked up before the missing code service matters.
    const auto unknown =
        await<api::Done>([&](auto done) { account->resetPassword("13600136000", "newpass2", "86", "1234", done); });
    EXPECT_EQ(unknown.failure, Failure::fail);
    EXPECT_EQ(unknown.errorText, "该账号不存在");
}

TEST_F(AccountClientPeer, CookieOfTheSignedInMember) {
    const auto member = signIn(kPhone, kPassword);
    ASSERT_TRUE(member.ok());
    // Drops the sign-in request, so that onlyRequest() below finds the cookie request alone.
    server_->clearRequests();
    const std::string key = member.value.key.value_or("");
    const auto set = await<api::Done>([&](auto done) { account->setCookie(kPhone, key, "8", "1.2.3", done); });
    EXPECT_TRUE(set.ok()) << set.errorText;
    EXPECT_EQ(server_->member(kPhone)["cookie_key"], key);
    const Value request = onlyRequest();
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["target"], "/mobile/index.php?act=chat&op=set_cookie");
    // This form is unsigned: the key from the sign-in vouches for the member instead, and a wrong
    // key is refused below as an expired login.
    EXPECT_EQ(request["body"], "key=" + key + "&storeid=8&username=13800138000&ver=1.2.3");

    const auto stale = await<api::Done>([&](auto done) { account->setCookie(kPhone, "not-the-key", "8", "1", done); });
    EXPECT_EQ(stale.failure, Failure::fail);
    EXPECT_EQ(stale.errorText, "登录已失效");
}

TEST_F(AccountClientPeer, InvitersOfTheStore) {
    const auto open = await<api::Done>([&](auto done) { account->inviters("8", done); });
    EXPECT_TRUE(open.ok());
    const Value request = onlyRequest();
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["target"], "/mobile/index.php?act=login&op=is_invit&storeid=8");

    ASSERT_TRUE(server_->setInvitation("8", false, "本店暂不支持邀请"));
    const auto closed = await<api::Done>([&](auto done) { account->inviters("8", done); });
    // The invitation switch belongs to the shared server and SetUp does not reset it, so the store
    // is opened again before the result is even looked at.
    ASSERT_TRUE(server_->setInvitation("8", true));
    EXPECT_EQ(closed.failure, Failure::fail);
    EXPECT_EQ(closed.errorText, "本店暂不支持邀请");
}

TEST_F(AccountClientPeer, BindingCheckOfAPhoneNumber) {
    const auto bound = await<api::Done>([&](auto done) { account->bindingCheck("8", kPhone, done); });
    EXPECT_TRUE(bound.ok()) << bound.errorText;
    const Value request = onlyRequest();
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["target"], "/phoneapi/index.php?act=phone_vos&op=get_binded");
    // This route differs from the others in its path, /phoneapi/ instead of /mobile/, and in
    // spelling the store field store_id instead of storeid.
    EXPECT_EQ(request["body"], "store_id=8&username=13800138000");

    // The refusal's text is at the reply's top level.
    const auto unbound = await<api::Done>([&](auto done) { account->bindingCheck("8", "13500135000", done); });
    EXPECT_EQ(unbound.failure, Failure::fail);
    EXPECT_EQ(unbound.errorText, "该手机号未绑定账号");
}

// Every operation, by how it ended: the route the server faults and a start.
struct Operation {
    const char* act;
    const char* op;
    std::function<void(api::AccountClient&, api::Callback<api::Done>)> start;
    // True where the form carries encrypt and sign. The test without signing values uses it to
    // leave out operations that would still reach the server.
    bool signedForm;
};

std::vector<Operation> operations() {
    // Sign-in yields a SignIn while the table needs one callback type, so this wraps the callback,
    // passing on failure and text and dropping the value. The returned lambda copies done because
    // the reply arrives after this call has returned.
    const auto dropValue = [](api::Callback<api::Done> done) {
        return [done](const api::Result<api::SignIn>& r) { done(api::Result<api::Done>{r.failure, r.errorText, {}}); };
    };
    // The first entry captures dropValue by copy, since the table outlives this function.
    return {
        {"login", "index", [=](auto& c, auto done) { c.signIn(kPhone, kPassword, dropValue(done)); }, true},
        {"login", "register", [](auto& c, auto done) { c.registerMember("13900139009", "newpass1", "", done); }, true},
        {"login", "reset_pwd", [](auto& c, auto done) { c.resetPassword(kPhone, "newpass2", "86", "1234", done); }, true},
        {"chat", "set_cookie", [](auto& c, auto done) { c.setCookie(kPhone, "k", "8", "1", done); }, false},
        {"login", "is_invit", [](auto& c, auto done) { c.inviters("8", done); }, false},
        {"phone_vos", "get_binded", [](auto& c, auto done) { c.bindingCheck("8", kPhone, done); }, false},
    };
}

TEST_F(AccountClientPeer, BrokenRepliesAreTypedFailures) {
    struct Fault {
        const char* mode;
        Failure failure;
    } faults[] = {{"notJSON", Failure::notJson}, {"status500", Failure::network}, {"notUTF8", Failure::network}};
    // Runs 6 operations against 3 faults, 18 calls in all. Faults are planted by act and op, and
    // each is cleared before the next so that a reply is broken in one way only. The text stays
    // empty because no server message could be read.
    for (const auto& o : operations()) {
        for (const auto& f : faults) {
            SCOPED_TRACE(std::string(o.op) + " " + f.mode);
            ASSERT_TRUE(server_->setFault(o.act, o.op, f.mode));
            const auto r = await<api::Done>([&](auto done) { o.start(*account, done); });
            EXPECT_EQ(r.failure, f.failure);
            EXPECT_EQ(r.errorText, "");
            ASSERT_TRUE(server_->clearFaults());
        }
    }
}

TEST_F(AccountClientPeer, NoServerIsANetworkFailure) {
    // The port was just found free, so nothing answers there and the connection itself fails.
    useRoot("http://127.0.0.1:" + std::to_string(peers::freeLoopbackPorts(1).at(0)) + "/", "closed.plist");
    for (const auto& o : operations()) {
        SCOPED_TRACE(o.op);
        EXPECT_EQ(await<api::Done>([&](auto done) { o.start(*account, done); }).failure, Failure::network);
    }
}

TEST_F(AccountClientPeer, WithoutSigningTheSignedOperationsSendNothing) {
    const std::string bare = (peers_->folder() / "bare.plist").string();
    // The file names a reachable server and a store but holds no signing values. As the peer could
    // have answered, the empty log at the end shows that the client refused before sending
    // anything.
    ASSERT_TRUE(kqtest::writeAppSettings(bare, Value{{"appServerRoot", server_->serverRoot()}, {"storeId", "8"}}));
    AppSettings::setFilePath(bare);
    for (const auto& o : operations()) {
        if (!o.signedForm) continue;
        SCOPED_TRACE(o.op);
        EXPECT_EQ(await<api::Done>([&](auto done) { o.start(*account, done); }).failure, Failure::refused);
    }
    EXPECT_TRUE(server_->requests().empty()) << server_->requests().dump();
}

// Replies the peer never gives, from a server that answers each route with a case's body.
TEST_F(AccountClientPeer, EdgesOfTheEnvelope) {
    kqtest::FakeHTTPServer fake;
    std::mutex mutex;
    std::string body;
    const auto answer = [&](const httplib::Request&, httplib::Response& res) {
        // The handler runs on a thread of the HTTP server while the test changes the body on the
        // main thread, so both take this lock.
        std::lock_guard lock(mutex);
        res.set_content(body, "text/html");
    };
    fake.server().Get(".*", answer);
    fake.server().Post(".*", answer);
    fake.start();
    useRoot(fake.baseURL() + "/", "fake.plist");
    const auto answerWith = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        body = text;
    };

    // The failing rows stop after errorText; the members left out become empty optionals and
    // false, so a refused sign-in must also carry no member data.
    struct SignInCase {
        const char* body;
        Failure failure;
        const char* errorText;
        std::optional<std::string> memberId, nickname;
        bool nicknameNull, isStore, ownsStore;
    } signIns[] = {
        {R"j({"result":"ok"})j", Failure::none, "", std::nullopt, std::nullopt, false, false, false},
        {R"j({"result":"ok","datas":"(null)"})j", Failure::none, "", std::nullopt, std::nullopt, false, false, false},
        {R"j({"result":"ok","datas":{"member_id":42,"nickname":null,"is_store":1}})j", Failure::none, "", "42",
         std::nullopt, true, true, false},
        {R"j({"result":"ok","datas":{"member_id":"(null)","nickname":"Bo","is_store":"1"}})j", Failure::none, "",
         std::nullopt, "Bo", false, true, true},
        {R"j({"result":"fail","msg":"停用","datas":{"errorText":"账号已停用"}})j", Failure::fail, "停用"},
        {R"j({"result":"fail","datas":{"errorText":"账号已停用"}})j", Failure::fail, "账号已停用"},
        {R"j({"result":"fail"})j", Failure::fail, ""},
        {R"j(["ok"])j", Failure::notJson, ""},
    };
    // Worked values from the rows: member_id 42 reads as "42", while the text "(null)" counts as
    // absent. is_store 1 as a number sets isStore only, but "1" as text sets ownsStore too. When
    // msg and datas.errorText are both given, msg wins. A JSON array is valid JSON yet still ends
    // as notJson, since the envelope must be an object.
    for (const auto& c : signIns) {
        SCOPED_TRACE(c.body);
        answerWith(c.body);
        const auto r = signIn(kPhone, kPassword);
        EXPECT_EQ(r.failure, c.failure);
        EXPECT_EQ(r.errorText, c.errorText);
        EXPECT_EQ(r.value.memberId, c.memberId);
        EXPECT_EQ(r.value.nickname, c.nickname);
        EXPECT_EQ(r.value.nicknameNull, c.nicknameNull);
        EXPECT_EQ(r.value.isStore, c.isStore);
        EXPECT_EQ(r.value.ownsStore, c.ownsStore);
    }

    // The cookie and the inviter check refuse only on "fail"; the others need "ok". The
    // binding check's text is at the top level, the others' under "datas".
    const auto ops = operations();
    // The op must be one from the table, as the iterator is dereferenced without a check for the
    // end.
    const auto find = [&](const char* op) {
        return *std::find_if(ops.begin(), ops.end(), [&](const Operation& o) { return std::string(o.op) == op; });
    };
    struct Case {
        const char* op;
        const char* body;
        Failure failure;
        const char* errorText;
    } cases[] = {
        {"set_cookie", R"j({"result":"busy"})j", Failure::none, ""},
        {"set_cookie", R"j({"result":"fail","datas":{"errorText":"登录已失效"}})j", Failure::fail, "登录已失效"},
        {"is_invit", R"j({"datas":null})j", Failure::none, ""},
        {"is_invit", R"j("fail")j", Failure::notJson, ""},
        {"register", R"j({"result":"busy"})j", Failure::fail, ""},
        {"register", R"j({"result":"ok"})j", Failure::none, ""},
        {"reset_pwd", R"j({"result":"fail","datas":{"errorText":"验证码错误或已失效"}})j", Failure::fail, "验证码错误或已失效"},
        {"get_binded", R"j({"result":"fail","errorText":"未绑定","datas":{"errorText":"x"}})j", Failure::fail, "未绑定"},
        {"get_binded", R"j({"result":"fail","errorText":7})j", Failure::fail, ""},
    };
    // The same body {"result":"busy"} passes for set_cookie and fails for register. For get_binded
    // the top-level text beats the one under datas, and an errorText of 7, not being text, gives
    // an empty string.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.body);
        answerWith(c.body);
        const auto r = await<api::Done>([&](auto done) { find(c.op).start(*account, done); });
        EXPECT_EQ(r.failure, c.failure);
        EXPECT_EQ(r.errorText, c.errorText);
    }
}

}  // namespace
