// The phone corner's client operations against the app server peer: each request as the
// server saw it, the typed result, and how each way a reply can go wrong reads.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/AppClients.h"
#include "api/CallBackClient.h"
#include "base/AppSettings.h"
#include "peers/appserver/AppServer.h"
#include "peers/messaging/LoopbackSocket.h"
#include "platform/dispatch/RunLoop.h"
#include "support/AppPeers.h"
#include "support/AppSettingsFile.h"

namespace {

using namespace std::chrono_literals;
using platform::Value;
using F = api::Failure;

// Runs the client operations over a loopback server and compares three things: the request the
// server recorded, the typed result, and the failure a bad reply turns into. One server serves the
// whole suite, so SetUp clears its requests and faults before a test looks at them. The operations
// in cases() share one table, which the tests run with good replies, with faults and with no
// server; await turns their callbacks into an Outcome. The call-back operation has a callback of
// another shape and goes through callBack() instead.
constexpr const char* kAnn = "13800138011";
constexpr const char* kBob = "13900139012";
constexpr const char* kStore = kqtest::kTestStoreId;

struct Outcome {
    F failure = F::none;
    std::string value;
    int calls = 0;
};

// Starts an operation and spins the main run loop until its callback has stored a result, then
// reduces that result to a failure and a string, so operations with different result types fit one
// table. T has to be named by the caller, because it cannot be deduced from the lambdas passed in.
template <class T>
Outcome await(const std::function<void(api::Callback<T>)>& start, const std::function<std::string(const T&)>& describe) {
    Outcome out;
    std::optional<api::Result<T>> got;
    start([&](const api::Result<T>& r) {
        got = r;
        ++out.calls;
    });
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return got.has_value(); }, 30s));
    // One more turn of the loop lets a second callback that is already queued raise calls above 1.
    platform::RunLoop::main().runOnce();
    // After a timeout the failure is still none, so calls == 0 is what marks the missing reply,
    // besides the expectation above.
    if (!got) return out;
    out.failure = got->failure;
    if (got->ok()) out.value = describe(got->value);
    return out;
}

struct CallBackOutcome {
    F failure = F::none;
    api::CallBackRefusal refusal;
};

class PhoneClientPeer : public ::testing::Test {
protected:
    // Runs once for the suite. The members created here are what later makes kBob count as
    // registered and kAnn able to call.
    static void SetUpTestSuite() {
        peers_ = new kqtest::AppPeers("phone-client");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        ASSERT_TRUE(peers_->server().createMember(kAnn, "secret99", kStore, "Ann"));
        ASSERT_TRUE(peers_->server().createMember(kBob, "secret99", kStore, "Bob"));
    }
    static void TearDownTestSuite() {
        delete peers_;
        peers_ = nullptr;
    }
    static peers::AppServer& server() { return peers_->server(); }
    void SetUp() override {
        AppSettings::setFilePath(peers_->settingsPath());
        server().clearRequests();
        server().clearFaults();
    }
    void TearDown() override {
        // Cleared here as well as in SetUp, so a test that stops at a failed ASSERT leaves no
        // fault behind.
        server().clearFaults();
        AppSettings::setFilePath("");
    }

