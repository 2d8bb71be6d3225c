// The member corner's client against the app server peer: each operation's request as the
// server saw it (entry, route, fields in order, the signature of a GET), its typed result, and
// how each way a reply can go wrong reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/AppClients.h"
#include "api/MemberClient.h"
#include "api/transport/RequestManager.h"
#include "base/AppSettings.h"
#include "peers/appserver/AppServer.h"
#include "peers/appserver/RequestSignature.h"
#include "peers/messaging/LoopbackSocket.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "support/AppPeers.h"
#include "support/AppSettingsFile.h"

namespace {

using namespace std::chrono_literals;
using platform::Value;

// Both members are created once for the suite, and the expected names, nicknames and member count
// in cases() rest on these two.
constexpr const char* kAnn = "13800138011";
constexpr const char* kBob = "13900139012";
constexpr const char* kPassword = "secret99";
constexpr const char* kStore = kqtest::kTestStoreId;
// Used twice: SetUp stores it for the client, and cases() enciphers the expected user id with it.
// The two must agree.
constexpr const char* kDesKey = "k3y-0f-test";
// The smallest thing the server takes for a JPEG: its start-of-image marker and two bytes.
const std::string kJpeg("\xff\xd8\xff\xe0", 4);

// One operation's outcome with its value described as text.
struct Outcome {
    // Keeps "none" when no reply came in time, so a test must look at calls as well to tell that
    // from success.
    api::Failure failure = api::Failure::none;
    std::string errorText;
    // Filled only when the result is ok; otherwise it stays empty.
    std::string value;
    // How often the callback ran. One is right: zero means a timeout, and two a completion
    // delivered twice.
    int calls = 0;
};

// Turns a callback operation into a plain return value by serving the main run loop for up to 30
// seconds. T has to be named by the caller, because it cannot be deduced from a lambda passed as a
// std::function.
template <class T>
Outcome await(const std::function<void(api::Callback<T>)>& start, const std::function<std::string(const T&)>& describe) {
    Outcome out;
    std::optional<api::Result<T>> got;
    start([&](const api::Result<T>& r) {
        // A second completion would overwrite the first result, which is why the calls are counted
        // too.
        got = r;
        ++out.calls;
    });
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return got.has_value(); }, 30s));
    platform::RunLoop::main().runOnce();  // a second completion would run here
    if (!got) return out;
    out.failure = got->failure;
    out.errorText = got->errorText;
    if (got->ok()) out.value = describe(got->value);
    return out;
}

// Keeps a missing text apart from an empty one.
std::string textOr(const std::optional<std::string>& t, const char* none = "(none)") { return t ? *t : none; }

// One row drives three tests: the request and its result, the faulty replies, and the missing
// server. A row added to cases() is therefore covered by all of them.
struct Case {
    const char* name;
    // Takes the client as an argument, so the same row can be run again and again, with or without
    // a fault.
    std::function<Outcome(api::MemberClient&)> run;
    const char* method;
    const char* entry;
    // Together with op this is the expected route and also the address at which a fault is set.
    const char* act;
    const char* op;
    std::vector<std::pair<std::string, std::string>> fields;  // in the order sent
    std::string value;                                       // the typed result, described
    // How the replies of the faults "refuse", "notJSON", "noDatas" read.
    api::Failure refused, notJson, noDatas;
};

using F = api::Failure;

// One server with two members serves the suite and records what it receives. A test runs an
// operation through await, then compares the outcome with the table and the request with the
// server's record. Changes to the members last from test to test, while requests, faults, settings
// and the cipher key are set afresh.
class MemberClientPeer : public ::testing::Test {
protected:
    // peers_ is owned here and deleted in TearDownTestSuite. The members must exist before cases()
    // runs, since it asks the server for ann's id.
    static void SetUpTestSuite() {
        peers_ = new kqtest::AppPeers("member-client");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        ASSERT_TRUE(peers_->server().createMember(kAnn, kPassword, kStore, "Ann"));
        ASSERT_TRUE(peers_->server().createMember(kBob, kPassword, kStore, "Bob"));
    }
    static void TearDownTestSuite() {
        delete peers_;
        peers_ = nullptr;
    }
    static peers::AppServer& server() { return peers_->server(); }

