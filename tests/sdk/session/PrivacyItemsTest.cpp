// The blocked list's items as written to the privacy list, and the privacy query as read from
// the server's answers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPPrivacy.h"
#include "Utility/IMCommon/XMPPManager/XMPPPrivacyQuery.h"
#include "support/Signal.h"
#include "xmpp/XMPPStream.h"

namespace {

using Items = std::vector<XMPPElementPtr>;

// A string that doesn't parse is reported together with its XML but doesn't stop the test: null
// comes back and the caller goes on with it. The helpers below dereference what they get, so the
// literals passed here must be well formed.
XMPPElementPtr parse(const std::string& xml) {
    auto element = XMPPElement::elementWithXMLString(xml);
    EXPECT_TRUE(element) << xml;
    return element;
}

// Keeps the order of the arguments, which matters because the tests compare whole lists in
// sequence.
Items items(std::initializer_list<const char*> xml) {
    Items out;
    for (const char* x : xml) out.push_back(parse(x));
    return out;
}

// Joins the items in list order with nothing between them, so one string comparison covers their
// number, their order, their attributes and their children. The items must not be null.
std::string text(const Items& list) {
    std::string out;
    for (const auto& item : list) out += item->compactXMLString();
    return out;
}

// Runs addBlockJid over a table and compares the whole resulting list as text. A change to a
// neighbouring item fails a row just as a wrong new item does.
TEST(PrivacyItems, BlockingAddsOrReshapesOneItem) {
    // Starts as "allow" with order 5 and two children, so that a rewrite of its action, order or
    // iq child would show in the expected text.
    const char* bob = R"(<item type="jid" value="b@d" action="allow" order="5"><iq/><message/></item>)";
    const char* group = R"(<item type="group" value="friends" action="deny" order="7"/>)";
    struct Case {
        const char* name;
        Items given;
        // The relationship decides the shape of the item: "from" gives it a message child, while
        // "both" and "to" leave that child out.
        std::string jid, relationship;
        std::string written;
    };
    // A new item's order is one past the orders already in the list: 5 and 7 give 8, and a group
    // at 4 gives 5. Dropped items don't count, so the received order 9 without a value still leads
    // to 2. At 9223372036854775807, the largest 64-bit signed value, one more would overflow, so
    // the new item gets that same number.
    const Case cases[] = {
        {"first item gets order 2", {}, "c@d", "both", R"(<item type="jid" value="c@d" action="deny" order="2"/>)"},
        {"from: messages only", {}, "c@d", "from",
         R"(<item type="jid" value="c@d" action="deny" order="2"><message/></item>)"},
        {"to and unknown values block everything", {}, "c@d", "to",
         R"(<item type="jid" value="c@d" action="deny" order="2"/>)"},
        {"appended after the last order", items({bob, group}), "c@d", "both",
         std::string(R"(<item type="jid" value="b@d" action="allow" order="5"><iq/><message/></item>)") + group +
             R"(<item type="jid" value="c@d" action="deny" order="8"/>)"},
        {"an existing item keeps place, action and order, loses its message child",
         items({bob, group}), "b@d", "both",
         std::string(R"(<item type="jid" value="b@d" action="allow" order="5"><iq/></item>)") + group},
        {"an existing item gets its message child back for from", items({bob}), "b@d", "from",
         R"(<item type="jid" value="b@d" action="allow" order="5"><iq/><message/></item>)"},
        {"a group of the same name is not the JID's item",
         items({R"(<item type="group" value="c@d" action="allow" order="4"/>)"}), "c@d", "from",
         R"(<item type="group" value="c@d" action="allow" order="4"/>)"
         R"(<item type="jid" value="c@d" action="deny" order="5"><message/></item>)"},
        {"unusable received items are dropped",
         items({R"(<item value="x@d" action="deny" order="3"/>)", R"(<item type="jid" value="" order="4"/>)",
                R"(<item type="jid" action="deny" order="9"/>)"}),
         "c@d", "both", R"(<item type="jid" value="c@d" action="deny" order="2"/>)"},
        {"a huge order does not overflow", items({R"(<item type="jid" value="x@d" order="9223372036854775807"/>)"}),
         "c@d", "both",
         R"(<item type="jid" value="x@d" order="9223372036854775807"/>)"
         R"(<item type="jid" value="c@d" action="deny" order="9223372036854775807"/>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(XMPPPrivacyItems::addBlockJid(c.jid, c.given, c.relationship)), c.written);
    }
    // No JID: the items as given, received children and all.
    auto given = items({R"(<item type="jid" value="b@d"><presence-in/><foo/></item>)"});
    // Comparing the vectors compares the pointers they hold, not the XML, so with an empty JID the
    // very same elements must come back and not equal copies of them.
    EXPECT_EQ(XMPPPrivacyItems::addBlockJid("", given, "from"), given);
    EXPECT_EQ(XMPPPrivacyItems::removeBlockJid("", given), given);
}

// Reading collects the value of items of type "jid" whatever their action: c@d is listed although
// its item says "allow", and the subscription item is passed over.
TEST(PrivacyItems, UnblockingAndReadingTheJids) {
    auto list = items({R"(<item type="jid" value="b@d" action="deny" order="2"><message/></item>)",
                       R"(<item type="subscription" value="none" action="deny" order="3"/>)",
                       R"(<item type="jid" value="c@d" action="allow" order="4"><presence-out/></item>)"});
    EXPECT_EQ(XMPPPrivacyItems::specialBuddiesUsernameWithElementItems(list), (std::vector<std::string>{"b@d", "c@d"}));
    // Removal takes out the matching item and leaves the others with their order numbers and
    // children as they were. The gap at 2 isn't closed by renumbering.
    EXPECT_EQ(text(XMPPPrivacyItems::removeBlockJid("b@d", list)),
              R"(<item type="subscription" value="none" action="deny" order="3"/>)"
              R"(<item type="jid" value="c@d" action="allow" order="4"><presence-out/></item>)");
    // A JID that isn't in the list changes nothing.
    EXPECT_EQ(text(XMPPPrivacyItems::removeBlockJid("z@d", list)), text(list));
    EXPECT_FALSE(XMPPPrivacyItems::elementWithBlockItem(nullptr));
}

TEST(PrivacyQuery, AnswersAndChangeNotices) {
    // The list element without a name stands between two named ones, so the expected names show
    // that it is skipped without ending the reading. The active name "a" is reported although no
    // list of that name is in the answer.
    auto names = XMPPIQ::iqFromElement(parse(
        R"(<iq type="result" id="1"><query xmlns="jabber:iq:privacy"><active name="a"/><default name="special"/>)"
        R"(<list name="special"/><list/><list name="other"/></query></iq>)"));
    auto read = XMPPPrivacyQuery::fromIQ(*names);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->listNames, (std::vector<std::string>{"special", "other"}));
    EXPECT_EQ(read->defaultName, "special");
    EXPECT_EQ(read->activeName, "a");

    // The element named "other" next to the item must not be taken for an item, which is why
    // exactly one is expected below.
    auto list = XMPPIQ::iqFromElement(parse(
        R"(<iq type="result" id="2"><query xmlns="jabber:iq:privacy"><list name="special">)"
        R"(<item type="jid" value="b@d" action="deny" order="2"><message/></item><other/></list></query></iq>)"));
    read = XMPPPrivacyQuery::fromIQ(*list);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->items.size(), 1u);
    EXPECT_FALSE(read->items[0]->parent());  // a copy of its own
    EXPECT_EQ(XMPPPrivacyItems::specialBuddiesUsernameWithElementItems(read->items), std::vector<std::string>{"b@d"});

