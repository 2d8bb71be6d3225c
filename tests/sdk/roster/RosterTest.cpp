// The roster module's stanzas and store, the session manager's roster cache, and buddy lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoster.h"
#include "Utility/IMCommon/XMPPManager/XMPPRosterMemoryStorage.h"
#include "platform/dispatch/DispatchQueue.h"
#include "xmpp/XMPPElement.h"

namespace {

// Parses a test literal. A text that does not parse marks the test as failed, but null is still
// returned and the callers follow it, so literals have to be well formed.
XMPPElementPtr xml(const std::string& text) {
    auto e = XMPPElement::elementWithXMLString(text);
    EXPECT_TRUE(e) << text;
    return e;
}

TEST(RosterStanzas, SubscriptionRequestAlwaysCarriesAStatus) {
    struct Case {
        std::string reason;
        bool isAccept;
        std::string xml;
    } cases[] = {
        {"", false, R"(<presence type="subscribe" to="bob@h"><status/></presence>)"},
        {"Hi, it's Ann", false, R"(<presence type="subscribe" to="bob@h"><status>Hi, it&apos;s Ann</status></presence>)"},
        {"Hi", true, R"(<presence type="subscribe" to="bob@h"><status>[resp:true]</status></presence>)"},
    };
    for (const auto& c : cases) {
        // The address carries a resource, and the expected "to" does not: bob@h/phone becomes
        // bob@h. An empty reason still gives an empty status element, and an acceptance sends its
        // fixed marker in place of the reason, so "Hi" is dropped in the third case.
        auto presence = XMPPRoster::subscribeRequest(*XMPPJID::jidWithString("bob@h/phone"), c.reason, c.isAccept);
        // Compared as parsed trees: the escaping of the quote is the writer's choice.
        auto expected = xml(c.xml);
        EXPECT_EQ(presence->compactXMLString(), expected->compactXMLString()) << c.reason;
    }
}

// One roster item through the store: follow state, pending flag, groups.
struct ItemCase {
    std::string item;
    // 0 for none, 1 for to, 2 for from and 3 for both, so both is the sum of the two directions. A
    // missing or unknown subscription counts as 0.
    std::int64_t state;
    // Set when the item asks to subscribe and the user's own direction is not granted yet: true
    // for none and from, false for to, where the ask has nothing left to wait for. An unknown
    // subscription gives false even with the ask.
    bool pending;
};

TEST(RosterStore, ItemsGiveStateAndPendingFlag) {
    const ItemCase cases[] = {
        {R"(<item jid="b@h" subscription="none" ask="subscribe"/>)", 0, true},
        {R"(<item jid="b@h" subscription="none"/>)", 0, false},
        {R"(<item jid="b@h" subscription="to"/>)", 1, false},
        {R"(<item jid="b@h" subscription="to" ask="subscribe"/>)", 1, false},
        {R"(<item jid="b@h" subscription="from" ask="subscribe"/>)", 2, true},
        {R"(<item jid="b@h" subscription="both"/>)", 3, false},
        {R"(<item jid="b@h"/>)", 0, false},
        {R"(<item jid="b@h" subscription="bogus" ask="subscribe"/>)", 0, false},
    };
    for (const auto& c : cases) {
        // A new store per case: all items use b@h, and values from the case before could otherwise
        // show through.
        auto storage = std::make_shared<XMPPRosterMemoryStorage>();
        storage->handleRosterItem(*xml(c.item));
        auto user = storage->userForJID(*XMPPJID::jidWithString("b@h"));
        ASSERT_TRUE(user) << c.item;
        EXPECT_EQ(user->subscriptionState(), c.state) << c.item;
        EXPECT_EQ(user->isPendingApproval(), c.pending) << c.item;
        // The record made for the session manager has to carry the same two values as the stored
        // user, so each case is checked on both sides of the conversion.
        auto record = XMPPManager::createBuddyFromRosterUser(*user);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->subscriptionState(), c.state);
        EXPECT_EQ(record->isPendingApproval(), c.pending);
    }
}