    // The callback takes a refusal beside the result, which await cannot carry, so the wait is
    // repeated here.
    CallBackOutcome callBack(const std::string& number) {
        std::optional<CallBackOutcome> got;
        clients->callBack->callWithBack(kAnn, number, kStore, [&](const api::Result<api::Done>& r,
                                                                 const api::CallBackRefusal& refusal) {
            got = CallBackOutcome{r.failure, refusal};
        });
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return got.has_value(); }, 30s));
        // A timeout reads as F::refused, so it cannot pass for an accepted call.
        return got.value_or(CallBackOutcome{F::refused, {}});
    }

    struct Case {
        const char* name;
        std::function<Outcome(api::CallBackClient&)> run;
        const char* method;
        const char* act;
        const char* op;
        std::string value;
        // What this operation makes of a reply that is not JSON and of one without datas; the
        // other faults are expected to read the same for all operations.
        F notJson, noDatas;
    };
    static std::vector<Case> cases() {
        return {
            {"adverts",
             [](api::CallBackClient& c) {
                 return await<api::PhoneAdverts>([&](auto d) { c.phoneAdverts(kStore, d); },
                                                 [](const api::PhoneAdverts& a) {
                                                     // Keeps what follows the last slash, so the address
                                                     // in front does not matter. Without a slash, npos +
                                                     // 1 wraps to 0 and the whole text is compared.
                                                     return a.top.substr(a.top.rfind('/') + 1) + "|" +
                                                            a.bottom.substr(a.bottom.rfind('/') + 1);
                                                 });
             },
             "GET", "store_setting", "get_phone_adv", "adv_top.png|adv_bottom.png", F::notJson, F::noDatas},
            {"is_register",
             [](api::CallBackClient& c) {
                 // One flag comes back per contact, in the order sent: an unknown number, a member
                 // and an empty entry give "010". The empty entry still takes its place, which
                 // keeps positions aligned.
                 return await<std::vector<bool>>([&](auto d) { c.isRegister(kStore, {"13700000000", kBob, ""}, d); },
                                                 [](const std::vector<bool>& v) {
                                                     std::string s;
                                                     for (bool b : v) s += b ? "1" : "0";
                                                     return s;
                                                 });
             },
             "POST", "phone_vos", "is_register", "010", F::notJson, F::noDatas},
            {"inviter text",
             [](api::CallBackClient& c) {
                 return await<api::InviterText>([&](auto d) { c.inviterText(kStore, d); },
                                                 [](const api::InviterText& t) {
                                                     // The bool becomes 1 or 0 as text, so a non-empty
                                                     // content and a url ending in register.html give
                                                     // "1register.html".
                                                     return std::to_string(!t.content.empty()) +
                                                            t.url.substr(t.url.rfind('/') + 1);
                                                 });
             },
             "GET", "phone_vos", "get_inviter_text", "1register.html", F::notJson, F::noDatas},
        };
    }

    static kqtest::AppPeers* peers_;
    // Built before SetUp() points AppSettings at the peer, so the clients have to pick up the
    // server address later than their construction.
    std::shared_ptr<api::AppClients> clients = api::AppClients::make();
};

kqtest::AppPeers* PhoneClientPeer::peers_ = nullptr;

// The call-back call is signed; the server checks it and records whom it would ring: the
// member's phone, connected to the number as sent.
TEST_F(PhoneClientPeer, CallBackIsSignedAndRecordedByTheServer) {
    const auto got = callBack("13800138000");
    EXPECT_EQ(got.failure, F::none);
    const Value requests = server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["entry"], "shop/index.php");
    EXPECT_EQ(requests[0]["target"], "/shop/index.php?act=phone_vos&op=callWithBack");
    const Value& form = requests[0]["form"];
    EXPECT_EQ(form["initiative_call"], kAnn);
    EXPECT_EQ(form["passive_call"], "13800138000");
    EXPECT_EQ(form["storeid"], kStore);
    // Only the presence of the two fields is tested; that the signature is accepted shows in the
    // F::none above.
    EXPECT_TRUE(form.contains("sign") && form.contains("encrypt"));
    const Value calls = server().phoneRecord()["calls"];
    ASSERT_FALSE(calls.empty());
    // Only the last entry is compared, so calls recorded earlier on the shared server do no harm.
    EXPECT_EQ(calls.back(), (Value{{"ring", kAnn}, {"connect", "13800138000"}, {"storeid", kStore}}));
}

// A refusal tells apart an errorText given, a null one and none at all.
TEST_F(PhoneClientPeer, CallBackRefusalsCarryTheirErrorText) {
    using K = api::CallBackRefusal::Text;
    ASSERT_TRUE(server().setPhoneState(
        Value{{"refuse/13800000001", "余额不足"}, {"refuse/13800000002", nullptr}, {"refuse/13800000003", {{"omit", true}}}}));
    const struct {
        const char* number;
        K kind;
        const char* text;
    } table[] = {{"13800000001", K::given, "余额不足"}, {"13800000002", K::null, ""}, {"13800000003", K::missing, ""}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.number);
        const auto got = callBack(row.number);
        EXPECT_EQ(got.failure, F::fail);
        // The second and third rows have the same errorText, so only the kind tells a null text
        // from an absent one.
        EXPECT_EQ(got.refusal.kind, row.kind);
        EXPECT_EQ(got.refusal.errorText, row.text);
    }
    // The loop uses EXPECT only, so a mismatch does not keep the test from setting these numbers
    // again on the server the suite shares.
    ASSERT_TRUE(server().setPhoneState(Value{{"refuse/13800000001", ""}, {"refuse/13800000002", ""}, {"refuse/13800000003", ""}}));
}