    // A query in another namespace yields no value at all, not an empty query.
    EXPECT_FALSE(XMPPPrivacyQuery::fromIQ(*XMPPIQ::iqFromElement(parse(R"(<iq type="result"><query xmlns="x"/></iq>)"))));

    struct Notice {
        const char* xml;
        // No value means that the stanza must not be taken for a change notice.
        std::optional<std::string> name;
    };
    // A notice is a "set" whose query names one list. The same query as a "get", a query with just
    // a default element, and one with two lists each break one part of that and yield no name.
    const Notice notices[] = {
        {R"(<iq type="set" id="p"><query xmlns="jabber:iq:privacy"><list name="special"/></query></iq>)", "special"},
        {R"(<iq type="get" id="p"><query xmlns="jabber:iq:privacy"><list name="special"/></query></iq>)", std::nullopt},
        {R"(<iq type="set" id="p"><query xmlns="jabber:iq:privacy"><default name="special"/></query></iq>)", std::nullopt},
        {R"(<iq type="set" id="p"><query xmlns="jabber:iq:privacy"><list name="a"/><list name="b"/></query></iq>)",
         std::nullopt},
    };
    for (const Notice& n : notices) {
        SCOPED_TRACE(n.xml);
        EXPECT_EQ(XMPPPrivacyQuery::pushedListName(*XMPPIQ::iqFromElement(parse(n.xml))), n.name);
    }
}

