// The service's group and chatroom REST API over HTTP, answered from the room server's rooms.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "peers/messaging/MessagingService.h"
#include "platform/Value.h"
#include "platform/net/HTTPRequest.h"
#include "support/PeerClient.h"

namespace {

using kqtest::PeerClient;
using peers::MessagingService;
using platform::Value;
using platform::net::HTTPRequest;

// Fills one messaging service with groups and chatrooms through its admin call, then reads them
// back over the REST API with different users' tokens. Suite setup fixes the data that the tests
// count on: a large numbered set of public groups, a few rooms with known members, and one room of
// another application. Tests send GET requests through a shared helper and check the status and
// the JSON records. The last one adds a room of its own and changes it over XMPP, to see the
// change arrive in the REST answers.
constexpr const char* kAppKey = "acme#groups";
constexpr const char* kApp = "acme/groups";
// Chosen together with the page test: with g2 there are 1204 public groups, which pages of 500
// split into 500, 500 and 204. Changing it means changing those sizes.
constexpr int kPublicGroups = 1203;

// The body is an empty Value when the server's answer was not JSON.
struct Reply {
    long status = 0;
    Value body;
};

// One service and one set of rooms serve all tests here, so a test that adds rooms must not
// disturb the counts and lists that others expect.
class GroupRest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        service = new MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
        for (const char* user : {"owner", "bob", "carol"})
            ASSERT_TRUE(service->createAccount(std::string(kAppKey) + "_" + user, std::string("pw-") + user));
        // Same service, other application: eve's token is genuine but must not open anything under
        // acme/groups.
        ASSERT_TRUE(service->createAccount("other#app_eve", "pw-eve"));
        ownerToken = grant(kApp, "owner", "pw-owner");
        bobToken = grant(kApp, "bob", "pw-bob");
        otherToken = grant("other/app", "eve", "pw-eve");
        ASSERT_FALSE(ownerToken.empty());
        ASSERT_FALSE(otherToken.empty());

