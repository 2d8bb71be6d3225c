// The notices and call-back clients against the app server peer: each operation's request as
// the server saw it, its typed result, and the ways it fails (the fail envelope, no "datas",
// a body that is not JSON, no server at all, nothing configured).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "api/AppClients.h"
#include "api/CallBackClient.h"
#include "api/NoticeClient.h"
#include "api/transport/RequestManager.h"
#include "base/AppSettings.h"
#include "peers/appserver/AppServer.h"
#include "peers/messaging/LoopbackSocket.h"
#include "app/ClientAwait.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPRequest.h"
#include "support/AppPeers.h"
#include "support/AppSettingsFile.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Value;

// SetUp stores this under the app's cipher key default. The member call case deciphers the sent id
// with the same constant, so the two must agree.
constexpr const char* kDesKey = "k3y-0f-test";

// The server is started once and shared by the cases, while settings, request log, faults and
// cipher key are put back before each. The clients belong to the single case.
class NoticeClientPeer : public kqtest::TempHomeTest {
protected:
    static void SetUpTestSuite() {
        // The version given here is the one the version check expects to get back.
        peers_ = new kqtest::AppPeers("notice-client", "2.3.1");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
    }
    static void TearDownTestSuite() {
        delete peers_;
        peers_ = nullptr;
    }

    void SetUp() override {
        AppSettings::setFilePath(peers_->settingsPath());
        server().clearRequests();
        server().clearFaults();
        platform::UserDefaults::standardUserDefaults().setObject(RequestManager::kDesKeyDefault, kDesKey);
    }
    void TearDown() override {
        server().clearFaults();
        AppSettings::setFilePath("");
    }

    static peers::AppServer& server() { return peers_->server(); }

    // Settings over the peer's with `extra` on top, in force from now on.
    static void useSettings(const std::string& name, const Value& extra, const std::string& root = "") {
        // Starts from a complete set of settings for the root, so `extra` need name only what
        // differs, and it wins where both have a key. The file goes into the peer's folder, and a
        // later call with the same name writes to the same path.
        Value values = kqtest::testAppSettings(root.empty() ? server().serverRoot() : root);
        for (const auto& [key, value] : extra.items()) values[key] = value;
        const std::string path = (peers_->folder() / name).string();
        // ASSERT leaves only this helper, not the calling test; after a failed write the earlier
        // settings stay in force.
        ASSERT_TRUE(kqtest::writeAppSettings(path, values));
        AppSettings::setFilePath(path);
    }
    // Settings whose server root is a loopback port nobody listens on.
    static void useClosedPort(const Value& extra = Value::object()) {
        // The provider's root is redirected only if `extra` has one, so a case without a provider
        // is not given one by accident. With it redirected, the call-back address lookup meets the
        // closed port as well.
        const std::string root = "http://127.0.0.1:" + std::to_string(peers::freeLoopbackPorts(1).at(0)) + "/";
        Value values = extra;
        if (values.contains("callProviderRoot")) values["callProviderRoot"] = root;
        useSettings("closed.plist", values, root);
    }

    // T appears only in the result type, so callers must name it; Start is deduced from the
    // lambda.
    template <class T, class Start>
    api::Result<T> run(Start start) {
        return kqtest::awaitOnce<T>(std::move(start));
    }

    api::Result<api::VersionInfo> checkVersion() {
        return run<api::VersionInfo>([&](auto done) { clients->notices->checkVersion(done); });
    }
    // The arguments are member id, caller and called, in that order. The member call case checks
    // the form and the reply against these same numbers.
    api::Result<api::MemberCall> memberCall() {
        return run<api::MemberCall>(
            [&](auto done) { clients->callBack->memberCall("42", "13800138000", "13900139000", done); });
    }
    api::Result<std::string> callIP() {
        return run<std::string>([&](auto done) { clients->callBack->callIP(done); });
    }

    static kqtest::AppPeers* peers_;
    // Made when the fixture object is built, before SetUp points the settings at the server. The
    // failure table also switches settings between calls on these same clients, so they must go by
    // the settings in force at the time of a call.
    std::shared_ptr<api::AppClients> clients = api::AppClients::make();
};

// The static member is only declared in the class, so it needs this one definition; it is null
// until the suite starts.
kqtest::AppPeers* NoticeClientPeer::peers_ = nullptr;

