// The session manager against a closed loopback port, on a manual clock and a fake network:
// a refused sign-in, the reconnect back-off, network changes during it, and what
// scheduleReconnect and a returning network do in the other states.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "ChatService/KQDeviceManager/KQDeviceManager.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/IXMPPJingle.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoom.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "platform/Clock.h"
#include "platform/net/Reachability.h"
#include "support/ProcessNetwork.h"
#include "support/Signal.h"
#include "support/TempHome.h"
#include "support/XMPPDelegateRecorder.h"
#include "support/XMPPManagerWait.h"

namespace {

using platform::net::FakeNetworkSource;
using platform::net::ReachabilityTarget;

// A loopback port nobody listens on.
std::uint16_t closedPort() {
    // Binding to port 0 lets the kernel choose a free port, and getsockname reads the choice back.
    // The socket is closed without ever listening, so a connect to that port is refused. A failed
    // call gives 0, which SetUp turns into a test failure.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    ::close(fd);
    // The socket address holds the port in network byte order, while loginWithJid is given it in
    // host order.
    return ntohs(addr.sin_port);
}

// The process's fake network, with the device manager made on it.
FakeNetworkSource& network() {
    auto& source = kqtest::processNetwork();
    KQDeviceManager::sharedInstance();
    return source;
}

// Up means the reachable flag alone, which the manager reports to the call engine as WIFI; down
// means no flags at all.
void setNetwork(bool up) {
    network().setFlags(ReachabilityTarget::Internet, up ? platform::net::kReachabilityReachable : 0);
}

using kqtest::eventually;

// Surrounds the process-wide session manager with a recording delegate, a closed port and a
// network that is up. Each test ends signed off, because the shared manager would carry its state
// into the next one. Timers run on the manual clock and fire when a test advances it, while
// sockets and queues work for real, so their results have to be awaited.
class SessionReconnect : public ::testing::Test {
protected:
    void SetUp() override {
        network();
        setNetwork(true);
        // Callbacks arrive on the recorder's own queue, which is why some tests run an empty sync
        // on it before they read the events.
        manager->addDelegate(recorder, recorder->queue);
        port = closedPort();
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        // A test may have signed off already, so the wait below is for one event more than the
        // count so far; an old event cannot satisfy it.
        const int logoffs = recorder->count("logoff");
        manager->logoff();
        // A sign-off finishes 0.1 s after it is asked for, and on the manual clock that time has
        // to be advanced by hand.
        clock->advanceSeconds(0.1);
        // These are expectations, not assertions, so a failure here still lets the delegate be
        // removed and the network be restored.
        EXPECT_TRUE(recorder->waitFor("logoff", logoffs + 1));
        EXPECT_TRUE(eventually(*manager, [&] { return manager->loginState() == 0; }));
        manager->removeDelegate(recorder.get());
        setNetwork(true);
    }

    // Lets the pending reconnect timer fire and waits for the refused attempt it starts.
    void fireAndExpectRefusal(double wait) {
        // Tests the delay from both sides. For a wait of 7 s the clock moves 6.5 s, where the
        // timer must still be pending and no attempt made, then 0.5 s more, which must start one.
        // On return the next timer is pending, so calls can follow one another directly.
        const int before = recorder->count("disconnect");
        clock->advanceSeconds(wait - 0.5);
        // Lets work already queued on the manager finish, so that a timer fired too early would
        // show in the two checks below.
        manager->xmppQueue()->sync([] {});
        EXPECT_TRUE(manager->hasReconnectTimer()) << "fired before " << wait << " s";
        EXPECT_EQ(recorder->count("disconnect"), before) << "fired before " << wait << " s";
        clock->advanceSeconds(0.5);
        ASSERT_TRUE(recorder->waitFor("disconnect", before + 1)) << "no attempt after " << wait << " s";
        ASSERT_TRUE(eventually(*manager, [&] { return manager->hasReconnectTimer(); }));
    }