        // Public groups in batches the admin call takes in its time.
        Value batch = Value::array();
        for (int i = 0; i < kPublicGroups; ++i) {
            char id[16];
            // Zero padding makes text order equal number order, p00000 to p01202, which the
            // sortedness check on the pages relies on. An id takes 7 bytes with its terminator,
            // well within the buffer.
            std::snprintf(id, sizeof id, "p%05d", i);
            batch.push_back(Value{{"id", id}, {"name", std::string("public ") + id}, {"owner", "owner"},
                                  {"public", true}});
            // Sends a batch when it is full or when the last group has been added. 1203 groups go
            // out as 400, 400, 400 and a final 3; without the second condition those 3 would be
            // lost.
            if (batch.size() == 400 || i + 1 == kPublicGroups) {
                ASSERT_TRUE(service->createRooms(kAppKey, batch)) << service->lastError();
                batch = Value::array();
            }
        }
        // Rooms without a "roomtype" serve as groups. g1 is private and g2 public, with bob a
        // member of both, while r2 is a chatroom not marked public that the chatroom list is still
        // expected to show.
        ASSERT_TRUE(service->createRooms(
            kAppKey, Value::array({
                         Value{{"id", "g1"}, {"name", "Friends"}, {"description", "old friends"}, {"owner", "owner"},
                               {"members", {"bob", "carol"}}, {"allowinvites", true}, {"maxusers", 50}},
                         Value{{"id", "g2"}, {"name", "Approval"}, {"owner", "carol"}, {"members", {"bob"}},
                               {"public", true}, {"membersonly", true}},
                         Value{{"id", "r1"}, {"name", "Lobby"}, {"owner", "owner"}, {"roomtype", "chatroom"},
                               {"public", true}},
                         Value{{"id", "r2"}, {"name", "Hall"}, {"owner", "owner"}, {"roomtype", "chatroom"}},
                     })))
            << service->lastError();
        // A public group under another application's key, which must appear neither in the public
        // list nor by its id under acme/groups.
        ASSERT_TRUE(service->createRooms("other#app", Value::array({Value{{"id", "x1"}, {"owner", "eve"},
                                                                          {"public", true}}})));
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }

    static std::string base() { return "http://127.0.0.1:" + std::to_string(service->httpPort()) + "/"; }

    // Logs in with a password and returns the token, or an empty string when the reply is not JSON
    // or holds no "access_token". The service must be running, as base() reads its port.
    static std::string grant(const std::string& app, const std::string& user, const std::string& password) {
        HTTPRequest request(base() + app + "/token");
        request.setRequestMethod("POST");
        request.addRequestHeader("Content-Type", "application/json");
        request.setPostBody(platform::dataFromString(
            platform::toJSONString(Value{{"grant_type", "password"}, {"username", user}, {"password", password}})));
        request.startSynchronous();
        const auto reply = platform::parseJSON(request.responseString());
        return reply && reply->contains("access_token") ? (*reply)["access_token"].get<std::string>() : "";
    }

    // The path is appended as it stands, so callers write query strings and percent escapes
    // themselves. An empty token sends no Authorization header at all.
    static Reply get(const std::string& path, const std::string& token, const std::string& app = kApp) {
        HTTPRequest request(base() + app + "/" + path);
        if (!token.empty()) request.addRequestHeader("Authorization", "Bearer " + token);
        request.startSynchronous();
        return {request.responseStatusCode(), platform::parseJSON(request.responseString()).value_or(Value())};
    }

    // Pulls one field out of each record of a list, in the order received. A record without the
    // key gives an empty string, so it shows up in a comparison instead of being skipped.
    static std::vector<std::string> ids(const Value& data, const char* key = "groupid") {
        std::vector<std::string> out;
        for (const auto& entry : data) out.push_back(entry.value(key, ""));
        return out;
    }

    static MessagingService* service;
    static std::string ownerToken, bobToken, otherToken;
};

MessagingService* GroupRest::service = nullptr;
std::string GroupRest::ownerToken;
std::string GroupRest::bobToken;
std::string GroupRest::otherToken;

TEST_F(GroupRest, EveryPathNeedsATokenOfTheApplication) {
    // Most rows vary the token, but the joined_chatgroups rows use a valid one: asking for another
    // existing user's list is 401, asking for an unknown user's list is 404. The last row shows
    // that the first path does work with a proper token.
    const struct {
        const char* path;
        std::string token;
        long status;
    } cases[] = {
        {"chatgroups/g1", "", 401},
        {"chatgroups/g1", "not-a-token", 401},
        {"chatgroups/g1", otherToken, 401},
        {"chatgroups/g1/users", otherToken, 401},
        {"publicchatgroups", "", 401},
        {"chatrooms", otherToken, 401},
        {"users/bob/joined_chatgroups", ownerToken, 401},  // another user's list
        {"users/nobody/joined_chatgroups", ownerToken, 404},
        {"chatgroups/g1", bobToken, 200},
    };
    for (const auto& c : cases) {
        const Reply reply = get(c.path, c.token);
        EXPECT_EQ(reply.status, c.status) << c.path << " " << reply.body.dump();
        // Refusals also carry a machine-readable error; value() falls back to an empty string if
        // the field is absent, which fails the comparison without throwing.
        if (c.status == 401) {
            EXPECT_EQ(reply.body.value("error", ""), "unauthorized") << c.path;
        }
    }
}