TEST(RosterStore, RemoveAndBadJIDs) {
    auto storage = std::make_shared<XMPPRosterMemoryStorage>();
    // The item names a resource and has an empty second group. The user is filed under the bare
    // address, so the lookup of b@h below finds it, and the empty group is left out.
    storage->handleRosterItem(*xml(R"(<item jid="b@h/res" subscription="both" name="Bee"><group>Work</group><group/></item>)"));
    // This item and the next two have no usable address: one without a user part, one that is no
    // address at all, one with the attribute missing. Each is skipped, so the count stays at 1.
    storage->handleRosterItem(*xml(R"(<item jid="h" subscription="both"/>)"));
    storage->handleRosterItem(*xml(R"(<item jid="@@" subscription="both"/>)"));
    storage->handleRosterItem(*xml(R"(<item subscription="both"/>)"));
    ASSERT_EQ(storage->numberOfUsers(), 1u);
    auto user = storage->userForJID(*XMPPJID::jidWithString("b@h"));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->nickname, "Bee");
    EXPECT_EQ(user->groups, std::vector<std::string>{"Work"});
    // The subscription value "remove" deletes the entry instead of storing a state, and it finds
    // the user by the bare address though the first item came with a resource.
    storage->handleRosterItem(*xml(R"(<item jid="b@h" subscription="remove"/>)"));
    EXPECT_EQ(storage->numberOfUsers(), 0u);
}

TEST(RosterStore, AdminHasNoRecordAndTheLatestResourceTimeIsRounded) {
    // The address alone decides here: the user admin gets no record, so callers of the conversion
    // have to expect null.
    XMPPUserMemoryStorageObject admin;
    admin.jid = XMPPJID::jidWithString("admin@h");
    EXPECT_FALSE(XMPPManager::createBuddyFromRosterUser(admin));

    XMPPUserMemoryStorageObject user;
    user.jid = XMPPJID::jidWithString("b@h");
    // The last value is the resource's time in seconds. The later one wins, so desk is chosen over
    // phone, and it is kept in whole milliseconds: 1000.0016 gives 1000001.6, rounded to 1000002.
    // Cutting off the fraction would give 1000001, which is why this value was picked.
    user.resources["phone"] = {XMPPJID::jidWithString("b@h/phone"), nullptr, 0, 1000.0004};
    user.resources["desk"] = {XMPPJID::jidWithString("b@h/desk"), nullptr, 0, 1000.0016};
    auto record = XMPPManager::createBuddyFromRosterUser(user);
    ASSERT_TRUE(record);
    // Having a resource is what makes the user online; nothing else was set on it.
    EXPECT_TRUE(record->isOnline());
    EXPECT_EQ(record->resource(), "desk");
    EXPECT_EQ(record->lastResourceUpdateTime(), 1000002);
}