// Collects the error codes of failed retrievals. The callback runs on the queue given to
// addDelegate while the test thread reads, so the mutex guards the codes and the counter tells the
// test when to look.
struct ListFailures : XMPPDelegate {
    void xmppDidFetchBlockedListFailure(XMPPManager&, const std::shared_ptr<KQError>& error, std::uint64_t) override {
        {
            std::lock_guard lock(mutex);
            // A missing error is stored as 0, the value the case table uses for "no error".
            codes.push_back(error ? error->errorCode() : 0);
        }
        // Counted after the code is stored: a test woken by the counter must find the new code at
        // the back of the vector.
        count.increment();
    }
    std::mutex mutex;
    std::vector<std::int64_t> codes;
    kqtest::Counter count;
};

// A retrieval of "special" that fails reaches the session's delegates with the error of its
// kind; only the server's "not found" forgets the blocked JIDs.
TEST(PrivacyQuery, AFailedRetrievalOfTheBlockedListNamesItsCause) {
    // The manager is a process-wide instance, so the delegate added here has to be removed again
    // at the end of the test.
    auto xmpp = XMPPManager::sharedInstance();
    // This module is not activated on a stream. It serves as the sender argument of the callbacks,
    // which the test calls itself.
    auto privacy = std::make_shared<XMPPPrivacy>(platform::DispatchQueue::serial("privacy-test"));
    auto failures = std::make_shared<ListFailures>();
    auto queue = platform::DispatchQueue::serial("privacy-failures");
    xmpp->addDelegate(failures, queue);
    // Both answers built here carry the same item-not-found element and differ in their code
    // alone. The 503 row therefore shows that the code outweighs the element: no "not found" is
    // reported and the JIDs stay.
    auto answer = [](const char* code) {
        return XMPPIQ::iqFromElement(parse(std::string(R"(<iq type="error" id="r"><error type="cancel" code=")") + code +
                                           R"("><item-not-found xmlns="urn:ietf:params:xml:ns:xmpp-stanzas"/></error></iq>)"));
    };
    struct Case {
        const char* name;
        XMPPIQPtr errorIQ;
        std::int64_t failureCode;
        std::int64_t want;  // 0: no error
        bool jidsKept;
    };
    // The 404 row has to come last. The blocked JIDs are put in place once, before the loop, and
    // after that row has cleared them no row could expect them to be kept. The first row also
    // shows that an error answer outranks the failure code beside it, since kFailureTimeout there
    // doesn't produce a timeout error.
    const Case cases[] = {
        {"another error answer", answer("503"), XMPPPrivacy::kFailureTimeout, 0, true},
        {"no answer in time", nullptr, XMPPPrivacy::kFailureTimeout, KQErrorServerTimeout, true},
        {"the connection dropped", nullptr, XMPPPrivacy::kFailureDisconnected, KQErrorNetworkNotConnected, true},
        {"an unknown failure", nullptr, 7, 0, true},
        {"no such list", answer("404"), XMPPPrivacy::kFailureTimeout, KQErrorNotFound, false},
    };
    // Gives the manager one blocked JID before the first failure, so that "kept" and "forgotten"
    // can be told apart. The sync call makes sure it is stored before the loop starts.
    xmpp->xmppQueue()->sync([&] {
        xmpp->xmppPrivacyDidReceiveListWithName(
            *privacy, XMPPManager::kBlockedListName,
            items({R"(<item type="jid" value="b@d" action="deny" order="2"/>)"}), 1);
    });
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xmpp->xmppQueue()->sync([&] {
            // If this call were passed on to the delegates, the counter would end up above the
            // expected number, which the last check of the test would notice.
            xmpp->xmppPrivacyDidNotReceiveListWithName(*privacy, "other", c.errorIQ, c.failureCode, 2);  // ignored
            xmpp->xmppPrivacyDidNotReceiveListWithName(*privacy, XMPPManager::kBlockedListName, c.errorIQ,
                                                       c.failureCode, 2);
        });
        // The delegate is called on its own queue, so the test has to wait here before it reads
        // the last code.
        ASSERT_TRUE(failures->count.waitFor(++expected));
        std::lock_guard lock(failures->mutex);
        EXPECT_EQ(failures->codes.back(), c.want);
        EXPECT_EQ(xmpp->blockedBuddyJIDs().empty(), !c.jidsKept);
    }
    // The queue is serial, so an empty block run with sync returns after the callbacks queued
    // before it. A surplus one is thereby counted before the total is compared.
    queue->sync([] {});
    xmpp->removeDelegate(failures.get());
    EXPECT_EQ(failures->count.value(), expected);
}