TEST_F(PhoneClientPeer, EachOperationSendsItsRequestAndReadsItsReply) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // Without this the requests of earlier cases would add up and the size check below would
        // fail from the second case on.
        server().clearRequests();
        const Outcome got = c.run(*clients->callBack);
        EXPECT_EQ(got.calls, 1);
        EXPECT_EQ(got.failure, F::none);
        EXPECT_EQ(got.value, c.value);
        const Value requests = server().requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["method"], c.method);
        EXPECT_EQ(requests[0]["entry"], "phoneapi/index.php");
        EXPECT_EQ(requests[0]["act"], c.act);
        EXPECT_EQ(requests[0]["op"], c.op);
        // The POST case carries its store id in the body, which is checked after the loop.
        if (std::string(c.method) == "GET") EXPECT_EQ(requests[0]["query"]["store_id"], kStore);
    }
    // The registration check's body is the raw text the server reads.
    server().clearRequests();
    // Picks is_register by its position, so reordering cases() breaks this check.
    cases()[1].run(*clients->callBack);
    // The trailing comma is the empty third contact: three entries always give two commas.
    EXPECT_EQ(server().requests()[0]["body"], std::string("store_id=") + kStore + "&phone_contacts=13700000000," + kBob + ",");
}

TEST_F(PhoneClientPeer, EachWayAReplyGoesWrongReads) {
    for (const auto& c : cases()) {
        const struct {
            const char* mode;
            // A 500 status and a body that is not UTF-8 both read as a network failure, whereas a
            // refusal is a well-formed reply and reads as fail.
            F expected;
        } faults[] = {{"refuse", F::fail}, {"notJSON", c.notJson}, {"noDatas", c.noDatas}, {"status500", F::network},
                      {"notUTF8", F::network}};
        for (const auto& fault : faults) {
            SCOPED_TRACE(std::string(c.name) + " / " + fault.mode);
            ASSERT_TRUE(server().setFault(c.act, c.op, fault.mode));
            const Outcome got = c.run(*clients->callBack);
            // A failing reply must also call back exactly once.
            EXPECT_EQ(got.calls, 1);
            EXPECT_EQ(got.failure, fault.expected);
            ASSERT_TRUE(server().clearFaults());
        }
    }
    ASSERT_TRUE(server().setFault("phone_vos", "callWithBack", "notJSON"));
    EXPECT_EQ(callBack("13800138000").failure, F::notJson);
}

TEST_F(PhoneClientPeer, NoServerIsANetworkFailureAndUncleanNumbersAreNotSent) {
    // The space makes this number unfit to send. The failure is refused, not network, and the
    // empty request list shows that the client stopped it by itself.
    const auto dirty = await<std::vector<bool>>([&](auto d) { clients->callBack->isRegister(kStore, {"138 0013"}, d); },
                                                [](const std::vector<bool>&) { return ""; });
    EXPECT_EQ(dirty.failure, F::refused);
    EXPECT_TRUE(server().requests().empty());

    const std::string closed = (peers_->folder() / "closed.plist").string();
    // A port picked as free has no listener, so connecting to it fails.
    const int port = peers::freeLoopbackPorts(1).at(0);
    ASSERT_TRUE(kqtest::writeAppSettings(closed, kqtest::testAppSettings("http://127.0.0.1:" + std::to_string(port) + "/")));
    // The existing clients are kept: the switch works only while they read the address from the
    // settings at request time.
    AppSettings::setFilePath(closed);
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(*clients->callBack).failure, F::network);
    }
    EXPECT_EQ(callBack("13800138000").failure, F::network);
}

}  // namespace