TEST_F(GroupRest, GroupRecordWithAndWithoutMembers) {
    const Reply plain = get("chatgroups/g1?version=v2", bobToken);
    ASSERT_EQ(plain.status, 200) << plain.body.dump();
    // Even a single group comes as a list with one record.
    ASSERT_EQ(plain.body["data"].size(), 1u);
    const Value& record = plain.body["data"][0];
    EXPECT_EQ(record["id"], "g1");
    EXPECT_EQ(record["groupname"], "Friends");
    EXPECT_EQ(record["description"], "old friends");
    EXPECT_EQ(record["owner"], "owner");
    EXPECT_EQ(record["public"], false);
    EXPECT_EQ(record["membersonly"], false);
    EXPECT_EQ(record["allowinvites"], true);
    EXPECT_EQ(record["maxusers"], 50);
    // The owner counts too: owner, bob and carol make 3, though only two were given as members.
    EXPECT_EQ(record["affiliations_count"], 3);
    EXPECT_EQ(record["shieldgroup"], false);
    // The names are left out unless the request asks with needmembers=true, as the next one does.
    EXPECT_FALSE(record.contains("member"));

    const Reply full = get("chatgroups/g1?version=v2&needmembers=true", bobToken);
    ASSERT_EQ(full.status, 200);
    // The owner comes first, then the members in the order they were created with.
    EXPECT_EQ(full.body["data"][0]["member"], (Value{"owner", "bob", "carol"}));

    const Reply members = get("chatgroups/g2/users", bobToken);
    ASSERT_EQ(members.status, 200);
    // Here each person is an object of its own whose key tells the role: "owner" for carol,
    // "member" for bob.
    EXPECT_EQ(members.body["data"], (Value{Value{{"owner", "carol"}}, Value{{"member", "bob"}}}));
}

TEST_F(GroupRest, RoomsAreFoundOnlyUnderTheirOwnKind) {
    // A room asked for under the wrong kind gets the same 404 as one that does not exist. In
    // "a%2Fb" the escaped slash stays within one path segment, so it is looked up as an id and not
    // found.
    const struct {
        const char* path;
        long status;
    } cases[] = {
        {"chatgroups/g1", 200},       {"chatrooms/r1", 200},         {"chatrooms/g1", 404},
        {"chatgroups/r1", 404},       {"chatgroups/missing", 404},   {"chatgroups/x1", 404},  // another app's
        {"chatgroups/a%2Fb", 404},    {"chatrooms/r1/users", 200},   {"chatgroups/r1/users", 404},
    };
    for (const auto& c : cases) EXPECT_EQ(get(c.path, bobToken).status, c.status) << c.path;
}

TEST_F(GroupRest, PublicGroupsComeInCursorPages) {
    std::vector<std::string> walked;
    // Cursor "0" starts at the beginning; later ones are taken from the replies and passed back
    // unchanged.
    std::string cursor = "0";
    std::vector<std::size_t> sizes;
    // Three pages are expected. The bound ends the test even if the server kept handing out
    // cursors.
    for (int guard = 0; guard < 10; ++guard) {
        const Reply reply = get("publicchatgroups?limit=500&cursor=" + cursor, bobToken);
        ASSERT_EQ(reply.status, 200) << reply.body.dump();
        sizes.push_back(reply.body["data"].size());
        for (const auto& id : ids(reply.body["data"])) walked.push_back(id);
        // A reply without a cursor is the last page; its entries have already been collected
        // above.
        if (!reply.body.contains("cursor")) break;
        cursor = reply.body["cursor"].get<std::string>();
    }
    // Every public group of the application once, in order: the p* groups and g2; neither the
    // private g1, the chatrooms nor another application's x1.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 204}));
    ASSERT_EQ(walked.size(), static_cast<std::size_t>(kPublicGroups + 1));
    // "g2" sorts before "p00000", so it leads the first page although it was created after the p
    // groups.
    EXPECT_EQ(walked.front(), "g2");
    EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
    // adjacent_find sees only equal neighbours, which is enough to rule out duplicates once the
    // list is known to be sorted.
    EXPECT_EQ(std::adjacent_find(walked.begin(), walked.end()), walked.end());
}