    void SetUp() override {
        // The settings file is what leads the client to this server; one test below points it at a
        // closed port instead.
        AppSettings::setFilePath(peers_->settingsPath());
        // The server outlives a test, so its record of requests and any fault still set are
        // dropped first.
        server().clearRequests();
        server().clearFaults();
        // Payment is switched on for the store, which the "on" expected from payEnabled depends
        // on.
        ASSERT_TRUE(server().setMemberState(Value{{std::string("pay/") + kStore, "1"}}));
        // getUser needs this key to encipher the user id; a later test removes it to see the call
        // refused.
        platform::UserDefaults::standardUserDefaults().setObject(RequestManager::kDesKeyDefault, kDesKey);
    }
    // The defaults and the settings path are process-wide, so both are put back even though SetUp
    // sets them again.
    void TearDown() override {
        server().clearFaults();
        platform::UserDefaults::standardUserDefaults().removeObjectForKey(RequestManager::kDesKeyDefault);
        AppSettings::setFilePath("");
    }

    // The server hands out the number, so it is read back and not written into the table.
    static std::string annId() { return std::to_string(server().member(kAnn)["member_id"].get<long long>()); }

    // Every operation of the client, with the request it makes and what its reply gives.
    static std::vector<Case> cases() {
        const std::string id = annId();
        // Made with the same function the client uses. The row thus shows that the id travels
        // enciphered under the stored key, not that the cipher itself is right, and it needs equal
        // input to give equal output.
        const auto enciphered = RequestManager::encrypt("42", 0, kDesKey).value_or("");
        return {
            {"payEnabled",
             [](api::MemberClient& c) {
                 // The three "none" at the end of this row mean that a refusal, a reply that is
                 // not JSON and one without datas are all taken as an answer here. Only the faults
                 // that read as a network failure make this operation fail.
                 return await<bool>([&](auto done) { c.payEnabled(kStore, "2.0", done); },
                                    [](bool on) { return on ? "on" : "off"; });
             },
             "GET", "mobile/index.php", "api_getapp_pay", "index", {{"store_id", kStore}, {"version", "2.0"}}, "on",
             F::none, F::none, F::none},
            {"own profile",
             [](api::MemberClient& c) {
                 // With no other member named, the tag is "me" and no member_name_by is sent. The
                 // nickname is read from the typed model and from the raw datas, so "Ann/Ann"
                 // shows that they agree. This row stands before the profile update, which sends
                 // "Annie".
                 return await<api::MemberProfile>([&](auto done) { c.profile(kAnn, kStore, std::nullopt, done); },
                                                  [](const api::MemberProfile& p) {
                                                      return textOr(p.model.member_name) + "/" +
                                                             textOr(p.model.member_nickname) + "/" +
                                                             textOr(api::text(p.datas, "member_nickname"));
                                                  });
             },
             "GET", "phoneapi/index.php", "socializing_setting", "get_member_infopro",
             {{"member_name", kAnn}, {"store_id", kStore}, {"tag", "me"}}, std::string(kAnn) + "/Ann/Ann",
             F::fail, F::notJson, F::noDatas},
            {"another member's profile",
             [](api::MemberClient& c) {
                 // Naming another member changes the tag to "member" and adds member_name_by. The
                 // final "/0" means that bob is not blocked, so this has to run before anything
                 // leaves him blocked.
                 return await<api::MemberProfile>([&](auto done) { c.profile(kAnn, kStore, std::string(kBob), done); },
                                                  [](const api::MemberProfile& p) {
                                                      return textOr(p.model.member_name) + "/" +
                                                             textOr(p.model.blacklist);
                                                  });
             },
             "GET", "phoneapi/index.php", "socializing_setting", "get_member_infopro",
             {{"member_name", kAnn}, {"store_id", kStore}, {"tag", "member"}, {"member_name_by", kBob}},
             std::string(kBob) + "/0", F::fail, F::notJson, F::noDatas},
            {"chat kit look-up",
             [](api::MemberClient& c) {
                 // The same route and fields as the row above, but with store_id first. Since the
                 // fields are compared in order, the two calls are told apart.
                 return await<api::MemberProfile>([&](auto done) { c.lookUpMember(kStore, kAnn, kBob, done); },
                                                  [](const api::MemberProfile& p) {
                                                      return textOr(p.model.member_nickname);
                                                  });
             },
             "GET", "phoneapi/index.php", "socializing_setting", "get_member_infopro",
             {{"store_id", kStore}, {"member_name", kAnn}, {"tag", "member"}, {"member_name_by", kBob}}, "Bob",
             F::fail, F::notJson, F::noDatas},
            {"wall",
             [](api::MemberClient& c) {
                 // The brackets make an empty text visible: "[]" is a wall with empty text,
                 // "[(none)]" would be no text at all. It is read before the upload row gives ann
                 // a wall.
                 return await<std::optional<std::string>>([&](auto done) { c.wall(kAnn, kStore, done); },
                                                          [](const auto& w) { return "[" + textOr(w) + "]"; });
             },
             "GET", "mobile/index.php", "chat", "get_member_bgwall", {{"username", kAnn}, {"storeid", kStore}}, "[]",
             F::fail, F::notJson, F::none},
            {"balance",
             [](api::MemberClient& c) {
                 // Dumped as JSON, so the quotes in the expected value show that the amount
                 // arrives as text and is not turned into a number.
                 return await<std::optional<Value>>([&](auto done) { c.balance(kAnn, kStore, done); },
                                                    [](const auto& v) { return v ? v->dump() : "(none)"; });
             },
             "GET", "shop/index.php", "phone_vos", "phone_money", {{"membername", kAnn}, {"storeid", kStore}},
             "\"0.00\"", F::fail, F::notJson, F::none},
            {"sign-in state",
             [](api::MemberClient& c) {
                 // In "1/0/"0"" the 1 says that there are entries, the bare 0 that olddays is a
                 // number, and the quoted 0 that todaysign is text. The false argument travels as
                 // the word "false".
                 return await<api::SignInState>([&](auto done) { c.signIn(kStore, kAnn, false, done); },
                                                [](const api::SignInState& s) {
                                                    return std::to_string(s.entries.size() > 0) + "/" +
                                                           s.olddays.dump() + "/" + s.todaysign.dump();
                                                });
             },
             "GET", "mobile/index.php", "login", "sign_money",
             {{"storeid", kStore}, {"membername", kAnn}, {"signtag", "false"}}, "1/0/\"0\"", F::fail, F::notJson,
             F::none},
            {"month limit",
             [](api::MemberClient& c) {
                 // Shares its route with the month rules below; only monthtag differs, "limit"
                 // here and "search" there.
                 return await<bool>([&](auto done) { c.monthLimit(kStore, done); },
                                    [](bool on) { return on ? "limit" : "none"; });
             },
             "GET", "mobile/index.php", "api_month", "month_info", {{"storeid", kStore}, {"monthtag", "limit"}},
             "limit", F::fail, F::notJson, F::none},
            {"month rules",
             [](api::MemberClient& c) {
                 // Only the number of rules is compared, not what they say.
                 return await<Value>([&](auto done) { c.monthRules(kStore, done); },
                                     [](const Value& list) { return std::to_string(list.size()); });
             },
             "GET", "mobile/index.php", "api_month", "month_info", {{"storeid", kStore}, {"monthtag", "search"}}, "3",
             F::fail, F::notJson, F::none},
            {"remark",
             [](api::MemberClient& c) {
                 // The form's fields go out by ascending name and not in the order of the
                 // arguments: the store comes first in the call and last in the form.
                 return await<api::Done>([&](auto done) { c.setRemark(kStore, kAnn, kBob, "pal", done); },
                                         [](const api::Done&) { return "done"; });
             },
             "POST", "mobile/index.php", "api_friendgroup", "set_remarks",
             {{"membername", kAnn}, {"membernameby", kBob}, {"remarks", "pal"}, {"storeid", kStore}}, "done",
             F::fail, F::notJson, F::none},
            {"block",
             [](api::MemberClient& c) {
                 // Blocking and unblocking share a route and differ in the tag, "set" or "cancel".
                 // The next row lifts this block, so a full run of the table leaves bob unblocked.
                 return await<api::Done>([&](auto done) { c.setBlocked(kStore, kAnn, kBob, true, done); },
                                         [](const api::Done&) { return "done"; });
             },
             "POST", "phoneapi/index.php", "friendgroup_setting", "blacklist",
             {{"member_name", kAnn}, {"member_name_by", kBob}, {"store_id", kStore}, {"tag", "set"}}, "done",
             F::fail, F::notJson, F::none},
            {"unblock",
             [](api::MemberClient& c) {
                 return await<api::Done>([&](auto done) { c.setBlocked(kStore, kAnn, kBob, false, done); },
                                         [](const api::Done&) { return "done"; });
             },
             "POST", "phoneapi/index.php", "friendgroup_setting", "blacklist",
             {{"member_name", kAnn}, {"member_name_by", kBob}, {"store_id", kStore}, {"tag", "cancel"}}, "done",
             F::fail, F::notJson, F::none},
            {"wall upload",
             [id](api::MemberClient& c) {
                 // The id is captured by value because the case outlives the function that builds
                 // it. The server picks the stored name, so one that starts with "userbgwall_" is
                 // reduced to "stored"; another answer is kept as it is, to show up in the failure
                 // message.
                 return await<std::optional<std::string>>(
                     [&](auto done) { c.setWall(id, kJpeg, done); },
                     [](const auto& w) { return w && w->rfind("userbgwall_", 0) == 0 ? "stored" : textOr(w); });
             },
             "POST", "mobile/index.php", "chat", "set_member_bgwall", {{"userbgwall", "<ffd8ffe0>"}, {"userid", id}},
             "stored", F::fail, F::notJson, F::none},
            {"profile update",
             [id](api::MemberClient& c) {
                 // The values follow the struct's member order, while the form is sorted by name.
                 // The empty last value is the avatar, and it is still sent as an empty field.
                 api::ProfileUpdate u{id, kAnn, "女", "Annie", "白羊座", "2000-01-02", "Here", "hi", ""};
                 return await<api::Done>([&](auto done) { c.updateProfile(u, done); },
                                         [](const api::Done&) { return "done"; });
             },
             "POST", "mobile/index.php", "chat", "set_member_info",
             {{"userareainfo", "Here"}, {"useravatar", ""}, {"userbirthday", "2000-01-02"},
              {"userconstellation", "白羊座"}, {"userid", id}, {"username", kAnn}, {"usernick", "Annie"},
              {"usersex", "女"}, {"usersignature", "hi"}},
             "done", F::fail, F::notJson, F::none},
            {"phone API user",
             [](api::MemberClient& c) {
                 // Only the user id is enciphered; the login status travels in plain text and
                 // comes back in the reply.
                 return await<Value>([&](auto done) { c.getUser("1", "42", done); },
                                     [](const Value& d) { return textOr(api::text(d, "login_status")); });
             },
             "POST", "mobile/index.php", "phone_api", "get_user", {{"login_status", "1"}, {"user_id", enciphered}}, "1",
             F::fail, F::notJson, F::none},
            {"phone API account",
             [](api::MemberClient& c) {
                 // Sends an empty form. The "2" counts the two members made for the suite, so
                 // creating a third would change it.
                 return await<Value>([&](auto done) { c.getAccount(done); },
                                     [](const Value& d) { return textOr(api::text(d, "members")); });
             },
             "POST", "mobile/index.php", "phone_api", "get_account", {}, "2", F::fail, F::notJson, F::none},
        };
    }