    // Members are built in this order and destroyed in reverse, so the temporary home and the
    // manual clock are in place before the manager is asked for.
    kqtest::ScopedTempHome home;
    platform::ScopedManualClock clock;
    std::shared_ptr<XMPPManager> manager = XMPPManager::sharedInstance();
    std::shared_ptr<kqtest::XMPPDelegateRecorder> recorder = std::make_shared<kqtest::XMPPDelegateRecorder>();
    std::uint16_t port = 0;
};

TEST_F(SessionReconnect, RefusedSignInReportsRequestRefusedAndDoesNotRetry) {
    std::shared_ptr<KQError> error;
    // True means only that the attempt has begun. The refusal comes later through the delegate, so
    // the error argument stays empty.
    ASSERT_TRUE(manager->loginWithJid("Alice@Tessavo.Test", "pw", "127.0.0.1", port, &error));
    EXPECT_FALSE(error);
    ASSERT_TRUE(recorder->waitFor("login"));
    auto login = recorder->lastLogin();
    ASSERT_TRUE(login.error);
    EXPECT_EQ(login.error->errorCode(), KQErrorRequestRefused);
    // The JID was given in mixed case; the reported info and the stream both carry it in lower
    // case.
    EXPECT_EQ(login.info["jid"], "alice@tessavo.test");
    ASSERT_TRUE(manager->xmppStream()->myJID());
    EXPECT_EQ(manager->xmppStream()->myJID()->bare(), "alice@tessavo.test");
    // These tests use the states as bare numbers: 0 signed off, 1 signing in, 2 signed in, 3
    // reconnecting. A refusal leaves the state at 1.
    EXPECT_EQ(manager->loginState(), 1);
    // The sign-in's caller decides about another attempt; the session schedules none.
    manager->xmppQueue()->sync([] {});
    EXPECT_FALSE(manager->hasReconnectTimer());
    // The disconnect is reported before the sign-in's result. Comparing the whole list also rules
    // out extra events.
    EXPECT_EQ(recorder->events(), (std::vector<std::string>{"disconnect", "login"}));
}

TEST_F(SessionReconnect, LoginInfoNeedsAllFourKeysAndSenderIsTestedAgainstTheStreamJID) {
    std::shared_ptr<KQError> error;
    ASSERT_TRUE(manager->loginWithJid("Alice@tessavo.test", "pw", "127.0.0.1", port, &error));
    ASSERT_TRUE(recorder->waitFor("login"));
    auto config = KQConfigManager::shareManager();
    // The sign-in stores its record even though it is refused. This copy puts the record back
    // after each key is removed.
    const auto full = config->loginInfo();
    ASSERT_TRUE(manager->loginInfo());
    EXPECT_EQ(manager->loginInfo()->size(), 4u);
    // One key is missing per pass, which shows that the absence of any one of the four is enough
    // to make loginInfo() empty.
    for (const char* key : {"jid", "LastLoginTime", "password", "resource"}) {
        config->removeLoginInfoValue(key);
        EXPECT_FALSE(manager->loginInfo()) << key;
        config->setLoginInfo(full);
    }

    struct Case {
        bool isGroup;
        const char* fromJid;
        const char* groupSenderJid;
        bool mine;
    };
    // A one-to-one chat is judged by fromJid. In a group that field names the room, so
    // groupSenderJid decides; the last row has the user's own JID in fromJid and still is not the
    // user's message.
    const Case cases[] = {
        {false, "alice@tessavo.test", "", true},
        {false, "bob@tessavo.test", "", false},
        {true, "room@conference.tessavo.test", "alice@tessavo.test", true},
        {true, "alice@tessavo.test", "bob@tessavo.test", false},
    };
    for (const auto& c : cases) {
        XMPPChatdata chat;
        chat.setIsGroup(c.isGroup);
        chat.setFromJid(c.fromJid);
        chat.setGroupSenderJid(c.groupSenderJid);
        EXPECT_EQ(manager->_isSentFromMyself(chat), c.mine) << c.fromJid << " / " << c.groupSenderJid;
    }
}

TEST_F(SessionReconnect, StartTLSPolicyFollowsTheConfiguration) {
    auto config = KQSDKConfigModel::shareSDKConfig();
    // The configuration is shared by the process, so its values are kept here and written back
    // after the last row.
    const bool usingSSL = config->usingSSL(), requireTLS = config->requireTLS();
    struct Case {
        bool usingSSL, requireTLS;
        XMPPStreamStartTLSPolicy policy;
    };
    // requireTLS decides on its own: once it is set, usingSSL makes no difference. Without it,
    // usingSSL chooses between preferred and allowed.
    const Case cases[] = {
        {false, false, XMPPStreamStartTLSPolicyAllowed},
        {true, false, XMPPStreamStartTLSPolicyPreferred},
        {true, true, XMPPStreamStartTLSPolicyRequired},
        {false, true, XMPPStreamStartTLSPolicyRequired},
    };
    for (const auto& c : cases) {
        config->setUsingSSL(c.usingSSL);
        config->setRequireTLS(c.requireTLS);
        std::shared_ptr<KQError> error;
        const int before = recorder->count("login");
        // Each row signs in anew so that the changed configuration reaches the stream. The policy
        // is already set when the call returns; the wait afterwards keeps this row's refusal out
        // of the next row.
        ASSERT_TRUE(manager->loginWithJid("alice@tessavo.test", "pw", "127.0.0.1", port, &error));
        EXPECT_EQ(manager->xmppStream()->startTLSPolicy(), c.policy) << c.usingSSL << c.requireTLS;
        ASSERT_TRUE(recorder->waitFor("login", before + 1));
    }
    config->setUsingSSL(usingSSL);
    config->setRequireTLS(requireTLS);
}

TEST_F(SessionReconnect, LastLoginTimeIsRoundedToTheNearestMillisecond) {
    // The rows lie on either side of half a millisecond: .1236 s is 123.6 ms and goes up to 124,
    // .1234 s is 123.4 ms and goes down to 123. Truncation would give 123 for both.
    const std::pair<double, std::int64_t> cases[] = {
        {1700000000.1236, 1700000000124},
        {1700000000.1234, 1700000000123},
    };
    for (const auto& [wall, expected] : cases) {
        // The wall clock has to be set before the sign-in, which takes LastLoginTime from it.
        clock->setSecondsSince1970(wall);
        std::shared_ptr<KQError> error;
        const int before = recorder->count("login");
        ASSERT_TRUE(manager->loginWithJid("alice@tessavo.test", "pw", "127.0.0.1", port, &error));
        ASSERT_TRUE(recorder->waitFor("login", before + 1));
        EXPECT_EQ(KQConfigManager::shareManager()->loginInfo()["LastLoginTime"], expected) << wall;
    }
}

TEST_F(SessionReconnect, BackOffGrowsByFiveUpToThirtyAndANetworkChangeResetsIt) {
    std::shared_ptr<KQError> error;
    ASSERT_TRUE(manager->loginWithJid("alice@tessavo.test", "pw", "127.0.0.1", port, &error));
    ASSERT_TRUE(recorder->waitFor("login"));
    // A refused sign-in schedules nothing, so the test enters the reconnecting state by hand. The
    // attempt made by tryReconnect is refused too, giving the second disconnect after the
    // sign-in's own, and that refusal starts the first timer.
    manager->setLoginState(3);
    manager->tryReconnect();
    ASSERT_TRUE(recorder->waitFor("disconnect", 2));
    ASSERT_TRUE(eventually(*manager, [&] { return manager->hasReconnectTimer(); }));

    // Each refusal adds 5 s to the next delay until 27 + 5 is capped at 30; the second 30 shows
    // that the cap holds.
    for (double wait : {2.0, 7.0, 12.0, 17.0, 22.0, 27.0, 30.0, 30.0}) {
        fireAndExpectRefusal(wait);
        // A failed ASSERT inside the helper returns from the helper alone, so the test has to stop
        // itself.
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(manager->loginState(), 3);

    // Network lost mid back-off: the timer goes, nothing else happens.
    setNetwork(false);
    ASSERT_TRUE(eventually(*manager, [&] { return !manager->hasReconnectTimer(); }));
    EXPECT_EQ(manager->loginState(), 3);
    // Back: a fresh stream and a reconnect after 2 s, and the back-off starts over.
    setNetwork(true);
    ASSERT_TRUE(eventually(*manager, [&] { return manager->hasReconnectTimer(); }));
    // The first 2 s belong to the attempt scheduled when the network came back, the second 2 s to
    // the first step of the restarted back-off. The 7 shows that the delay then grows again.
    fireAndExpectRefusal(2);
    fireAndExpectRefusal(2);
    fireAndExpectRefusal(7);
    // Refused reconnects are not reported as sign-in results: the single login event is the one
    // from the start.
    EXPECT_EQ(recorder->count("willReconnect"), 0);
    EXPECT_EQ(recorder->count("login"), 1);
}

TEST_F(SessionReconnect, ScheduleReconnectAndNetworkReturnOutsideTheSession) {
    std::shared_ptr<KQError> error;
    ASSERT_TRUE(manager->loginWithJid("alice@tessavo.test", "pw", "127.0.0.1", port, &error));
    ASSERT_TRUE(recorder->waitFor("login"));

    // scheduleReconnect acts only when signed in.
    for (std::int64_t state : {1, 3}) {
        manager->setLoginState(state);
        // A reconnect would put a new stream in place, so finding the same object afterwards shows
        // that the call did nothing.
        auto stream = manager->xmppStream();
        manager->scheduleReconnect();
        EXPECT_EQ(manager->loginState(), state);
        EXPECT_EQ(manager->xmppStream(), stream) << "state " << state;
    }
    // tryReconnect acts only while reconnecting.
    manager->setLoginState(1);
    manager->tryReconnect();
    // Without this, an attempt still waiting on the queue would go unnoticed by the next check.
    manager->xmppQueue()->sync([] {});
    EXPECT_TRUE(manager->isDisconnected());

    manager->logoff();
    clock->advanceSeconds(0.1);
    ASSERT_TRUE(recorder->waitFor("logoff"));
    ASSERT_TRUE(eventually(*manager, [&] { return manager->loginState() == 0; }));
    // The sign-off removes jid and LastLoginTime from the stored record, and loginInfo() needs
    // both.
    EXPECT_FALSE(manager->loginInfo());
    const auto info = KQConfigManager::shareManager()->loginInfo();
    EXPECT_FALSE(info.contains("jid"));
    EXPECT_FALSE(info.contains("LastLoginTime"));

    // Signed off: a returning network reconnects nothing.
    const int disconnects = recorder->count("disconnect");
    setNetwork(false);
    setNetwork(true);
    manager->xmppQueue()->sync([] {});
    // 30 s is the longest back-off delay, so a timer set by the returning network would have fired
    // by now. The sync before lets the network change be handled, the one after lets a fired
    // timer's work run.
    clock->advanceSeconds(30);
    manager->xmppQueue()->sync([] {});
    EXPECT_FALSE(manager->hasReconnectTimer());
    EXPECT_TRUE(manager->isDisconnected());
    EXPECT_EQ(recorder->count("disconnect"), disconnects);
}

// With host lists in use, a refused connection while reconnecting moves on to the next IM
// host at once; when the lists run out, the next host is asked for after the back-off.
TEST_F(SessionReconnect, RefusedReconnectMovesToTheNextIMHostAtOnce) {
    auto config = KQSDKConfigModel::shareSDKConfig();
    auto hosts = KQConfigManager::shareManager();
    const std::uint16_t portA = closedPort(), portB = closedPort(), resolverPort = closedPort();
    // Both hosts share the loopback address, so the port is all that tells them apart.
    ASSERT_NE(portA, portB);
    auto host = [](std::uint16_t port) {
        return "<host><ip>127.0.0.1</ip><port>" + std::to_string(port) + "</port><protocol>http</protocol></host>";
    };
    // The im list holds the two closed ports; the resolver and rest lists stay empty.
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><orv><file_version>1</file_version>"
        "<valid_before>1800000000</valid_before><resolver><hosts></hosts></resolver><im><hosts>" +
        host(portA) + host(portB) + "</hosts></im><rest><hosts></hosts></rest></orv>";
    // Undoes the changes to the shared configuration on every way out of the test, including the
    // early return of a failed ASSERT. Otherwise later tests would sign in with host lists
    // switched on.
    struct HostListsOff {
        ~HostListsOff() {
            KQSDKConfigModel::shareSDKConfig()->setEnableIPAccess(false);
            KQConfigManager::shareManager()->cleanAllServersHosts();
        }
    } restore;
    config->setEnableIPAccess(true);
    config->setDnsAddress("127.0.0.1:" + std::to_string(resolverPort));  // nobody answers there
    ASSERT_FALSE(hosts->_saveDnsFromXMLData(platform::dataFromString(document)));

    // The sign-in takes the lists' current host.
    std::shared_ptr<KQError> error;
    // This overload takes no host or port, so the manager has to choose from the lists.
    ASSERT_TRUE(manager->loginWithJid("alice@tessavo.test", "pw", &error));
    ASSERT_TRUE(recorder->waitFor("login"));
    EXPECT_EQ(recorder->lastLogin().error->errorCode(), KQErrorRequestRefused);  // no host switch while signing in
    const auto firstPort = manager->xmppStream()->hostPort();
    // Either host may come first. The test notes which one it was and later expects the other.
    ASSERT_TRUE(firstPort == portA || firstPort == portB) << firstPort;

    // Reconnecting: refused there, then at once the other listed host; after that the lists
    // are used up and the next host is asked for after the back-off.
    manager->setLoginState(3);
    manager->tryReconnect();
    // The three are the sign-in, the retry on the same host and the move to the other host. The
    // clock stands still throughout, so the third attempt cannot have come from a timer.
    ASSERT_TRUE(recorder->waitFor("disconnect", 3));
    ASSERT_TRUE(eventually(*manager, [&] { return manager->hasReconnectTimer(); }));
    EXPECT_EQ(manager->xmppStream()->hostPort(), firstPort == portA ? portB : portA);
    // With both hosts used up, a further attempt has to wait for the timer, so the count stays at
    // three.
    EXPECT_EQ(recorder->count("disconnect"), 3);
}

// A connect the stream refuses because it is already connecting resets the stream and
// schedules another attempt after the current delay.
TEST_F(SessionReconnect, ConnectWhileConnectingResetsAndSchedules) {
    // A listener that never answers: the stream stays connecting.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Closes the listener on every way out, a failed assertion included.
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closeLater{fd};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The kernel completes the TCP handshake for a listening socket by itself. Since nobody
    // accepts or writes, the stream gets no XMPP reply.
    ASSERT_EQ(::listen(fd, 4), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    std::shared_ptr<KQError> error;
    ASSERT_TRUE(manager->loginWithJid("alice@tessavo.test", "pw", "127.0.0.1", ntohs(addr.sin_port), &error));
    auto connecting = manager->xmppStream();
    ASSERT_TRUE(connecting->isConnecting());
    manager->setLoginState(3);
    // The call returns false, but the recovery is done by then: the timer and the new stream are
    // checked straight away, without waiting.
    EXPECT_FALSE(manager->connect());
    EXPECT_TRUE(manager->hasReconnectTimer());
    // The local pointer keeps the old stream alive, so the new one cannot have been given the same
    // address.
    EXPECT_NE(manager->xmppStream(), connecting);
    EXPECT_TRUE(manager->isDisconnected());
}

TEST_F(SessionReconnect, StreamErrorsThatEndOrSuspendTheSession) {
    std::shared_ptr<KQError> error;
    ASSERT_TRUE(manager->loginWithJid("alice@tessavo.test", "pw", "127.0.0.1", port, &error));
    ASSERT_TRUE(recorder->waitFor("login"));
    auto streamError = [](const std::string& inner) {
        return XMPPElement::elementWithXMLString(
            "<stream:error xmlns:stream='http://etherx.jabber.org/streams'>" + inner + "</stream:error>");
    };
    auto conflict = [&](const std::string& text) {
        return streamError("<conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                           "<text xmlns='urn:ietf:params:xml:ns:xmpp-streams'>" + text + "</text>");
    };
    struct Case {
        const char* label;
        XMPPElementPtr element;
        std::int64_t stateAfter;
        std::string event;  // "" = none
        bool shuttingDown;
    };
    // Being replaced or removed ends the session, with state 0 and one event. A shutdown suspends
    // it: state 3, the stream marked, no event. The remaining errors change nothing here; the text
    // "Replaced" alone is too short to count as a replacement.
    const Case cases[] = {
        {"replaced", conflict("Replaced by new connection"), 0, "otherDevice", false},
        {"replaced, lower case", conflict("replaced by new connection"), 0, "otherDevice", false},
        {"removed", conflict("User removed"), 0, "removed", false},
        {"other conflict", conflict("Replaced"), 2, "", false},
        {"shutdown", streamError("<system-shutdown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"), 3, "", true},
        {"other error", streamError("<host-unknown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"), 2, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(c.element);
        // The row before may have changed the state and the shutdown mark, so both are set again.
        manager->setLoginState(2);
        auto stream = manager->xmppStream();
        stream->setIsServerShuttingDown(false);
        const auto before = recorder->events().size();
        // The error goes straight to the delegate method on the manager's queue, so no server is
        // needed. Once the sync returns the state is settled, and the next sync drains the
        // recorder's queue.
        manager->xmppQueue()->sync([&] { manager->xmppStreamDidReceiveError(*stream, c.element); });
        recorder->queue->sync([] {});
        EXPECT_EQ(manager->loginState(), c.stateAfter);
        EXPECT_EQ(stream->isServerShuttingDown(), c.shuttingDown);
        const auto events = recorder->events();
        // Cuts off the events of earlier rows, so that an unexpected extra event in this row fails
        // the comparison.
        const std::vector<std::string> seen(events.begin() + static_cast<long>(before), events.end());
        EXPECT_EQ(seen, c.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event});
    }
}

TEST_F(SessionReconnect, ChatroomRoomsMoveToEveryNewStream) {
    std::shared_ptr<KQError> error;
    ASSERT_TRUE(manager->loginWithJid("alice@tessavo.test", "pw", "127.0.0.1", port, &error));
    ASSERT_TRUE(recorder->waitFor("login"));
    auto room = std::make_shared<XMPPRoom>(*XMPPJID::jidWithString("room1@conference.tessavo.test"),
                                           manager->xmppQueue());
    // The room joins the current stream first; setChatroom then makes it known to the manager,
    // which moves it when the stream is replaced.
    ASSERT_TRUE(room->activate(manager->xmppStream()));
    manager->setChatroom("room1", room);
    // The manager outlives the test, so the room is taken out again, also when an assertion ends
    // the test early.
    struct Forget {
        ~Forget() { XMPPManager::sharedInstance()->setChatroom("room1", nullptr); }
    } forget;

    auto old = manager->xmppStream();
    manager->setLoginState(2);
    // In state 2 the call replaces the stream before it returns; no timer has to fire first.
    manager->scheduleReconnect();
    ASSERT_NE(manager->xmppStream(), old);
    EXPECT_EQ(room->xmppStream(), manager->xmppStream());
    // Being on the new stream is not enough: the room must also have left the old one, or it would
    // be registered with both.
    const auto oldModules = old->registeredModules();
    EXPECT_TRUE(std::none_of(oldModules.begin(), oldModules.end(), [&](const auto& m) { return m == room; }));
}

// An authentication that completes after a sign-off does not bring the session back.
TEST_F(SessionReconnect, DepartureAuthenticationAfterSignOffLeavesTheSessionIdle) {
    std::shared_ptr<KQError> error;
    ASSERT_TRUE(manager->loginWithJid("alice@tessavo.test", "pw", "127.0.0.1", port, &error));
    ASSERT_TRUE(recorder->waitFor("login"));
    auto stream = manager->xmppStream();
    struct Case {
        std::int64_t before, after;
        std::vector<std::string> events;
    };
    // The state at the time of the authentication picks the event: signing in gives login,
    // reconnecting gives didReconnect. In state 0 it is ignored, with neither an event nor a
    // change of state.
    const Case cases[] = {
        {0, 0, {}},
        {1, 2, {"login"}},
        {3, 2, {"didReconnect"}},
    };
    for (const auto& c : cases) {
        manager->setLoginState(c.before);
        const auto seenBefore = recorder->events().size();
        manager->xmppQueue()->sync([&] { manager->xmppStreamDidAuthenticate(*stream); });
        recorder->queue->sync([] {});
        EXPECT_EQ(manager->loginState(), c.after) << c.before;
        const auto events = recorder->events();
        EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<long>(seenBefore), events.end()), c.events)
            << c.before;
    }
    // The row for state 1 has replaced the refused result from the start of the test.
    EXPECT_FALSE(recorder->lastLogin().error);
}

// A sign-in's observer hears its own session's outcomes, and only those.
TEST_F(SessionReconnect, LoginObserverHearsOnlyItsOwnSession) {
    // Collects the result codes told to one observer. The callback holds its own shared pointer,
    // so a late call still finds the object alive.
    struct Heard {
        std::mutex mutex;
        std::vector<std::int64_t> codes;
        kqtest::Counter count;
    };
    auto first = std::make_shared<Heard>(), second = std::make_shared<Heard>();
    auto observer = [](const std::shared_ptr<Heard>& heard) {
        return [heard](const platform::Value&, const std::shared_ptr<KQError>& error) {
            {
                std::lock_guard lock(heard->mutex);
                // A success is recorded as 0.
                heard->codes.push_back(error ? error->errorCode() : 0);
            }
            // Counted after the code is stored, so whoever sees the count also finds the code.
            heard->count.increment();
        };
    };
    std::shared_ptr<KQError> error;
    ASSERT_TRUE(manager->loginWithJid("alice@tessavo.test", "pw", "127.0.0.1", port, observer(first), &error));
    // The first refusal must be in before the second sign-in starts, so that each refusal belongs
    // to a known session.
    ASSERT_TRUE(first->count.waitFor(1));
    ASSERT_TRUE(manager->loginWithJid("alice@tessavo.test", "pw", "127.0.0.1", port, observer(second), &error));
    ASSERT_TRUE(second->count.waitFor(1));
    ASSERT_TRUE(recorder->waitFor("login", 2));
    manager->xmppQueue()->sync([] {});
    // One code each: the second session's refusal must not reach the first observer as well.
    EXPECT_EQ(first->codes, std::vector<std::int64_t>{KQErrorRequestRefused});
    EXPECT_EQ(second->codes, std::vector<std::int64_t>{KQErrorRequestRefused});
}

// A sign-off ends the session that was current when it was asked for: a sign-in that starts
// within its 0.1 s keeps its own session (state, login info), and the sign-off still reports
// its end. A record kept while signed off is not sent in the new session.
TEST_F(SessionReconnect, DepartureSignOffLeavesASessionStartedAfterIt) {
    auto record = std::make_shared<XMPPChatdata>();
    record->setToJid("bob@tessavo.test");
    record->setChatId("kept-1");
    // While signed off the send reports false, but the record is kept, as the pending count shows.
    EXPECT_FALSE(manager->sendMessage(record));
    EXPECT_EQ(manager->pendingChatsCount(), 1u);

    auto ended = std::make_shared<kqtest::Counter>();  // outlives a late increment
    manager->logoff([ended] { ended->increment(); });
    std::shared_ptr<KQError> error;
    // The clock has not moved since the sign-off was asked for, so its 0.1 s are still running
    // when this session starts.
    ASSERT_TRUE(manager->loginWithJid("carol@tessavo.test", "pw", "127.0.0.1", port, &error));
    // The new sign-in drops the kept record.
    EXPECT_EQ(manager->pendingChatsCount(), 0u);
    ASSERT_TRUE(recorder->waitFor("login"));
    clock->advanceSeconds(0.1);
    // The sign-off now completes and runs its own callback. The new session keeps its state and
    // its stored JID, and the delegates hear no logoff.
    ASSERT_TRUE(ended->waitFor(1));
    EXPECT_EQ(manager->loginState(), XMPPManager::kLoginStateLoggingIn);
    EXPECT_EQ(KQConfigManager::shareManager()->loginInfo().value("jid", ""), "carol@tessavo.test");
    EXPECT_EQ(recorder->count("logoff"), 0);
}

// A Jingle module as the call engine would provide it.
class FakeJingle : public IXMPPJingle {
public:
    bool activate(const std::shared_ptr<XMPPStream>& stream) override {
        std::lock_guard lock(mutex);
        // Kept for comparison only; the raw pointer does not hold the stream.
        activatedOn = stream.get();
        return true;
    }
    void deactivate() override {
        std::lock_guard lock(mutex);
        ++deactivations;
    }
    void addDelegate(const std::weak_ptr<platform::DelegateBase>& delegate,
                     std::shared_ptr<platform::DispatchQueue> queue) override {
        std::lock_guard lock(mutex);
        listener = delegate;
        listenerQueue = std::move(queue);
    }
    void removeDelegate(const platform::DelegateBase*) override {
        std::lock_guard lock(mutex);
        listener.reset();
    }
    // Guards the fields below, as the manager may call from a thread other than the test's.
    std::mutex mutex;
    const XMPPStream* activatedOn = nullptr;
    int deactivations = 0;
    // Held weakly, so an unexpired pointer tells the test that a live delegate was added.
    std::weak_ptr<platform::DelegateBase> listener;
    std::shared_ptr<platform::DispatchQueue> listenerQueue;
};

TEST_F(SessionReconnect, CallEngineGetsAJingleModulePerStreamAndTheNetworkTypeName) {
    std::vector<std::shared_ptr<FakeJingle>> made;
    std::mutex namesMutex;
    std::vector<std::string> names;
    // The first hook returns a new module and keeps a reference to it in the list; the second
    // notes each network type name.
    manager->setCallEngineHooks({[&] {
                                     made.push_back(std::make_shared<FakeJingle>());
                                     return made.back();
                                 },
                                 [&](const std::string& name) {
                                     std::lock_guard lock(namesMutex);
                                     names.push_back(name);
                                 }});
    // The hooks capture the test's locals by reference. This object is declared after those locals
    // and so destroyed before them, which removes the hooks in time.
    struct Unhook {
        ~Unhook() { XMPPManager::setCallEngineHooks({}); }
    } unhook;

    std::shared_ptr<KQError> error;
    ASSERT_TRUE(manager->loginWithJid("alice@tessavo.test", "pw", "127.0.0.1", port, &error));
    ASSERT_TRUE(recorder->waitFor("login"));
    ASSERT_FALSE(made.empty());
    auto jingle = made.back();
    {
        std::lock_guard lock(jingle->mutex);
        EXPECT_EQ(jingle->activatedOn, manager->xmppStream().get());
        EXPECT_FALSE(jingle->listener.expired());
        // The module's callbacks are directed to the call queue.
        EXPECT_EQ(jingle->listenerQueue, manager->xmppCallQueue());
    }
    EXPECT_EQ(manager->xmppJingle(), jingle);

    setNetwork(false);
    setNetwork(true);
    ASSERT_TRUE(eventually(*manager, [&] {
        std::lock_guard lock(namesMutex);
        return names.size() >= 2;
    }));
    {
        std::lock_guard lock(namesMutex);
        // Each change is passed on once and in order: down as None, up as WIFI.
        EXPECT_EQ(names, (std::vector<std::string>{"None", "WIFI"}));
    }

    // A new stream drops the module of the old one.
    manager->setLoginState(2);
    manager->scheduleReconnect();
    std::lock_guard lock(jingle->mutex);
    // The old module is deactivated exactly once, and by now the manager hands out a different
    // one.
    EXPECT_EQ(jingle->deactivations, 1);
    EXPECT_NE(manager->xmppJingle(), jingle);
}

}  // namespace