// Records the roster module's and store's events on a queue of its own.
class RosterEvents : public XMPPRosterDelegate, public XMPPRosterMemoryStorageDelegate {
public:
    void xmppRosterIsUpToDate(XMPPRoster&) override { add("upToDate"); }
    void xmppRosterDidBeginPopulating(XMPPRoster&) override { add("begin"); }
    void xmppRosterDidEndPopulating(XMPPRoster&) override { add("end"); }
    void xmppRosterDidPopulate(XMPPRosterMemoryStorage& s) override {
        add("populated " + std::to_string(s.numberOfUsers()));
    }
    void xmppRosterDidAddUser(XMPPRosterMemoryStorage&, const XMPPUserPtr& u) override { add("added " + u->jid->bare()); }
    // The empty sync returns only after the serial queue has run the deliveries queued before it,
    // so nothing already reported is missed. The lines are copied and stay in place, so later
    // expectations in the same test list the earlier events again.
    std::vector<std::string> lines() {
        queue->sync([] {});
        std::lock_guard lock(mutex_);
        return lines_;
    }
    const std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("roster-events");

private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // Guards the lines, which are added on the events queue and read on the test's thread.
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Feeds answers straight into the module, with no stream or request behind them. They are handed
// over on the queue the module was made with, and the sync ends only when an answer has been
// handled, so the checks that follow see its effect.
TEST(RosterModule, AnswersFillTheStoreOrSayItIsUpToDate) {
    auto queue = platform::DispatchQueue::serial("roster-module");
    auto storage = std::make_shared<XMPPRosterMemoryStorage>();
    auto roster = XMPPRoster::initWithRosterStorage(storage, queue);
    auto events = std::make_shared<RosterEvents>();
    // The recorder implements two delegate interfaces and is registered through this one. The
    // store's "populated 2" is expected below as well, although that method belongs to the other
    // interface.
    roster->addDelegate(std::static_pointer_cast<XMPPRosterDelegate>(events), events->queue);
    // An empty version is still a version and differs from having none, which the end of the test
    // expects as std::nullopt.
    roster->setRosterVersion("");

    // An empty answer (or none, after the time-out) keeps the store and the version.
    queue->sync([&] { roster->handleFetchResult(XMPPIQ::iqFromElement(xml(R"(<iq type="result" id="1"/>)"))); });
    queue->sync([&] { roster->handleFetchResult(nullptr); });
    EXPECT_EQ(events->lines(), (std::vector<std::string>{"upToDate", "upToDate"}));
    EXPECT_EQ(roster->rosterVersion(), "");

    queue->sync([&] {
        roster->handleFetchResult(XMPPIQ::iqFromElement(xml(
            R"(<iq type="result" id="2"><query xmlns="jabber:iq:roster" ver="7"><item jid="a@h" subscription="both"/>)"
            R"(<item jid="b@h" subscription="none" ask="subscribe"/></query></iq>)")));
    });
    // The first two lines are those of the empty answers. A full one is reported as begin and end,
    // and then by the store with its count of users.
    EXPECT_EQ(events->lines(), (std::vector<std::string>{"upToDate", "upToDate", "begin", "end", "populated 2"}));
    EXPECT_EQ(roster->rosterVersion(), "7");
    EXPECT_TRUE(roster->hasRoster());
    EXPECT_FALSE(roster->hasRequestedRoster());

    // A full answer without "ver" drops the version: the next request carries none.
    queue->sync([&] {
        roster->handleFetchResult(XMPPIQ::iqFromElement(xml(R"(<iq type="result" id="3"><query xmlns="jabber:iq:roster"/></iq>)")));
    });
    // A query element without items still counts as a full roster, unlike the answer without a
    // query at the top. That is why the version goes from "7" to none here but stayed unchanged
    // there.
    EXPECT_EQ(roster->rosterVersion(), std::nullopt);
}

TEST(BuddyLists, AddRemoveUpdateAndValidity) {
    using kqbuddy::List;
    auto ann = KQBuddy::buddyWithUsername("ann");
    auto annAgain = KQBuddy::buddyWithUsername("ann");
    annAgain->setFollowState(KQBuddyFollowStateBoth);
    annAgain->setIsPendingApproval(true);
    List list;
    EXPECT_TRUE(kqbuddy::addBuddy(list, ann));
    EXPECT_FALSE(kqbuddy::addBuddy(list, annAgain));  // equal by user name
    // Copies the new state into the listed object instead of exchanging the object, so code that
    // already holds ann sees the change.
    kqbuddy::updateBuddy(list, annAgain);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], ann);  // the listed object stays, with the new state
    EXPECT_EQ(ann->followState(), KQBuddyFollowStateBoth);
    EXPECT_TRUE(ann->isPendingApproval());
    // Put in past addBuddy, so the list now holds two entries named ann. One removeBuddy call
    // takes out both, as the empty list shows.
    list.push_back(KQBuddy::buddyWithUsername("ann"));
    EXPECT_TRUE(kqbuddy::removeBuddy(list, KQBuddy::buddyWithUsername("ann")));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(kqbuddy::removeBuddy(list, ann));

    List mixed;
    for (auto state : {KQBuddyFollowStateNone, KQBuddyFollowStateTo, KQBuddyFollowStateFrom, KQBuddyFollowStateBoth}) {
        // The names carry the numeric state, u0 to u3, so the names found afterwards tell which
        // states passed.
        auto b = KQBuddy::buddyWithUsername("u" + std::to_string(state));
        b->setFollowState(state);
        mixed.push_back(b);
    }
    auto valid = KQChatManager::validBuddiesFromBuddyList(mixed);
    // Only buddies with the from direction count as valid: u2 (from) and u3 (both). The order of
    // the input is kept.
    ASSERT_EQ(valid.size(), 2u);
    EXPECT_EQ(valid[0]->username(), "u2");
    EXPECT_EQ(valid[1]->username(), "u3");
}