    static kqtest::AppPeers* peers_;
    // Made anew for each test while the fixture is constructed, which is before SetUp sets the
    // settings path.
    std::shared_ptr<api::AppClients> clients = api::AppClients::make();
};

kqtest::AppPeers* MemberClientPeer::peers_ = nullptr;

// The fields of a recorded query or form in arrival order, less the route and the signature.
std::vector<std::pair<std::string, std::string>> fieldsOf(const Value& pairs) {
    // A vector of pairs and not a map, because the order of arrival is part of what the tests
    // compare.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : pairs.items())
        if (k != "act" && k != "op" && k != "sign" && k != "encrypt") out.emplace_back(k, v.get<std::string>());
    return out;
}

// Whether the query carries "sign" and "encrypt" last, and "sign" is the digest over its other
// values (ascending key order) and that factor.
bool signedOverItsFields(const Value& query) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : query.items()) keys.push_back(k);
    // The size is tested first: with fewer than two keys the unsigned subtraction would wrap
    // round.
    if (keys.size() < 2 || keys[keys.size() - 2] != "sign" || keys.back() != "encrypt") return false;
    auto fields = fieldsOf(query);
    // Sorting the pairs orders the values by their keys. For storeid=S and monthtag=limit, sent in
    // that order, the digest is taken over "limit" and then S.
    std::sort(fields.begin(), fields.end());
    std::vector<std::string> values;
    for (const auto& [k, v] : fields) values.push_back(v);
    // The digest is worked out with the server's own function, so it does not repeat whatever the
    // client did.
    const peers::appserver::SigningSettings settings{kqtest::kTestSigningPermutation, kqtest::kTestSigningCut};
    // An empty factor is turned down even if the digest would match it.
    return !query["encrypt"].get<std::string>().empty() &&
           query["sign"] == peers::appserver::signatureOver(values, query["encrypt"], settings);
}