const Value kProvider{{"callProviderAccountId", "acct 7&x"}};

// The whole target is compared, so the parameters, their order and the store id are fixed by this
// case, along with the empty body of a GET.
TEST_F(NoticeClientPeer, VersionCheckGetsTheLatestVersion) {
    const auto result = checkVersion();
    ASSERT_TRUE(result.ok()) << static_cast<int>(result.failure);
    EXPECT_EQ(result.value.versionName, "2.3.1");
    const Value requests = server().requests();
    ASSERT_EQ(requests.size(), 1u) << requests.dump();
    const Value& r = requests[0];
    EXPECT_EQ(r["method"], "GET");
    EXPECT_EQ(r["target"], std::string("/mobile/index.php?act=api_upgrade&op=isnew_versions&client=ios&storeid=") +
                               kqtest::kTestStoreId);
    EXPECT_EQ(r["body"], "");
}

// The member id must not go out as plain "42". The case takes the field the server received and
// turns it back with the shared key, which shows that the server's side could read it.
TEST_F(NoticeClientPeer, MemberCallSendsTheEncipheredMemberAndGetsTheCall) {
    const auto result = memberCall();
    ASSERT_TRUE(result.ok()) << static_cast<int>(result.failure);
    EXPECT_EQ(result.value.caller, "13800138000");
    EXPECT_EQ(result.value.called, "13900139000");
    const Value requests = server().requests();
    ASSERT_EQ(requests.size(), 1u) << requests.dump();
    const Value& r = requests[0];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["target"], "/mobile/index.php?act=phone_api&op=member_call");
    const Value& form = r["form"];
    // With 1 as its second argument, encrypt works backwards and gives the plain text.
    EXPECT_EQ(RequestManager::encrypt(form.value("member_id", ""), 1, kDesKey), "42");
    // The form holds decoded values, so the enciphered id is percent-encoded again to match the
    // raw body. The fields are expected in alphabetical order.
    EXPECT_EQ(r["body"], "called=13900139000&caller=13800138000&login_status=1&member_id=" +
                             platform::net::HTTPRequest::percentEncode(form.value("member_id", "")));
}

TEST_F(NoticeClientPeer, CallIPAsksTheProviderForItsAddress) {
    // The app server plays the provider too, so its root serves for both. The account id holds a
    // space and an ampersand on purpose of the check below: they must arrive as %20 and %26, since
    // a bare "&" would end the ID parameter after "acct 7".
    useSettings("provider.plist", Value{{"callProviderRoot", server().serverRoot()}, {"callProviderAccountId", "acct 7&x"}});
    const auto result = callIP();
    ASSERT_TRUE(result.ok()) << static_cast<int>(result.failure);
    EXPECT_EQ(result.value, "127.0.0.1");
    const Value requests = server().requests();
    ASSERT_EQ(requests.size(), 1u) << requests.dump();
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["target"], "/API/CellPhone_GetApiIp.aspx?ID=acct%207%26x");
    EXPECT_EQ(requests[0]["body"], "");
}

