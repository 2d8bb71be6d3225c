// The room without a server: how it reads its presences, the answers it takes, its time-outs
// on the manual clock, the stanzas it builds, and that a dropped group frees its room.
#include <gtest/gtest.h>

#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoom.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoomMemoryStorage.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoomStanzas.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "platform/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "support/RoomEventRecorder.h"

namespace {

using kqtest::RoomEventRecorder;

// Runs a room on a stream that is never connected, so that both directions can be observed.
// Outgoing stanzas come back through the stream's failed-to-send callbacks and are collected in
// order, while incoming ones are handed straight to the room's delegate methods. A recorder turns
// the room's events into short text lines that the tests compare. Since sending and events run on
// queues, the tests wait for a known last stanza or event before they look at what came before it.
// The last test checks that the ownership links let go.
const char* kRoom = "acme_g1@conference.tessavo.test";

XMPPPresencePtr presenceFrom(const std::string& xml) {
    return XMPPPresence::presenceFromElement(XMPPElement::elementWithXMLString(xml));
}
XMPPIQPtr iqFrom(const std::string& xml) { return XMPPIQ::iqFromElement(XMPPElement::elementWithXMLString(xml)); }

// Stanzas the stream failed to send (it is never connected): what the room sent.
struct SentStanzas : XMPPStreamDelegate {
    // The callbacks arrive on their own queue while the test thread reads, so access to `sent`
    // goes through this mutex.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<XMPPElementPtr> sent;
    void xmppStreamDidFailToSendIQ(XMPPStream&, const XMPPIQPtr& iq, const XMPPErrorPtr&) override { add(iq); }
    void xmppStreamDidFailToSendMessage(XMPPStream&, const XMPPMessagePtr& m, const XMPPErrorPtr&) override { add(m); }
    void xmppStreamDidFailToSendPresence(XMPPStream&, const XMPPPresencePtr& p, const XMPPErrorPtr&) override {
        add(p);
    }
    void add(const XMPPElementPtr& e) {
        std::lock_guard lock(mutex);
        sent.push_back(e);
        cv.notify_all();
    }
    // The n-th stanza sent (waits for it).
    XMPPElementPtr at(std::size_t n) {
        std::unique_lock lock(mutex);
        // The predicate is checked before waiting, so a stanza that came earlier is not missed.
        // After 20 seconds the result is null, which the callers assert on instead of hanging.
        if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return sent.size() > n; })) return nullptr;
        return sent[n];
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return sent.size();
    }
};

// Sets up a signed-in stream, a room with memory storage and a recorder for each test. `feed`
// plays the server towards the room, and `join` uses it to finish a join.
class XMPPRoomUnit : public ::testing::Test {
protected:
    void SetUp() override {
        stream->setMyJID(XMPPJID::jidWithString("acme_alice@tessavo.test/phone"));
        // The collector has to be attached before the room is activated and sends something, or
        // the stanza numbers used by the tests would be off.
        stream->addDelegate(sent, sentQueue);
        // The resource "x" does not become the nickname: before a join the room falls back to the
        // signed-in user, as a test below shows.
        room = XMPPRoom::initWithRoomStorage(storage, *XMPPJID::jidWithString(std::string(kRoom) + "/x"), nullptr);
        events = RoomEventRecorder::on(room);
        ASSERT_TRUE(room->activate(stream));
    }
    void TearDown() override { room->deactivate(); }

    // Hands the presence to the room, then a sentinel whose event marks that everything
    // before it was delivered; returns the events of the presence alone.
    std::vector<std::string> feed(const std::string& xml) {
        events->clear();
        // The delegate methods are called on the room's own queue, and both presences go in within
        // one block, so nothing else on that queue can slip between them.
        room->moduleQueue()->sync([&] {
            room->xmppStreamDidReceivePresence(*stream, presenceFrom(xml));
            room->xmppStreamDidReceivePresence(
                *stream, presenceFrom(std::string("<presence from='") + kRoom + "/sentinel'/>"));
        });
        EXPECT_TRUE(events->waitFor("occupantJoin:sentinel"));
        auto lines = events->snapshot();
        // Removes the sentinel's own join line, which is the last one because it was fed last.
        lines.pop_back();
        return lines;
    }
    // Puts the room in the joined state through its own presence.
    void join(const std::string& nick) {
        // The count taken beforehand is the index of the next stanza, so the wait is for this
        // join's presence and not for an older one.
        const std::size_t before = sent->count();
        room->joinRoomUsingNickname(nick, nullptr);
        ASSERT_TRUE(sent->at(before));
        // Status 110 marks a presence as the receiver's own in the multi-user chat protocol. The
        // events it raises are not looked at here and get cleared by the next `feed`.
        feed(std::string("<presence from='") + kRoom + "/" + nick +
             "'><x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='member' role='participant'/>"
             "<status code='110'/></x></presence>");
        ASSERT_TRUE(room->isJoined());
    }