TEST_F(MemberClientPeer, EachOperationSendsItsRequestAndReadsItsReply) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // Cleared per operation, so that the single recorded request must be this one's.
        server().clearRequests();
        const Outcome got = c.run(*clients->member);
        EXPECT_EQ(got.calls, 1);
        EXPECT_EQ(got.failure, F::none) << got.errorText;
        EXPECT_EQ(got.value, c.value);
        const Value requests = server().requests();
        // Asserted because the lines below read the first request; a failure here ends the test
        // for the remaining rows too.
        ASSERT_EQ(requests.size(), 1u) << requests.dump();
        const Value& r = requests[0];
        EXPECT_EQ(r["method"], c.method);
        EXPECT_EQ(r["entry"], c.entry);
        EXPECT_EQ(r["act"], c.act);
        EXPECT_EQ(r["op"], c.op);
        if (std::string(c.method) == "GET") {
            EXPECT_EQ(fieldsOf(r["query"]), c.fields);
            EXPECT_TRUE(signedOverItsFields(r["query"])) << r["query"].dump();
        } else {
            // A form goes unsigned in ascending key order; the route rides in the address.
            EXPECT_EQ(fieldsOf(r["form"]), c.fields);
            // fieldsOf leaves the signature out, so its absence from a form has to be checked
            // separately.
            EXPECT_FALSE(r["form"].contains("sign"));
            // Compared as a whole, so anything added to the address would fail. For the account
            // row it is "/mobile/index.php?act=phone_api&op=get_account".
            EXPECT_EQ(r["target"], "/" + std::string(c.entry) + "?act=" + c.act + "&op=" + c.op);
        }
    }
}