// Each operation's failures: the server's fault for its route, or settings that send nothing
// (refused) or reach nobody (network).
TEST_F(NoticeClientPeer, FailuresOfEveryOperation) {
    enum class Op { version, memberCall, callIP };
    // In the first setup the server is reached and spoils its answer. In the second nobody
    // listens, and in the remaining three the client must give up by itself.
    enum class Setup { fault, closedPort, noKey, noProvider, foreignProvider };
    struct Case {
        const char* what;
        Op op;
        Setup setup;
        const char* fault;
        api::Failure failure;
        // Whether the request must show in the server's log. It separates failures that share a
        // code: a status 500 and a closed port both read as network, but only the first was seen
        // by the server. The refused rows are the ones where the client sent nothing.
        bool sent;
        const char* errorText;
    };
    const Case cases[] = {
        {"version: fail envelope", Op::version, Setup::fault, "refuse", api::Failure::fail, true, "操作失败"},
        {"version: no datas", Op::version, Setup::fault, "noDatas", api::Failure::noDatas, true, ""},
        {"version: not JSON", Op::version, Setup::fault, "notJSON", api::Failure::notJson, true, ""},
        {"version: status 500", Op::version, Setup::fault, "status500", api::Failure::network, true, ""},
        {"version: not UTF-8", Op::version, Setup::fault, "notUTF8", api::Failure::network, true, ""},
        {"version: no server", Op::version, Setup::closedPort, "", api::Failure::network, false, ""},
        {"call: fail envelope", Op::memberCall, Setup::fault, "refuse", api::Failure::fail, true, "操作失败"},
        {"call: no datas", Op::memberCall, Setup::fault, "noDatas", api::Failure::noDatas, true, ""},
        {"call: not JSON", Op::memberCall, Setup::fault, "notJSON", api::Failure::notJson, true, ""},
        {"call: no server", Op::memberCall, Setup::closedPort, "", api::Failure::network, false, ""},
        {"call: no cipher key", Op::memberCall, Setup::noKey, "", api::Failure::refused, false, ""},
        {"ip: status 500", Op::callIP, Setup::fault, "status500", api::Failure::network, true, ""},
        {"ip: no provider", Op::callIP, Setup::closedPort, "", api::Failure::network, false, ""},
        {"ip: not configured", Op::callIP, Setup::noProvider, "", api::Failure::refused, false, ""},
        {"ip: plain http off this machine", Op::callIP, Setup::foreignProvider, "", api::Failure::refused, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one test, so SetUp does not run between them. What it sets is repeated
        // here, or a removed key, a closed port or a fault from one row would spoil the next.
        server().clearRequests();
        server().clearFaults();
        AppSettings::setFilePath(peers_->settingsPath());
        platform::UserDefaults::standardUserDefaults().setObject(RequestManager::kDesKeyDefault, kDesKey);
        const Value provider{{"callProviderRoot", server().serverRoot()}, {"callProviderAccountId", "acct 7&x"}};
        // Without this the peer's own settings stay in force, and they name no provider, which is
        // what the "not configured" row relies on. The closed port and foreign rows replace this
        // file again in the switch.
        if (c.op == Op::callIP && c.setup != Setup::noProvider) useSettings("provider.plist", provider);
        switch (c.setup) {
            case Setup::fault:
                if (c.op == Op::version) ASSERT_TRUE(server().setFault("api_upgrade", "isnew_versions", c.fault));
                if (c.op == Op::memberCall) ASSERT_TRUE(server().setFault("phone_api", "member_call", c.fault));
                // The provider's address carries no act or op, unlike the other two routes, so the
                // fault is set with both left empty.
                if (c.op == Op::callIP) ASSERT_TRUE(server().setFault("", "", c.fault));
                break;
            // The address lookup passes its provider settings along so that their root is moved to
            // the closed port too; the other operations use the server root alone.
            case Setup::closedPort: useClosedPort(c.op == Op::callIP ? provider : Value::object()); break;
            case Setup::noKey: platform::UserDefaults::standardUserDefaults().removeObjectForKey(RequestManager::kDesKeyDefault); break;
            case Setup::noProvider: break;
            case Setup::foreignProvider:
                // The root is plain http on another host, which the client must refuse by itself,
                // so the name need not lead anywhere.
                useSettings("foreign.plist", Value{{"callProviderRoot", "http://provider.example:8088/"},
                                                   {"callProviderAccountId", "acct 7&x"}});
                break;
        }
        api::Failure failure = api::Failure::none;
        std::string errorText;
        switch (c.op) {
            case Op::version: {
                const auto r = checkVersion();
                failure = r.failure, errorText = r.errorText;
                break;
            }
            case Op::memberCall: {
                const auto r = memberCall();
                failure = r.failure, errorText = r.errorText;
                break;
            }
            // Only the failure is taken here. errorText stays empty, which is what the "ip" rows
            // expect.
            case Op::callIP: failure = callIP().failure; break;
        }
        // Compared as int so that a mismatch prints readable numbers.
        EXPECT_EQ(static_cast<int>(failure), static_cast<int>(c.failure));
        EXPECT_EQ(errorText, c.errorText);
        // Exactly one request also rules out a second try after a failure. For a closed port the
        // count is 0 because this log belongs to the running server.
        EXPECT_EQ(server().requests().size(), c.sent ? 1u : 0u) << server().requests().dump();
    }
}

}  // namespace