    std::shared_ptr<XMPPStream> stream = XMPPStream::stream();
    std::shared_ptr<SentStanzas> sent = std::make_shared<SentStanzas>();
    std::shared_ptr<platform::DispatchQueue> sentQueue = platform::DispatchQueue::serial("sent");
    std::shared_ptr<XMPPRoomMemoryStorage> storage = std::make_shared<XMPPRoomMemoryStorage>();
    std::shared_ptr<XMPPRoom> room;
    std::shared_ptr<RoomEventRecorder> events;
};

// One table of incoming presences, run against a joined room. The same stanza can mean different
// things depending on what the user was doing, so a row may first put the room into the leaving or
// destroying state.
TEST_F(XMPPRoomUnit, ReadsItsPresences) {
    const std::string x = "<x xmlns='http://jabber.org/protocol/muc#user'>";
    const std::string me = std::string(kRoom) + "/alice";
    struct Case {
        const char* what;
        std::string presence;
        std::function<void(XMPPRoom&)> before;
        std::vector<std::string> events;
        bool joinedAfter;
    };
    auto leaving = [](XMPPRoom& r) { r.setIsLeavingRoom(true); };
    // A real destroy request is made, because the room has to remember that the user asked for it:
    // the same presence then reports `leave:3` instead of `leave:4`.
    auto destroying = [](XMPPRoom& r) { r.destroyRoom(); };
    // The reasons in the events are 1 for being removed, 2 for leaving oneself, 3 for destroying
    // the room and 4 for its destruction by someone else. A destroy element outranks the kick
    // status 307, and leaving outranks it too. Status 303 is a nickname change and ends nothing. A
    // join error counts only with the `join` marker, and a presence from another room is ignored.
    const Case cases[] = {
        {"another sender", "<presence type='error' from='acme_g2@conference.tessavo.test/alice'><join "
                           "xmlns='http://jabber.org/protocol/muc'/><error type='cancel'/></presence>",
         nullptr, {}, true},
        {"error with the join marker", "<presence type='error' from='" + me + "'><join "
                                       "xmlns='http://jabber.org/protocol/muc'/><error type='cancel'/></presence>",
         nullptr, {"joinFailed"}, false},
        {"error without it", "<presence type='error' from='" + me + "'><create "
                             "xmlns='http://jabber.org/protocol/muc'/><error type='cancel'/></presence>",
         nullptr, {}, true},
        {"role ended", "<presence type='unavailable' from='" + me + "'>" + x +
                           "<item affiliation='member' role='none'/><status code='110'/></x></presence>",
         nullptr, {"role"}, false},
        {"kicked", "<presence type='unavailable' from='" + me + "'>" + x +
                       "<item role='none'/><status code='307'/><status code='110'/></x></presence>",
         nullptr, {"leave:1"}, false},
        {"removed by affiliation", "<presence type='unavailable' from='" + me + "'>" + x +
                                       "<item role='none'/><status code='321'/></x></presence>",
         nullptr, {"leave:1"}, false},
        {"kicked while leaving", "<presence type='unavailable' from='" + me + "'>" + x +
                                     "<item role='none'/><status code='307'/><status code='110'/></x></presence>",
         leaving, {"leave:2"}, false},
        {"left", "<presence type='unavailable' from='" + me + "'/>", leaving, {"leave:2"}, false},
        {"unavailable, not leaving", "<presence type='unavailable' from='" + me + "'/>", nullptr, {}, false},
        {"destroyed by another", "<presence type='unavailable' from='" + me + "'>" + x +
                                     "<item affiliation='none' role='none'/><status code='307'/><destroy/></x>"
                                     "</presence>",
         nullptr, {"leave:4"}, false},
        {"destroyed by me", "<presence type='unavailable' from='" + me + "'>" + x +
                                "<item affiliation='none' role='none'/><status code='307'/><destroy/></x></presence>",
         destroying, {"leave:3"}, false},
        {"destroyed, as prosody says it", "<presence type='unavailable' from='" + me + "'>" + x +
                                              "<destroy/><item affiliation='member' role='none'/><status code='110'/>"
                                              "</x></presence>",
         nullptr, {"leave:4"}, false},
        {"nickname change", "<presence type='unavailable' from='" + me + "'>" + x +
                                "<item role='participant'/><status code='303'/><status code='110'/></x></presence>",
         leaving, {}, true},
        {"another occupant comes", "<presence from='" + std::string(kRoom) + "/bob'/>", nullptr,
         {"occupantJoin:bob"}, true},
        {"another occupant goes", "<presence type='unavailable' from='" + std::string(kRoom) + "/bob'/>", nullptr,
         {"occupantLeave:bob"}, true},
        {"probe about me", "<presence type='probe' from='" + me + "'/>", nullptr, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A row may leave the room in the leaving state, which would turn a following kick into an
        // own departure.
        room->setIsLeavingRoom(false);
        // Rows that end the membership need a new join, and rows that keep it go on with the old
        // one. The join must also clear the memory of an own destroy, as the row after "destroyed
        // by me" expects `leave:4`.
        if (!room->isJoined()) join("alice");
        // The preparation comes after the join, since joining would otherwise change the state it
        // has just set.
        if (c.before) c.before(*room);
        EXPECT_EQ(feed(c.presence), c.events);
        EXPECT_EQ(room->isJoined(), c.joinedAfter);
    }
}

TEST_F(XMPPRoomUnit, JoinsOnceAndKnowsItselfByNickname) {
    // The password travels inside the `x` element. The separate `join` element is the marker by
    // which an error presence is later recognised as a failed join.
    room->joinRoomUsingNickname("alice", nullptr, std::string("pw"));
    auto presence = sent->at(0);
    ASSERT_TRUE(presence);
    EXPECT_EQ(presence->compactXMLString(),
              std::string("<presence to=\"") + kRoom +
                  "/alice\"><x xmlns=\"http://jabber.org/protocol/muc\"><password>pw</password></x>"
                  "<join xmlns=\"http://jabber.org/protocol/muc\"/></presence>");
    EXPECT_TRUE(room->isJoining());
    // While a join is under way, further joins and creations are dropped. The nickname stays
    // "alice", and the stanza count of 1 below confirms that nothing more was sent.
    room->joinRoomUsingNickname("other", nullptr);
    room->createRoomWithNickname("other");
    EXPECT_EQ(room->myNickname(), "alice") << "a second join while joining changes nothing";

    // Own presence without status 110, known by the nickname; the created flag with 201.
    EXPECT_EQ(feed(std::string("<presence from='") + kRoom +
                   "/alice'><x xmlns='http://jabber.org/protocol/muc#user'><status code='201'/></x></presence>"),
              (std::vector<std::string>{"create", "join"}));
    // Status 201 says the room was newly made, so both flags are set side by side: the state is a
    // set of bits, not one value out of several.
    EXPECT_EQ(room->state(), XMPPRoom::kStateCreated | XMPPRoom::kStateJoined);
    EXPECT_EQ(storage->joinedNickname(), "alice");
    EXPECT_EQ(storage->occupants().size(), 2u) << "alice and the sentinel";
    EXPECT_EQ(sent->count(), 1u);

    room->leaveRoom();
    auto leave = sent->at(1);
    ASSERT_TRUE(leave);
    // The departure goes to the full address with the nickname, as the server identifies the
    // occupant by it.
    EXPECT_EQ(leave->compactXMLString(), std::string("<presence type=\"unavailable\" to=\"") + kRoom + "/alice\"/>");
    // The joined bit goes as soon as the user leaves, without waiting for the server, while the
    // created bit remains.
    EXPECT_EQ(room->state(), XMPPRoom::kStateCreated | XMPPRoom::kStateLeaving);
    // Preparing a join requires a state without leftovers, so the created bit alone is enough to
    // refuse it.
    EXPECT_FALSE(room->preJoinWithNickname("bob")) << "created is still set";
    room->setIsJoined(false);
    // A fresh login resets the state to 0, clearing created and leaving together. After that a new
    // nickname is accepted and becomes part of the room address.
    room->xmppStreamDidAuthenticate(*stream);
    EXPECT_EQ(room->state(), 0);
    EXPECT_TRUE(room->preJoinWithNickname("bob"));
    EXPECT_EQ(room->myRoomJID().full(), std::string(kRoom) + "/bob");
}

TEST_F(XMPPRoomUnit, EmptyNicknameReadsAsTheSignedInUser) {
    // No join has taken place, so the room has no nickname of its own and has to take the user
    // name from the login data.
    KQConfigManager::shareManager()->setLoginInfo(platform::Value{{"username", "carol"}});
    EXPECT_EQ(room->myNickname(), "carol");
    EXPECT_EQ(room->myRoomJID().full(), std::string(kRoom) + "/carol");
    // The login data live in a shared singleton and are emptied again, so later tests do not run
    // as carol.
    KQConfigManager::shareManager()->setLoginInfo(platform::Value::object());
}

TEST_F(XMPPRoomUnit, AnswersCountOnlyFromTheRoomAndTimeOutOnTheClock) {
    // The manual clock has to be in place before the first request, because the time-outs below
    // are driven by it and not by real time.
    platform::ScopedManualClock clock;
    room->fetchBanListOnly();
    auto query = sent->at(0);
    ASSERT_TRUE(query);
    const std::string id = query->elementID();
    // The request id carries the affiliation asked for, which the answer repeats, since it comes
    // back under the same id.
    EXPECT_NE(id.find("_fetch_list_by_affiliation_outcast_end"), std::string::npos) << id;
    const std::string items = "<query xmlns='http://jabber.org/protocol/muc#admin'>"
                              "<item affiliation='outcast' jid='acme_bob@tessavo.test'/>"
                              "<item affiliation='none' jid='acme_eve@tessavo.test'/></query>";
    auto answer = [&](const std::string& from) {
        return iqFrom("<iq type='result' id='" + id + "' from='" + from + "'>" + items + "</iq>");
    };
    // Another party's answer under the same id is not taken.
    room->moduleQueue()->sync([&] {
        // Neither a stranger nor an occupant of the room may answer for it: only the bare room
        // address is taken. The refused answers must leave the request open, or the third one
        // would find nothing to match.
        EXPECT_FALSE(room->xmppStreamDidReceiveIQ(*stream, answer("acme_eve@tessavo.test/x")));
        EXPECT_FALSE(room->xmppStreamDidReceiveIQ(*stream, answer(std::string(kRoom) + "/eve")));
        EXPECT_TRUE(room->xmppStreamDidReceiveIQ(*stream, answer(kRoom)));
    });
    // The event passes on both items as received, whereas the stored ban list below keeps only the
    // one that really is an outcast.
    ASSERT_TRUE(events->waitFor("fetched:outcast:acme_bob@tessavo.test acme_eve@tessavo.test"));
    ASSERT_EQ(room->bans().size(), 1u) << "the item of affiliation none is not stored";
    EXPECT_EQ(room->bans()[0]->jid->bare(), "acme_bob@tessavo.test");

    // Unanswered requests end after 60 s, each with the failure of its own kind and no IQ.
    room->setRoomSetting(KQGroupStyleSetting::init());
    room->destroyRoom();
    room->fetchOwnerListOnly();
    room->changeAffiliation("member", {*XMPPJID::jidWithString("acme_bob@tessavo.test")});
    room->blockOccupants({*XMPPJID::jidWithString("acme_bob@tessavo.test")});
    room->configureRoomUsingOptions(nullptr);
    room->changeRoomName("never");  // its form fetch times out: no event
    room->fetchBanListOnly();       // times out after all the others
    // Index 0 is the ban list query already answered, so the seven requests above occupy 1 to 7.
    // Waiting for the last one makes sure their time-outs are set before the clock moves.
    ASSERT_TRUE(sent->at(7));
    ASSERT_TRUE(room->responseTracker());
    // The answered query is no longer tracked, which leaves exactly the seven new requests.
    EXPECT_EQ(room->responseTracker()->numberOfIDs(), 7u);
    // The minute is passed in two steps, 59 seconds and then the last one, so the requests expire
    // in the second step.
    clock->advanceSeconds(59);
    clock->advanceSeconds(1);
    // This request was made last and its failure is reported last, so once it has arrived the
    // others are in the list as well.
    ASSERT_TRUE(events->waitFor("notFetched:outcast"));
    const std::vector<std::string> expected = {"notDestroyed", "notFetched:owner", "notAffiliations", "notBlocked",
                                               "notConfigured", "notFetched:outcast"};
    auto lines = events->snapshot();
    lines.erase(lines.begin());  // the answered ban list
    // Seven requests give six events, in the order of the requests: the form fetch behind the
    // rename fails silently.
    EXPECT_EQ(lines, expected);
    // A failure caused by a server carries its IQ. A time-out has none, so code handling these
    // events must cope with a null one.
    for (const auto& line : expected) EXPECT_FALSE(events->iqOf(line)) << line;
    EXPECT_EQ(room->responseTracker()->numberOfIDs(), 0u);
    // The new name is set locally at once and is not taken back when the request times out.
    EXPECT_EQ(room->roomName(), "never");
}

TEST_F(XMPPRoomUnit, BuildsItsRequests) {
    const auto bob = *XMPPJID::jidWithString("acme_bob@tessavo.test/phone");
    const auto owner = *XMPPJID::jidWithString("acme_carol@tessavo.test/pad");
    struct Case {
        const char* what;
        std::function<void()> request;
        std::string expected;  // with "ID" for the id
    };
    // The common start of the administration requests. The cases add their items and the closing
    // tags.
    const std::string admin = "<iq type=\"set\" to=\"" + std::string(kRoom) +
                              "\" id=\"ID\"><query xmlns=\"http://jabber.org/protocol/muc#admin\">";
    // The setting stays on the room after the case that made it, so a case that depends on the
    // style has to choose its own.
    auto styled = [&](KQGroupStyle style) {
        auto setting = KQGroupStyleSetting::init();
        setting->setGroupStyle(style);
        room->setRoomSetting(setting);
    };
    // A kick by address sends both items in one request, with the affiliation before the role. A
    // kick by name sends two requests: the affiliation item uses the address, the role item the
    // nickname. It does so for the open public style, while for the approval style nothing leaves
    // the room. An application without text omits the `reason` element altogether.
    const Case cases[] = {
        {"affiliation", [&] { room->changeAffiliation("admin", {bob}); },
         admin + "<item affiliation=\"admin\" jid=\"acme_bob@tessavo.test/phone\"/></query></iq>"},
        {"kick", [&] { room->kickOccupants({bob}); },
         admin + "<item affiliation=\"none\" jid=\"acme_bob@tessavo.test/phone\"/>"
                 "<item role=\"none\" jid=\"acme_bob@tessavo.test/phone\"/></query></iq>"},
        {"kick by name, style 3",
         [&] {
             styled(KQGroupStylePublicOpen);
             room->kickOccupantsWithUsername({{"bob", bob}});
         },
         admin + "<item affiliation=\"none\" jid=\"acme_bob@tessavo.test/phone\"/></query></iq>" + admin +
             "<item role=\"none\" nick=\"bob\"/></query></iq>"},
        {"unblock", [&] { room->unblockOccupants({bob}); },
         admin + "<item affiliation=\"none\" jid=\"acme_bob@tessavo.test/phone\"/></query></iq>"},
        {"application",
         [&] { room->sendApplyJoinFrom(bob, owner, "Hikers", "let me in"); },
         "<message to=\"acme_carol@tessavo.test/pad\" from=\"acme_bob@tessavo.test/phone\" id=\"ID\">"
         "<x xmlns=\"http://jabber.org/protocol/muc#user\"><apply to=\"" +
             std::string(kRoom) +
             "\" from=\"acme_bob@tessavo.test\" toNick=\"Hikers\"><reason>let me in</reason></apply></x></message>"},
        {"application without text", [&] { room->sendApplyJoinFrom(bob, owner, "Hikers", ""); },
         "<message to=\"acme_carol@tessavo.test/pad\" from=\"acme_bob@tessavo.test/phone\" id=\"ID\">"
         "<x xmlns=\"http://jabber.org/protocol/muc#user\"><apply to=\"" +
             std::string(kRoom) + "\" from=\"acme_bob@tessavo.test\" toNick=\"Hikers\"/></x></message>"},
        {"invitation", [&] { room->inviteUser(bob, "come"); },
         "<message to=\"" + std::string(kRoom) +
             "\"><x xmlns=\"http://jabber.org/protocol/muc#user\"><invite to=\"acme_bob@tessavo.test/phone\">"
             "<reason>come</reason></invite></x></message>"},
        // Nothing at all for these: the next stanza is the sentinel invitation.
        {"unknown affiliation", [&] { room->changeAffiliation("moderator", {bob}); }, ""},
        {"kick by name, other style",
         [&] {
             styled(KQGroupStylePublicApproval);
             room->kickOccupantsWithUsername({{"bob", bob}});
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stanzas of earlier cases stay in the list, so each case starts reading at the current
        // end.
        const std::size_t first = sent->count();
        c.request();
        // An invitation to carol closes each case. When it shows up, the case has sent whatever it
        // was going to send, which makes it possible to prove that nothing was sent without
        // waiting for a time-out.
        room->inviteUser(owner, "");  // sentinel
        std::string got;
        for (std::size_t n = first;; ++n) {
            auto stanza = sent->at(n);
            ASSERT_TRUE(stanza);
            // The address is compared too, because one of the cases sends an invitation itself, to
            // bob, and must not be mistaken for the end mark.
            if (stanza->elementForName("x") && stanza->elementForName("x")->elementForName("invite") &&
                stanza->elementForName("x")->elementForName("invite")->attributeStringValueForName("to") ==
                    owner.full())
                break;
            std::string xml = stanza->compactXMLString();
            const std::string id = stanza->elementID();
            // Ids are generated and differ from run to run, so they are replaced by a fixed text.
            // Invitations have no id and stay as they are, as searching for an empty one would
            // insert "ID" at the front.
            if (!id.empty()) xml.replace(xml.find(id), id.size(), "ID");
            got += xml;
        }
        // The stanzas of a case are joined into one text, so a case can expect two of them, or
        // none, with a single comparison.
        EXPECT_EQ(got, c.expected);
    }
}

TEST(XMPPRoomOccupants, FromServerDictionaries) {
    KQSDKConfigModel::shareSDKConfig()->setChatDomain("tessavo.test");
    KQConfigManager::shareManager()->setAppkey("acme");
    EXPECT_FALSE(XMPPRoomOccupantTessavo::roomOccupantFromDictionary(platform::Value::object()));
    // With both keys present the member entry wins over the owner entry.
    auto both = XMPPRoomOccupantTessavo::roomOccupantFromDictionary(*platform::parseJSON(R"({"owner":"o","member":"m"})"));
    ASSERT_TRUE(both && both->jid);
    EXPECT_EQ(both->affiliation, "member");
    EXPECT_EQ(both->jid->bare(), "acme_m@tessavo.test");
    EXPECT_EQ(both->groupNick, "");
    // A record without a known key still gives an occupant, but one without an address and with an
    // empty affiliation. Callers therefore have to check `jid` before using it.
    auto none = XMPPRoomOccupantTessavo::roomOccupantFromDictionary(*platform::parseJSON(R"({"x":"y"})"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->jid);
    EXPECT_EQ(none->affiliation, "");

    // An empty list gives no map instead of an empty one.
    EXPECT_FALSE(XMPPRoomOccupantTessavo::roomOccupantMapFromDictionaries(platform::Value::array()));
    auto map = XMPPRoomOccupantTessavo::roomOccupantMapFromDictionaries(
        *platform::parseJSON(R"([{"member":"a"},{"x":"y"},{"owner":"o"},{"member":"b"}])"));
    ASSERT_TRUE(map);
    // The entry without a known key is left out instead of being filed under an empty affiliation.
    // The other three form two groups, and the members keep the order of the list.
    ASSERT_EQ(map->size(), 2u);
    ASSERT_EQ(map->at("member").size(), 2u);
    EXPECT_EQ(map->at("member")[1]->jid->bare(), "acme_b@tessavo.test");
    EXPECT_EQ(map->at("owner")[0]->jid->bare(), "acme_o@tessavo.test");

    // Equality goes by the bare address: the same user on two devices, x@y/1 and x@y/2, is one
    // occupant, while z and x on the same device name are two.
    XMPPRoomOccupantTessavo a, b;
    a.jid = XMPPJID::jidWithString("x@y/1");
    b.jid = XMPPJID::jidWithString("x@y/2");
    EXPECT_TRUE(a.isEqual(b));
    b.jid = XMPPJID::jidWithString("z@y/1");
    EXPECT_FALSE(a.isEqual(b));
}

TEST(XMPPRoomStanzas, ListIdsNameTheirAffiliationIgnoringCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"U_fetch_list_by_affiliation_owner_end", "owner"},
        {"U_FETCH_LIST_BY_AFFILIATION_OUTCAST_END", "outcast"},
        {"U_fetch_list_by_affiliation_member", "member"},
        {"U_Fetch_List_By_Affiliation_Admin", "admin"},
        {"U_fetch_list_by_affiliation_none", ""},
        {"U", ""},
    };
    // The affiliation is found by its name after the fixed middle part, with or without the "_end"
    // tail and in upper or lower case. An unknown one such as "none" gives an empty text, as does
    // an id of another kind.
    for (const auto& [id, affiliation] : cases) EXPECT_EQ(XMPPAffiliationFromListId(id), affiliation) << id;
}

// The group holds its internal, the internal its room; the room holds the internal and its
// delegates weakly, and tracked requests hold the room weakly: dropping the group frees all.
TEST(XMPPRoomLifetime, DroppedGroupFreesItsInternalAndRoom) {
    // The stream is made outside the block and outlives the room, so the check at the end can ask
    // whether it still knows about it.
    auto stream = XMPPStream::stream();
    std::weak_ptr<KQGroup> weakGroup;
    std::weak_ptr<KQGroupInternal> weakInternal;
    std::weak_ptr<XMPPRoom> weakRoom;
    std::weak_ptr<XMPPRoomStorage> weakStorage;
    {
        auto group = KQGroup::groupWithId("leak-1");
        auto internal = group->internal();
        auto storage = std::make_shared<XMPPRoomMemoryStorage>();
        auto room = XMPPRoom::initWithRoomStorage(storage, *XMPPJID::jidWithString(kRoom), nullptr);
        room->setGroupInternal(internal);
        // This closes the loop between room and internal. It must be weak in one direction, or the
        // two would keep each other alive after the group is gone.
        internal->setRoom(room);
        auto events = RoomEventRecorder::on(room);
        ASSERT_TRUE(room->activate(stream));
        // An unanswered request is the hard case: its time-out is still pending and must not keep
        // the room alive until it fires.
        room->fetchOwnerListOnly();  // stays in flight
        room->leaveRoom();
        // An empty block on the serial queue returns only after the blocks queued before it, so
        // the request is tracked by the time it is counted.
        room->moduleQueue()->sync([] {});
        ASSERT_EQ(room->responseTracker()->numberOfIDs(), 1u);
        weakGroup = group;
        weakInternal = internal;
        weakRoom = room;
        weakStorage = storage;
    }
    // A block of the room's still ending on another thread may hold the storage a moment longer.
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return weakStorage.expired(); }, platform::seconds(10)));
    EXPECT_TRUE(weakGroup.expired());
    EXPECT_TRUE(weakInternal.expired());
    EXPECT_TRUE(weakRoom.expired());
    // The room was never deactivated here, so its destruction alone has to take it off the
    // stream's list of modules.
    EXPECT_TRUE(stream->registeredModules().empty());
}

}  // namespace