// What the server keeps after the changes the member makes.
TEST_F(MemberClientPeer, ChangesReachTheServer) {
    auto& member = *clients->member;
    // Asserted and not merely expected, since the record read below means nothing if the change
    // failed.
    ASSERT_EQ(await<api::Done>([&](auto d) { member.setRemark(kStore, kAnn, kBob, "old pal", d); },
                               [](const api::Done&) { return ""; }).failure, F::none);
    ASSERT_EQ(await<api::Done>([&](auto d) { member.setBlocked(kStore, kAnn, kBob, true, d); },
                               [](const api::Done&) { return ""; }).failure, F::none);
    // The server's own record, read without the client, so a mistake in how the client reads
    // replies cannot hide a lost change.
    Value record = server().memberRecord(kAnn);
    EXPECT_EQ(record["remarks"][kBob], "old pal");
    // The whole list is compared: bob has to be in it once, and nobody else.
    EXPECT_EQ(record["blacklist"], Value::array({kBob}));

    // The same changes seen through the client: the remark, and "1" for blocked where the table's
    // row reads "0".
    const auto profile = await<api::MemberProfile>([&](auto d) { member.profile(kAnn, kStore, std::string(kBob), d); },
                                                   [](const api::MemberProfile& p) {
                                                       return textOr(p.model.remarks) + "/" + textOr(p.model.blacklist);
                                                   });
    EXPECT_EQ(profile.value, "old pal/1");

    const auto stored = await<std::optional<std::string>>([&](auto d) { member.setWall(annId(), kJpeg, d); },
                                                          [](const auto& w) { return textOr(w); });
    ASSERT_EQ(stored.failure, F::none);
    const auto wall = await<std::optional<std::string>>([&](auto d) { member.wall(kAnn, kStore, d); },
                                                        [](const auto& w) { return textOr(w); });
    // The upload's answer and the later read must give the same text, whatever name the server
    // chose.
    EXPECT_EQ(wall.value, stored.value);
}

// A refusal carries the server's words; a picture that is no JPEG is refused.
TEST_F(MemberClientPeer, RefusalsCarryTheServersWords) {
    auto& member = *clients->member;
    // The bytes go out in hex like a real picture, and the refusal comes back as a plain failure
    // with its text.
    const auto wall = await<std::optional<std::string>>([&](auto d) { member.setWall(annId(), "not a picture", d); },
                                                        [](const auto& w) { return textOr(w); });
    EXPECT_EQ(wall.failure, F::fail);
    EXPECT_EQ(wall.errorText, "图片格式错误");
    // No member was created under this number.
    const auto stranger = await<api::MemberProfile>([&](auto d) { member.profile("19900000000", kStore, std::nullopt, d); },
                                                    [](const api::MemberProfile&) { return ""; });
    EXPECT_EQ(stranger.failure, F::fail);
    EXPECT_EQ(stranger.errorText, "会员不存在");
}