TEST_F(GroupRest, ListsRefuseABadLimitOrCursor) {
    // Zero, negative and non-numeric values are errors, not silently replaced by a default.
    for (const char* query : {"?limit=0", "?limit=-3", "?limit=ten", "?limit=5&cursor=abc", "?limit=5&cursor=-5"}) {
        const Reply reply = get(std::string("publicchatgroups") + query, bobToken);
        EXPECT_EQ(reply.status, 400) << query;
        EXPECT_EQ(reply.body.value("error", ""), "illegal_argument") << query;
    }
    // Without a limit: every public group at once; past the end: an empty last page.
    EXPECT_EQ(get("publicchatgroups", bobToken).body["data"].size(), static_cast<std::size_t>(kPublicGroups + 1));
    // 99999 lies far beyond the 1204 public groups. That is no error: the page is empty and has no
    // cursor, so a client walking the pages stops.
    const Reply past = get("publicchatgroups?limit=10&cursor=99999", bobToken);
    EXPECT_EQ(past.status, 200);
    EXPECT_TRUE(past.body["data"].empty());
    EXPECT_FALSE(past.body.contains("cursor"));
}

TEST_F(GroupRest, ChatroomsAndJoinedGroupsListTheirOwnKind) {
    const Reply rooms = get("chatrooms", bobToken);
    ASSERT_EQ(rooms.status, 200);
    EXPECT_EQ(ids(rooms.body["data"]), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(rooms.body["data"][0]["groupname"], "Lobby");
    EXPECT_EQ(rooms.body["data"][0]["owner"], "owner");

    const Reply joined = get("users/bob/joined_chatgroups", bobToken);
    ASSERT_EQ(joined.status, 200);
    // Membership decides here, not visibility: private g1 is listed beside public g2, and the p
    // groups, which bob never joined, are not.
    EXPECT_EQ(ids(joined.body["data"]), (std::vector<std::string>{"g1", "g2"}));
    EXPECT_EQ(joined.body["data"][1]["groupname"], "Approval");
}

TEST_F(GroupRest, AMemberLeavingOverXMPPLeavesTheRestRecords) {
    // A room made just for this test, so carol's leaving does not alter g1 or g2. It is not public
    // and bob is not in it, so the expected lists of the other tests hold in whatever order they
    // run.
    ASSERT_TRUE(service->createRooms(kAppKey, Value::array({Value{{"id", "g3"}, {"name", "Short"}, {"owner", "owner"},
                                                                  {"members", {"carol"}}}})));
    auto carol = PeerClient::signIn(*service, std::string(kAppKey) + "_carol", "pw-carol", "phone");
    ASSERT_TRUE(carol);
    // Inside the server a room's address is the application key, '_' and the REST id, at the MUC
    // domain: "acme#groups_g3@" and so on.
    const std::string room = std::string(kAppKey) + "_g3@" + service->mucDomain();
    // Carol sets her own affiliation to "none", which ends her membership of the room.
    carol->send("<iq type='set' to='" + room + "' id='leave1'><query xmlns='http://jabber.org/protocol/muc#admin'>"
                "<item affiliation='none' jid='" + std::string(kAppKey) + "_carol@" + service->domain() +
                "'/></query></iq>");
    // Picks the answer by its id, as other stanzas may arrive first. The REST reads below must
    // wait for it, or they could still see the old membership.
    const auto answer = carol->waitForStanza([](const XMPPElement& e) { return e.elementID() == "leave1"; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type(), "result");

    const std::string carolToken = grant(kApp, "carol", "pw-carol");
    EXPECT_EQ(ids(get("users/carol/joined_chatgroups", carolToken).body["data"]), (std::vector<std::string>{"g1", "g2"}));
    // Carol can still read the room after leaving it: her token is one of the application, and the
    // list now holds the owner alone.
    EXPECT_EQ(get("chatgroups/g3/users", carolToken).body["data"], Value::array({Value{{"owner", "owner"}}}));
}

}  // namespace