// The retrievals a privacy module sent on a stream that is never connected, in order.
struct SentRetrievals : XMPPStreamDelegate {
    // A stream that isn't connected can't send, so the failure callback is where the test gets
    // hold of the generated ids it needs to forge answers.
    void xmppStreamDidFailToSendIQ(XMPPStream&, const XMPPIQPtr& iq, const XMPPErrorPtr&) override {
        // Other kinds of IQ, such as a reply to the server's notice, must not shift the index that
        // at() uses.
        if (iq->type() != "get") return;
        std::lock_guard lock(mutex);
        ids.push_back(iq->elementID());
        cv.notify_all();
    }
    // The id of the n-th retrieval (waits for it).
    std::string at(std::size_t n) {
        std::unique_lock lock(mutex);
        // The predicate is checked under the lock, so an id that arrived before the wait is not
        // missed. After 20 seconds without enough ids the result is an empty string, which the
        // caller checks for.
        if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return ids.size() > n; })) return "";
        return ids[n];
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> ids;
};

// The JIDs the items name.
std::string values(const Items& list) {
    // Each value is followed by a space, so a list holding just b@d reads "b@d " with the space at
    // the end. An item without a value shows as "?".
    std::string out;
    for (const auto& item : list) out += item->attributeStringValueForName("value").value_or("?") + " ";
    return out;
}

struct ReceivedLists : XMPPPrivacyDelegate {
    void xmppPrivacyDidReceiveListWithName(XMPPPrivacy&, const std::string&, const Items& items,
                                           std::uint64_t request) override {
        // An entry combines the values with the request number: b@d received for request 2 becomes
        // "b@d #2". One comparison then checks both the content and the retrieval it is credited
        // to.
        std::lock_guard lock(mutex);
        got.push_back(values(items) + "#" + std::to_string(request));
    }
    void xmppPrivacyDidNotReceiveListWithName(XMPPPrivacy&, const std::string&, const XMPPIQPtr&, std::int64_t,
                                              std::uint64_t request) override {
        std::lock_guard lock(mutex);
        got.push_back("none #" + std::to_string(request));
    }
    std::vector<std::string> all() {
        // Returns a copy made under the lock, so the caller can compare it while callbacks may
        // still arrive.
        std::lock_guard lock(mutex);
        return got;
    }
    std::mutex mutex;
    std::vector<std::string> got;
};

