// The service's room server: prosody's MUC component with the service's room modules, driven
// by clients on our XMPP stream.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "support/PeerClient.h"
#include "peers/messaging/MessagingService.h"

namespace {

using kqtest::PeerClient;
using peers::MessagingService;

constexpr const char* kMuc = "http://jabber.org/protocol/muc";
constexpr const char* kMucUser = "http://jabber.org/protocol/muc#user";
constexpr const char* kMucAdmin = "http://jabber.org/protocol/muc#admin";
constexpr const char* kMucOwner = "http://jabber.org/protocol/muc#owner";

std::shared_ptr<PeerClient> signIn(MessagingService& service, const std::string& user) {
    auto client = PeerClient::signIn(service, user, "pw-" + user, "phone");
    if (client) client->send("<presence/>");
    return client;
}

std::vector<std::string> statusCodes(const XMPPElement& stanza) {
    std::vector<std::string> codes;
    if (auto x = stanza.elementForName("x", kMucUser))
        for (const auto& s : x->elementsForName("status")) codes.push_back(s->attributeStringValueForName("code").value_or(""));
    return codes;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// A client with its read position: each wait looks at stanzas after the last one taken.
struct Member {
    explicit Member(std::string name, std::shared_ptr<PeerClient> c = nullptr)
        : user(std::move(name)), client(std::move(c)) {}
    std::string user;
    std::shared_ptr<PeerClient> client;
    std::size_t seen = 0;

    std::string bare(const MessagingService& s) const { return user + "@" + s.domain(); }

    void send(const std::string& xml) const { client->send(xml); }
    XMPPElementPtr next(const std::function<bool(const XMPPElement&)>& match) {
        return client->waitForStanza(match, &seen);
    }
    // Sends an IQ and returns its answer.
    XMPPElementPtr iq(const std::string& type, const std::string& to, const std::string& payload) {
        static std::atomic<int> counter{0};
        const std::string id = "iq" + std::to_string(++counter);
        send("<iq type='" + type + "' to='" + to + "' id='" + id + "'>" + payload + "</iq>");
        return next([&](const XMPPElement& e) { return e.name() == "iq" && e.elementID() == id; });
    }
    // A join (marker "join", "create" or none) and the room's answer: this member's own
    // presence (status 110) or an error presence.
    XMPPElementPtr join(const std::string& room, const std::string& marker = "") {
        std::string x = "<x xmlns='" + std::string(kMuc) + "'/>";
        if (!marker.empty()) x += "<" + marker + " xmlns='" + kMuc + "'/>";
        send("<presence to='" + room + "/" + user + "'>" + x + "</presence>");
        return next([&](const XMPPElement& e) {
            return e.name() == "presence" && e.fromStr().rfind(room, 0) == 0 &&
                   (e.type() == "error" || has(statusCodes(e), "110"));
        });
    }
};

class RoomServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        service = new MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
        for (const char* user : {"alice", "bob", "carol"})
            ASSERT_TRUE(service->createAccount(user, std::string("pw-") + user));
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    void SetUp() override {
        for (auto* m : {&alice, &bob, &carol}) {
            m->client = signIn(*service, m->user);
            ASSERT_TRUE(m->client) << m->user;
        }
    }
    void TearDown() override {
        for (auto* m : {&alice, &bob, &carol})
            if (m->client) m->client->stream->disconnect();
    }
    // A room name of its own per test.
    static std::string newRoom() {
        static int n = 0;
        return "app_group" + std::to_string(++n) + "@" + service->mucDomain();
    }

    static MessagingService* service;
    Member alice{"alice"}, bob{"bob"}, carol{"carol"};
};
MessagingService* RoomServer::service = nullptr;

TEST_F(RoomServer, CreateMakesTheCreatorOwnerAndOthersJoinTheExistingRoom) {
    const std::string room = newRoom();
    auto created = alice.join(room, "create");
    ASSERT_TRUE(created);
    EXPECT_NE(created->type(), "error");
    EXPECT_TRUE(has(statusCodes(*created), "201"));
    auto item = created->elementForName("x", kMucUser)->elementForName("item");
    EXPECT_EQ(item->attributeStringValueForName("affiliation"), "owner");

    auto joined = bob.join(room, "join");
    ASSERT_TRUE(joined);
    EXPECT_NE(joined->type(), "error");
    EXPECT_FALSE(has(statusCodes(*joined), "201")) << "the room existed";
    // A create of an existing room joins it, without the creation status.
    auto again = carol.join(room, "create");
    ASSERT_TRUE(again);
    EXPECT_NE(again->type(), "error");
    EXPECT_FALSE(has(statusCodes(*again), "201"));
}

// A join never creates a room; its failure carries the join marker back, with the legacy code
// the client maps.
TEST_F(RoomServer, JoinOfAMissingRoomFailsAndKeepsTheJoinMarker) {
    const std::string room = newRoom();
    auto failed = bob.join(room, "join");
    ASSERT_TRUE(failed);
    ASSERT_EQ(failed->type(), "error");
    EXPECT_TRUE(failed->elementForName("join", kMuc)) << failed->compactXMLString();
    EXPECT_FALSE(failed->elementForName("create", kMuc));
    auto error = failed->elementForName("error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->attributeStringValueForName("code"), "404");
    EXPECT_TRUE(error->elementForName("item-not-found"));
    // The room still does not exist: a create makes it.
    auto created = bob.join(room, "create");
    ASSERT_TRUE(created);
    EXPECT_TRUE(has(statusCodes(*created), "201"));
}

// Rooms outlive their occupants and the server.
TEST(RoomServerRestart, RoomsArePersistent) {
    MessagingService service;
    ASSERT_TRUE(service.start()) << service.lastError();
    ASSERT_TRUE(service.createAccount("alice", "pw-alice"));
    ASSERT_TRUE(service.createAccount("bob", "pw-bob"));
    const std::string room = "app_kept@" + service.mucDomain();
    {
        Member alice{"alice", signIn(service, "alice")};
        ASSERT_TRUE(alice.client);
        auto created = alice.join(room, "create");
        ASSERT_TRUE(created && has(statusCodes(*created), "201"));
        alice.send("<presence type='unavailable' to='" + room + "/alice'/>");
        alice.next([&](const XMPPElement& e) { return e.name() == "presence" && e.type() == "unavailable"; });
        alice.client->stream->disconnect();
    }
    ASSERT_TRUE(service.restart()) << service.lastError();
    Member bob{"bob", signIn(service, "bob")};
    ASSERT_TRUE(bob.client);
    auto joined = bob.join(room, "join");
    ASSERT_TRUE(joined);
    EXPECT_NE(joined->type(), "error") << joined->compactXMLString();
    EXPECT_FALSE(has(statusCodes(*joined), "201")) << service.logText();
}

}  // namespace