// The session manager's cache read from store events.
class CacheEvents : public XMPPDelegate {
public:
    // Events are recorded in two lists: a line naming the event, and the values its record held
    // when the delegate was called. Not every event feeds both. A rejection adds only a line, an
    // online change only values.
    void xmppDidRejectedByBuddy(XMPPManager&, const std::string& jid) override { add("rejected " + jid); }
    void xmppDidAcceptBuddySucceed(XMPPManager&, const std::string& jid) override { add("acceptSucceed " + jid); }
    void xmppDidUpdateBuddy(XMPPManager&, const XMPPBuddyDataPtr& r) override {
        add("updated " + r->jid());
        keep(r);
    }
    void xmppDidUpdateBuddyList(XMPPManager&, const std::vector<XMPPBuddyDataPtr>&,
                                const std::vector<XMPPBuddyDataPtr>& changed, bool isAdd) override {
        // Names only the first changed record, or "-" when there is none, while the values of all
        // changed records are kept.
        add(std::string(isAdd ? "listAdd " : "listRemove ") + (changed.empty() ? "-" : changed[0]->jid()));
        for (const auto& r : changed) keep(r);
    }
    void xmppDidChangedOnlineStatus(XMPPManager&, bool, const XMPPBuddyDataPtr& r) override {
        // The record may be null, in which case nothing is kept.
        if (r) keep(r);
    }
    // The records' values as each event read them: "jid subscription nickname online".
    std::vector<std::string> takeValues() {
        // Waits for the deliveries queued so far, then moves the values out and leaves the list
        // empty. The two take methods empty their own list only, so each call covers what came
        // since the last call of the same method.
        queue->sync([] {});
        std::lock_guard lock(mutex_);
        return std::exchange(values_, {});
    }
    void xmppDidFetchedBuddyList(XMPPManager&, const std::vector<XMPPBuddyDataPtr>& list) override {
        add("fetched " + std::to_string(list.size()));
    }
    std::vector<std::string> take() {
        queue->sync([] {});
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }
    const std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("cache-events");

private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    void keep(const XMPPBuddyDataPtr& r) {
        std::lock_guard lock(mutex_);
        // Reads the record while the event is being delivered, not when it was reported; the test
        // of the lagging queue depends on this. A user with state 1, named Bo and online, gives
        // "b@h 1 Bo on".
        values_.push_back(r->jid() + " " + std::to_string(r->subscriptionState()) + " " +
                          (r->nickname().empty() ? "-" : r->nickname()) + " " + (r->isOnline() ? "on" : "off"));
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> values_;
};

// Drives the process-wide session manager by calling its roster callbacks directly, as a store
// would, and reads the results from its cache and from a new recorder per test. The cache is
// cleared on both sides of a test because the manager keeps it from one test to the next.
class RosterCache : public ::testing::Test {
protected:
    void SetUp() override {
        manager->clearBuddyList();
        manager->addDelegate(events, events->queue);
    }
    void TearDown() override {
        // The recorder goes away with the fixture while the manager lives on, so it has to be
        // signed off here.
        manager->removeDelegate(events.get());
        manager->clearBuddyList();
    }
    // Sends the item through a throwaway store, so the user looks as a real push would leave it.
    // An item the store skips, such as one with a bad address, leaves it empty, and at(0) throws.
    static XMPPUserPtr user(const std::string& item) {
        auto storage = std::make_shared<XMPPRosterMemoryStorage>();
        storage->handleRosterItem(*xml(item));
        return storage->unsortedUsers().at(0);
    }
    // Puts a record straight into the cache, as if a request to that user were still waiting for
    // its answer. No roster event is involved.
    void cachePending(const std::string& jid) {
        auto record = XMPPBuddyData::data();
        record->setJid(jid);
        record->setIsPendingApproval(true);
        manager->appendBuddyList({record});
    }
    std::shared_ptr<XMPPManager> manager = XMPPManager::sharedInstance();
    std::shared_ptr<CacheEvents> events = std::make_shared<CacheEvents>();
};

TEST_F(RosterCache, ATurnedDownRequestIsReportedAsRejected) {
    // As an added user: reported, and the cached record keeps its old values.
    cachePending("b@h");
    // The cached record is pending, and the item comes with neither a subscription nor an ask: the
    // request is gone without being granted, which is read as a refusal.
    manager->xmppRosterDidAddUser(user(R"(<item jid="b@h" subscription="none"/>)"));
    EXPECT_EQ(events->take(), std::vector<std::string>{"rejected b@h"});
    ASSERT_EQ(manager->buddyList().size(), 1u);
    // The record is still pending, and the next step needs that: the same item, now as an update,
    // is reported as rejected a second time.
    EXPECT_TRUE(manager->buddyList()[0]->isPendingApproval());

    // As an updated user: reported, and the record takes the new values.
    manager->xmppRosterDidUpdateUser(user(R"(<item jid="b@h" subscription="none"/>)"));
    EXPECT_EQ(events->take(), std::vector<std::string>{"rejected b@h"});
    EXPECT_FALSE(manager->buddyList()[0]->isPendingApproval());

    // Granted by the other side, or a plain change.
    manager->xmppRosterDidUpdateUser(user(R"(<item jid="b@h" subscription="from"/>)"));
    manager->xmppRosterDidUpdateUser(user(R"(<item jid="b@h" subscription="to"/>)"));
    manager->xmppRosterDidUpdateUser(user(R"(<item jid="nobody@h" subscription="both"/>)"));
    // Three calls, two lines: from is reported as an acceptance, to as a plain update, and
    // nobody@h is not in the cache and gives nothing.
    EXPECT_EQ(events->take(), (std::vector<std::string>{"acceptSucceed b@h", "updated b@h"}));
}

// The delegates' queue can lag behind the roster's (under load it does): each event still reads
// the values of its own push, not those of later ones. The chat engine told "accepted" from a
// record that later pushes had already changed to "both" missed the buddy's acceptance.
TEST_F(RosterCache, EachEventReadsTheValuesItWasReportedWith) {
    std::promise<void> release;
    // Blocks the delegates' queue until the promise is fulfilled, so all events below pile up
    // behind it while the cache moves on. The shared future can be copied into the queued block.
    events->queue->async([held = release.get_future().share()] { held.wait(); });
    manager->xmppRosterDidAddUser(user(R"(<item jid="b@h" subscription="from"/>)"));
    manager->xmppRosterDidUpdateUser(user(R"(<item jid="b@h" subscription="from" name="Bo"/>)"));
    manager->xmppRosterDidUpdateUser(user(R"(<item jid="b@h" subscription="to" name="Bo"/>)"));
    // Copied so that a resource can be added. Its subscription says both, while the cache holds to
    // at this point.
    auto online = std::make_shared<XMPPUserMemoryStorageObject>(*user(R"(<item jid="b@h" subscription="both" name="Bo"/>)"));
    online->resources["phone"].jid = XMPPJID::jidWithString("b@h/phone");
    manager->xmppRosterDidChangeResource(online);
    manager->xmppRosterDidAcceptedByBuddy(*XMPPJID::jidWithString("b@h"));
    // Has to come before take(): its sync waits for the blocked queue and would not return
    // otherwise.
    release.set_value();
    // The push that only adds the name, with from unchanged, is again reported as an acceptance,
    // and the one with to as an update. The online change adds no line, and the last call adds
    // neither a line nor values.
    EXPECT_EQ(events->take(), (std::vector<std::string>{"listAdd b@h", "acceptSucceed b@h", "updated b@h"}));
    // One entry each for the listing, the update and the online change. The first still reads
    // state 2 without a name, although the cache held state 1, Bo and online by the time it was
    // delivered.
    EXPECT_EQ(events->takeValues(), (std::vector<std::string>{"b@h 2 - off", "b@h 1 Bo off", "b@h 1 Bo on"}));
    ASSERT_EQ(manager->buddyList().size(), 1u);
    // Still to, not both: a resource change brings the online flag into the cache and leaves the
    // subscription alone.
    EXPECT_EQ(manager->buddyList()[0]->subscriptionState(), 1);
    EXPECT_TRUE(manager->buddyList()[0]->isOnline());
}

TEST_F(RosterCache, TheServersPushAfterACancellationBringsNoBuddyBack) {
    // The server delivers the cancellation, then pushes the item without subscription. Its push
    // reaches the cache after the buddy was removed (as an added user) or before (as an update).
    for (bool pushAfterRemoval : {true, false}) {
        SCOPED_TRACE(pushAfterRemoval ? "push after the removal" : "push before the removal");
        cachePending("b@h");
        manager->xmppRosterDidRemovedByBuddy(*XMPPJID::jidWithString("b@h"));
        if (pushAfterRemoval)
            manager->xmppRosterDidAddUser(user(R"(<item jid="b@h" subscription="none"/>)"));
        else
            manager->xmppRosterDidUpdateUser(user(R"(<item jid="b@h" subscription="none"/>)"));
        // Without the cancellation the same push on a pending record is reported as rejected. Here
        // it is the echo of a removal already handled, so it gives neither that event nor a new
        // entry.
        EXPECT_TRUE(events->take().empty());
        EXPECT_TRUE(manager->buddyList().empty());
        // Asking the buddy again lists it again.
        manager->xmppRosterDidAddUser(user(R"(<item jid="b@h" subscription="none"/>)"));
        manager->xmppRosterDidUpdateUser(user(R"(<item jid="b@h" subscription="none" ask="subscribe"/>)"));
        // The cancellation holds back one push only. The same item, sent once more as an added
        // user, now lists b@h, and the update with the ask makes the record pending.
        EXPECT_EQ(events->take(), (std::vector<std::string>{"listAdd b@h", "updated b@h"}));
        ASSERT_EQ(manager->buddyList().size(), 1u);
        EXPECT_TRUE(manager->buddyList()[0]->isPendingApproval());
        // The second round starts from an empty cache again, as the manager is shared by both.
        manager->clearBuddyList();
    }
}

TEST_F(RosterCache, AFullRosterRebuildsCacheAndGroupsWithoutAdmin) {
    // Not part of the roster that follows, so it has to be gone afterwards: a full roster replaces
    // the cache and is not merged into it.
    cachePending("stale@h");
    auto storage = std::make_shared<XMPPRosterMemoryStorage>();
    storage->beginRosterPopulation();
    for (const char* item : {R"(<item jid="a@h" subscription="both"><group>Climbing</group><group>Work</group></item>)",
                             R"(<item jid="b@h" subscription="both"><group>Climbing</group></item>)",
                             R"(<item jid="c@h" subscription="to"/>)", R"(<item jid="admin@h" subscription="both"/>)"})
        storage->handleRosterItem(*xml(item));
    storage->endRosterPopulation();
    manager->xmppRosterDidPopulate(*storage);
    // Four items went in and admin@h gets no record, which leaves three.
    EXPECT_EQ(events->take(), std::vector<std::string>{"fetched 3"});

    std::vector<std::string> cached;
    for (const auto& r : manager->buddyList()) cached.push_back(r->jid());
    // Sorted because the order of the cache is not what is being checked; the group members below
    // are sorted for the same reason.
    std::sort(cached.begin(), cached.end());
    EXPECT_EQ(cached, (std::vector<std::string>{"a@h", "b@h", "c@h"}));

    auto groups = manager->buddyGroupList();
    std::map<std::string, std::vector<std::string>> byName;
    for (auto& g : groups) {
        std::sort(g.members.begin(), g.members.end());
        byName[g.groupName] = g.members;
    }
    // Climbing, Work and default. A user is listed in each of its groups, so a@h appears twice,
    // while c@h has none and goes under "default".
    EXPECT_EQ(byName.size(), 3u);
    EXPECT_EQ(byName["Climbing"], (std::vector<std::string>{"a@h", "b@h"}));
    EXPECT_EQ(byName["Work"], std::vector<std::string>{"a@h"});
    EXPECT_EQ(byName["default"], std::vector<std::string>{"c@h"});

    // A removed user leaves cache and groups; the event fires for unknown users too.
    manager->xmppRosterDidRemoveUser(user(R"(<item jid="a@h" subscription="both"><group>Work</group></item>)"));
    manager->xmppRosterDidRemoveUser(user(R"(<item jid="zed@h" subscription="both"/>)"));
    EXPECT_EQ(events->take(), (std::vector<std::string>{"listRemove a@h", "listRemove zed@h"}));
    // Three records less a@h; removing zed@h raised its event but had nothing to take out.
    EXPECT_EQ(manager->buddyList().size(), 2u);
}

}  // namespace