// Runs the full table once per fault. The operations differ in what they accept: the profile calls
// need datas in the reply, while the wall, for one, takes a reply without them as an answer.
TEST_F(MemberClientPeer, EachWayAReplyGoesWrongReads) {
    struct Fault {
        const char* mode;
        api::Failure Case::*expected;  // nullptr: network for every operation
    };
    // The first three faults have a column of their own in the table. The last two read as a
    // network failure for every row, so bytes that are not UTF-8 count as that and not as bad
    // JSON.
    const Fault faults[] = {{"refuse", &Case::refused}, {"notJSON", &Case::notJson}, {"noDatas", &Case::noDatas},
                            {"status500", nullptr},     {"notUTF8", nullptr}};
    for (const auto& c : cases()) {
        for (const auto& fault : faults) {
            SCOPED_TRACE(std::string(c.name) + " / " + fault.mode);
            // Set on the route, so it also meets another operation that shares act and op; it has
            // to be cleared before the next row.
            ASSERT_TRUE(server().setFault(c.act, c.op, fault.mode));
            const Outcome got = c.run(*clients->member);
            EXPECT_EQ(got.calls, 1);
            // The member pointer picks the column. For "noDatas" the own profile row gives noDatas
            // and the wall row gives none; for "status500" the pointer is null and network is
            // expected.
            EXPECT_EQ(got.failure, fault.expected ? c.*fault.expected : F::network);
            // payEnabled does not report a refusal as a failure, so it has no error text to
            // compare.
            if (std::string(fault.mode) == "refuse" && got.failure == F::fail) {
                EXPECT_EQ(got.errorText, "操作失败");
            }
            ASSERT_TRUE(server().clearFaults());
        }
    }
}

TEST_F(MemberClientPeer, NoServerIsANetworkFailure) {
    const std::string closed = (peers_->folder() / "closed.plist").string();
    // A port that was just free and on which nothing is started, so the connection finds no
    // listener.
    const int port = peers::freeLoopbackPorts(1).at(0);
    ASSERT_TRUE(kqtest::writeAppSettings(closed, kqtest::testAppSettings("http://127.0.0.1:" + std::to_string(port) + "/")));
    // The clients were made before this line, so the test relies on the address being looked up
    // when a request is made.
    AppSettings::setFilePath(closed);
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const Outcome got = c.run(*clients->member);
        EXPECT_EQ(got.calls, 1);
        // Here payEnabled fails as well, although it accepts replies with faulty content.
        EXPECT_EQ(got.failure, F::network);
    }
}

// Without the field cipher's key the phone API sends nothing.
TEST_F(MemberClientPeer, PhoneApiWithoutKeyIsRefusedUnsent) {
    platform::UserDefaults::standardUserDefaults().removeObjectForKey(RequestManager::kDesKeyDefault);
    const auto got = await<Value>([&](auto d) { clients->member->getUser("1", "42", d); },
                                  [](const Value&) { return ""; });
    // A value apart from F::fail, which stands for a server that answered no: here the client
    // itself declined.
    EXPECT_EQ(got.failure, F::refused);
    EXPECT_TRUE(server().requests().empty());
}

// Digits are lower case, with a space after four bytes only if more follow. Four bytes give one
// group without a trailing space, five give "ffd8ffe0 01", nine make groups of four, four and one,
// and no bytes leave the bare brackets.
TEST(MemberClientHex, PicturesTravelAsBracketedHex) {
    const struct {
        // A std::string, so that a row can give its length: the one that begins with a zero byte
        // would otherwise end there and be empty.
        std::string bytes, text;
    } table[] = {{"", "<>"},
                 {std::string("\x00\x0f", 2), "<000f>"},
                 {"\xff\xd8\xff\xe0", "<ffd8ffe0>"},
                 {"\xff\xd8\xff\xe0\x01", "<ffd8ffe0 01>"},
                 {"abcdefghi", "<61626364 65666768 69>"}};
    for (const auto& row : table) EXPECT_EQ(api::MemberClient::bracketedHex(row.bytes), row.text);
}

}  // namespace