// Two retrievals of a list in flight (the second asked by the server's change notice): when the
// later one is answered first, the earlier one's answer, arriving after it, neither replaces the
// kept copy nor reaches the listeners, whether it holds a list or says there is none.
TEST(PrivacyModule, AnAnswerToAnEarlierRetrievalDoesNotReplaceALaterOne) {
    // This is a bare item, wrapped in its list element when it is sent below, whereas the older
    // text already includes the list element.
    const char* newer = R"(<item type="jid" value="b@d" action="deny" order="2"/>)";
    const char* older = R"(<list name="special"><item type="jid" value="c@d" action="deny" order="1"/></list>)";
    const char* notFound =
        R"(<error type="cancel"><item-not-found xmlns="urn:ietf:params:xml:ns:xmpp-stanzas"/></error>)";
    // Each round builds its own stream, module and listeners, so nothing kept from the first late
    // answer can influence the second.
    for (const char* stale : {older, notFound}) {
        SCOPED_TRACE(stale);
        auto stream = XMPPStream::stream();
        auto sent = std::make_shared<SentRetrievals>();
        // Has to be registered before the first retrieval, or that retrieval's id would be missed.
        stream->addDelegate(sent, platform::DispatchQueue::serial("privacy-sent"));
        auto privacy = std::make_shared<XMPPPrivacy>(platform::DispatchQueue::serial("privacy-module"));
        auto lists = std::make_shared<ReceivedLists>();
        auto listQueue = platform::DispatchQueue::serial("privacy-lists");
        privacy->addDelegate(lists, listQueue);
        ASSERT_TRUE(privacy->activate(stream));

        const std::uint64_t first = privacy->retrieveListWithName("special");
        EXPECT_EQ(privacy->retrieveListWithName("special"), first);  // served by the one in flight
        // The test stands in for the stream and hands the notice over on the module's own queue. A
        // notice starts a fresh retrieval although one is in flight, because the answer to the
        // running one may predate the change.
        privacy->moduleQueue()->sync([&] {
            privacy->xmppStreamDidReceiveIQ(
                *stream, XMPPIQ::iqFromElement(parse(
                             R"(<iq type="set" id="push"><query xmlns="jabber:iq:privacy"><list name="special"/></query></iq>)")));
        });
        // Waits until both retrievals have gone out. The order in which they were sent tells which
        // id belongs to which.
        const std::string earlierId = sent->at(0), laterId = sent->at(1);
        ASSERT_FALSE(laterId.empty());

        // Puts a result's body inside the query element and an error's body after it. The module
        // must return true for the late answer as well: it still belongs to one of its requests,
        // even though its content is dropped.
        auto answer = [&](const std::string& id, const std::string& type, const std::string& body) {
            privacy->moduleQueue()->sync([&] {
                EXPECT_TRUE(privacy->xmppStreamDidReceiveIQ(
                    *stream, XMPPIQ::iqFromElement(parse(R"(<iq type=")" + type + R"(" id=")" + id +
                                                         R"("><query xmlns="jabber:iq:privacy">)" +
                                                         (type == "result" ? body : "") + "</query>" +
                                                         (type == "error" ? body : "") + "</iq>"))));
            });
        };
        answer(laterId, "result", std::string(R"(<list name="special">)") + newer + "</list>");
        answer(earlierId, stale == notFound ? "error" : "result", stale);
        // Lets callbacks already queued for the listener finish, so that a wrongly reported late
        // answer would be in the record.
        listQueue->sync([] {});

        ASSERT_TRUE(privacy->listWithName("special"));
        EXPECT_EQ(values(*privacy->listWithName("special")), "b@d ");
        // In the round with the late "not found", this shows that the list isn't marked as missing
        // after a newer answer has delivered it.
        EXPECT_FALSE(privacy->isListMissing("special"));
        // Exactly one report is expected, under the number of the second retrieval, which is one
        // above the first.
        const std::vector<std::string> want = {"b@d #" + std::to_string(first + 1)};
        EXPECT_EQ(lists->all(), want);
        privacy->deactivate();
    }
}

}  // namespace
