// Call signalling between two members through the service: this program's session manager
// ("alice") and a second copy of the program serving as the member "bob" (started with
// --call-party, driven line by line), both signed in with the resource "mobile". A third member on a bare
// stream ("mallory") sends signalling that must change nothing. Each test ends its calls.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <sstream>

#include "CallService/xmpp_extension/XMPPManager/XMPPCallSession.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPCallSignalling.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPIQ+Jingle.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPJingle.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/Clock.h"
#include "platform/dispatch/ClockWait.h"
#include "peers/messaging/StunServer.h"
#include "support/PeerClient.h"
#include "support/ProgramMode.h"
#include "support/TempHome.h"
#include "voice/pj/eice/eice.h"

namespace {

// "status <status> <sid> <reason> <error code or 0>" and "pause <status> <sid> <type>".
class CallEvents : public XMPPDelegate {
public:
    const std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("call-events");
    std::function<void(const std::string&)> sink;

    void xmppDidCallStatusChanged(XMPPManager&, std::int64_t status, const std::shared_ptr<XMPPCallSession>& session,
                                  std::int64_t reason, const std::shared_ptr<KQError>& error) override {
        std::ostringstream line;
        line << "status " << status << " " << (session ? session->sessionId() : "-") << " " << reason << " "
             << (error ? error->errorCode() : 0);
        sink(line.str());
    }
    void xmppDidCallStatusPauseAndResume(XMPPManager&, std::int64_t status,
                                         const std::shared_ptr<XMPPCallSession>& session, std::int64_t type) override {
        std::ostringstream line;
        line << "pause " << status << " " << (session ? session->sessionId() : "-") << " " << type;
        sink(line.str());
    }
};

// Lets a bare stream take Jingle IQs without answering them (while on).
class SilentJingle : public XMPPStreamDelegate {
public:
    bool xmppStreamDidReceiveIQ(XMPPStream&, const XMPPIQPtr& iq) override { return on && isJingleIQ(iq); }
    std::atomic<bool> on{true};
};

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Points the process's client at the service and signs in as a call-taking client.
void configureClient(const std::string& host, int port, const std::string& domain, const std::string& ca) {
    auto config = KQSDKConfigModel::shareSDKConfig();
    config->setImAddress(host);
    config->setImPort(port);
    config->setEnableIPAccess(false);
    config->setUsingSSL(true);
    config->setChatDomain(domain);
    config->setEnableXMPPCompression(false);
    config->setLoginResource(std::string(XMPPJingleCalleeResource));
    KQConfigManager::shareManager()->setLoginInfo(platform::Value::object());
    XMPPManager::sharedInstance()->setTrustedCAFile(ca);
    XMPPJingle::registerWithSessionManager();
    // This machine's calls find each other on loopback.
    eice_set_local_addresses("127.0.0.1");
}

using peers::StunServer;

// The party process: commands on standard input, replies and call events on standard output.
//   login <user> <password>          login ok | login error <code>
//   call <peer JID> <type> <timeout> setup <sid> | setup error <code>  (then starts the call)
//   answer <sid> / end <sid> <reason> / info <sid> <type>
//   sessions                         sessions <count>
int serveCallParty(const std::vector<std::string>& args) {
    if (args.size() < 4) {
        std::cerr << "--call-party <host> <port> <domain> <ca file>" << std::endl;
        return 2;
    }
    kqtest::ScopedTempHome home;
    const std::string host = args[0], domain = args[2], ca = args[3];
    const int port = std::stoi(args[1]);
    configureClient(host, port, domain, ca);
    static std::mutex outMutex;  // events may still arrive while the test returns
    // The protocol's own channel is the original standard output; descriptor 1 goes to standard
    // error, so what the libraries print cannot land inside a line.
    static const int channel = [] {
        std::fflush(stdout);
        const int fd = ::dup(STDOUT_FILENO);
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        return fd;
    }();
    auto say = [](const std::string& line) {
        std::lock_guard lock(outMutex);
        const std::string text = line + "\n";
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(channel, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    };
    auto manager = XMPPManager::sharedInstance();
    auto signalling = XMPPCallSignalling::shared();
    auto events = std::make_shared<CallEvents>();
    events->sink = say;
    manager->addDelegate(events, events->queue);
    say("ready");
    for (std::string line; std::getline(std::cin, line);) {
        auto w = words(line);
        if (w.empty()) continue;
        if (w[0] == "quit") break;
        if (w[0] == "login" && w.size() == 3) {
            std::shared_ptr<KQError> error;
            manager->loginWithJid(w[1] + "@" + domain, w[2], host, static_cast<std::uint16_t>(port),
                                  [say](const platform::Value&, const std::shared_ptr<KQError>& e) {
                                      say(e ? "login error " + std::to_string(e->errorCode()) : "login ok");
                                  },
                                  &error);
            if (error) say("login error " + std::to_string(error->errorCode()));
        } else if (w[0] == "call" && w.size() == 4) {
            std::shared_ptr<KQError> error;
            auto session = signalling->setupCallSessionWithPeer(w[1], &error);
            if (!session) {
                say("setup error " + std::to_string(error ? error->errorCode() : 0));
                continue;
            }
            say("setup " + session->sessionId());
            const auto peer = w[1];
            const auto type = std::stoll(w[2]), timeout = std::stoll(w[3]);
            platform::DispatchQueue::global()->async(
                [signalling, session, peer, type, timeout] { signalling->makeCallWithSession(session, peer, type, timeout); });
        } else if (w[0] == "answer" && w.size() == 2) {
            signalling->acceptIncomingSession(w[1]);
        } else if (w[0] == "end" && w.size() == 3) {
            signalling->terminateSession(w[1], std::stoll(w[2]));
        } else if (w[0] == "info" && w.size() == 3) {
            signalling->sendSessionInfoWithSessionId(w[1], std::stoll(w[2]));
        } else if (w[0] == "sessions") {
            say("sessions " + std::to_string(signalling->callXmppSessions().size()));
        }
    }
    manager->removeDelegate(events.get());
    manager->logoff();
    say("bye");
    return 0;
}

const bool kCallPartyMode = kqtest::registerProgramMode("--call-party", serveCallParty);

class CallSignallingPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::error_code ec;
        ::setenv("TESSAVO_MEMBER", std::filesystem::read_symlink("/proc/self/exe", ec).c_str(), 1);
        stun = new StunServer();
        ASSERT_TRUE(stun->start()) << "coturn (turnserver) did not answer on port " << stun->port << ":\n"
                                   << stun->output();
        peers::MessagingServiceOptions options;
        options.stunServers = {stun->address()};
        service = new peers::MessagingService(options);
        ASSERT_TRUE(service->start()) << service->lastError();
        for (const char* user : {"alice", "bob", "mallory"}) ASSERT_TRUE(service->createAccount(user, "pw"));

        bob = new peers::MemberProcess();
        ASSERT_TRUE(bob->start({"--call-party", service->host(),
                                std::to_string(service->c2sPort()), service->domain(), service->caFile().string()}));
        ASSERT_TRUE(bob->call("login bob pw", "login"));
        EXPECT_EQ(bob->lines().back(), "login ok");

        home = new kqtest::ScopedTempHome();
        configureClient(service->host(), service->c2sPort(), service->domain(), service->caFile().string());
        events = std::make_shared<CallEvents>();
        events->sink = [](const std::string& line) {
            std::lock_guard lock(mutex);
            aliceLines.push_back(line);
            changed.notify_all();
        };
        auto manager = XMPPManager::sharedInstance();
        manager->addDelegate(events, events->queue);
        std::promise<std::shared_ptr<KQError>> login;
        auto done = login.get_future();
        std::shared_ptr<KQError> error;
        ASSERT_TRUE(manager->loginWithJid("alice@" + service->domain(), "pw", service->host(),
                                          static_cast<std::uint16_t>(service->c2sPort()),
                                          [&login, called = std::make_shared<std::once_flag>()](
                                              const platform::Value&, const std::shared_ptr<KQError>& e) {
                                              std::call_once(*called, [&] { login.set_value(e); });
                                          },
                                          &error));
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        ASSERT_FALSE(done.get());

        mallory = kqtest::PeerClient::signIn(*service, "mallory", "pw", "mobile");
        ASSERT_TRUE(mallory);
        mallory->stream->addDelegate(silent, mallory->queue);
    }

    static void TearDownTestSuite() {
        if (!service) {
            delete stun;
            stun = nullptr;
            return;
        }
        XMPPManager::sharedInstance()->removeDelegate(events.get());
        XMPPManager::sharedInstance()->logoff();
        if (mallory) mallory->stream->disconnect();
        mallory.reset();
        delete bob;
        delete home;
        delete service;
        service = nullptr;
        delete stun;
    }

    void SetUp() override {
        aliceStart_ = aliceMark();
        bobStart_ = bob ? bobMark() : 0;
    }

    void TearDown() override {
        // No call outlives its test.
        EXPECT_TRUE(XMPPCallSignalling::shared()->callXmppSessions().empty());
        if (bob) EXPECT_EQ(bob->call("sessions", "sessions"), "sessions 0");
        // Whatever ended them, no call's end was reported twice on either side.
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(endsReportedTwice(aliceLines, aliceStart_), std::vector<std::string>{}) << "alice";
        }
        if (bob) EXPECT_EQ(endsReportedTwice(bob->lines(), bobStart_), std::vector<std::string>{}) << "bob";
    }

    // The sids with more than one "status 0" line from line `from` on (a refusal names no sid).
    template <typename Lines>
    static std::vector<std::string> endsReportedTwice(const Lines& lines, std::size_t from) {
        std::map<std::string, int> ends;
        for (std::size_t i = from; i < lines.size(); ++i) {
            auto w = words(lines[i]);
            if (w.size() >= 3 && w[0] == "status" && w[1] == "0" && w[2] != "-") ++ends[w[2]];
        }
        std::vector<std::string> twice;
        for (const auto& [sid, n] : ends)
            if (n > 1) twice.push_back(sid);
        return twice;
    }

    static std::string jid(const std::string& user) { return user + "@" + service->domain(); }

    // Alice's call events from index `from` on, once `line` is among them (bounded wait).
    static std::vector<std::string> aliceUntil(std::size_t from, const std::string& line) {
        std::unique_lock lock(mutex);
        auto tail = [&] {
            return std::vector<std::string>(aliceLines.begin() + static_cast<long>(std::min(from, aliceLines.size())),
                                            aliceLines.end());
        };
        changed.wait_for(lock, std::chrono::seconds(60), [&] {
            auto t = tail();
            return std::find(t.begin(), t.end(), line) != t.end();
        });
        return tail();
    }
    static std::size_t aliceMark() {
        std::lock_guard lock(mutex);
        return aliceLines.size();
    }
    // Bob's call events ("status" and "pause" lines) from line `from` on, once `line` is among them.
    static std::vector<std::string> bobUntil(std::size_t from, const std::string& line) {
        auto calls = [from](const peers::MemberProcess::Lines& lines) {
            std::vector<std::string> out;
            for (std::size_t i = from; i < lines.size(); ++i)
                if (lines[i].rfind("status ", 0) == 0 || lines[i].rfind("pause ", 0) == 0) out.push_back(lines[i]);
            return out;
        };
        bob->waitUntil([&](const peers::MemberProcess::Lines& lines) {
            auto c = calls(lines);
            return std::find(c.begin(), c.end(), line) != c.end();
        });
        return calls(bob->lines());
    }
    static std::size_t bobMark() { return bob->lines().size(); }

    // Bob calls alice; returns the sid.
    static std::string bobCallsAlice(std::int64_t type = 0) {
        auto line = bob->call("call " + jid("alice") + " " + std::to_string(type) + " 50", "setup");
        EXPECT_TRUE(line && words(*line).size() == 2) << (line ? *line : "no answer");
        return line ? words(*line).back() : "";
    }
    // Alice calls `peer`; returns the session.
    static std::shared_ptr<XMPPCallSession> aliceCalls(const std::string& peer, std::int64_t type = 0) {
        auto signalling = XMPPCallSignalling::shared();
        std::shared_ptr<KQError> error;
        auto session = signalling->setupCallSessionWithPeer(peer, &error);
        EXPECT_TRUE(session) << (error ? error->description() : "");
        if (session)
            platform::DispatchQueue::global()->async(
                [signalling, session, peer, type] { signalling->makeCallWithSession(session, peer, type, 50); });
        return session;
    }

    static std::string status(std::int64_t s, const std::string& sid, std::int64_t reason = 0, std::int64_t error = 0) {
        return "status " + std::to_string(s) + " " + sid + " " + std::to_string(reason) + " " + std::to_string(error);
    }
    // Alice calls bob until both ring: alice's statuses 2, 4, 5 and bob's 1, 5 from the marks on.
    static std::shared_ptr<XMPPCallSession> aliceRingsBob(std::size_t a, std::size_t b) {
        auto session = aliceCalls(jid("bob"));
        if (!session) return nullptr;
        const auto sid = session->sessionId();
        using V = std::vector<std::string>;
        EXPECT_EQ(aliceUntil(a, status(5, sid)), (V{status(2, sid), status(4, sid), status(5, sid)}));
        EXPECT_EQ(bobUntil(b, status(5, sid)), (V{status(1, sid), status(5, sid)}));
        return session;
    }

    static inline StunServer* stun = nullptr;
    static inline peers::MessagingService* service = nullptr;
    static inline peers::MemberProcess* bob = nullptr;
    static inline kqtest::ScopedTempHome* home = nullptr;
    static inline std::shared_ptr<CallEvents> events;
    static inline std::shared_ptr<kqtest::PeerClient> mallory;
    static inline std::shared_ptr<SilentJingle> silent = std::make_shared<SilentJingle>();
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline std::vector<std::string> aliceLines;
    std::size_t aliceStart_ = 0, bobStart_ = 0;
};

TEST_F(CallSignallingPeer, AnsweredCallReachesAnsweredOnBothSidesAndEndsWithTheHangUp) {
    const auto a = aliceMark();
    const auto b = bobMark();
    const auto sid = bobCallsAlice();
    using V = std::vector<std::string>;
    EXPECT_EQ(aliceUntil(a, status(5, sid)), (V{status(1, sid), status(5, sid)}));
    EXPECT_EQ(bobUntil(b, status(5, sid)), (V{status(2, sid), status(4, sid), status(5, sid)}));
    auto sessions = XMPPCallSignalling::shared()->callXmppSessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_FALSE(sessions[0]->isControlling());
    EXPECT_EQ(sessions[0]->firstRemotePeer()->connectType(), 1);
    EXPECT_EQ(XMPPCallSignalling::shared()->markIdFromSessionId(sid), sid);

    XMPPCallSignalling::shared()->acceptIncomingSession(sid);
    EXPECT_EQ(aliceUntil(a, status(6, sid)).back(), status(6, sid));
    EXPECT_EQ(bobUntil(b, status(6, sid)).back(), status(6, sid));
    // A second answer changes nothing.
    XMPPCallSignalling::shared()->acceptIncomingSession(sid);

    // Session info reaches the peer.
    bob->command("info " + sid + " 0");
    EXPECT_EQ(aliceUntil(a, "pause 3 " + sid + " 0").back(), "pause 3 " + sid + " 0");

    XMPPCallSignalling::shared()->terminateSession(sid, 3);
    EXPECT_EQ(aliceUntil(a, status(0, sid, 3)),
              (V{status(1, sid), status(5, sid), status(6, sid), "pause 3 " + sid + " 0", status(0, sid, 3)}));
    EXPECT_EQ(bobUntil(b, status(0, sid, 3)).back(), status(0, sid, 3));
}

// A call's end is reported once on each side, whatever is asked of it afterwards (a second
// hang-up, an answer, the peer's own late hang-up); a sid with no call has its end reported
// once as well. The late answer is refused without a session: it ends nothing.
TEST_F(CallSignallingPeer, EachEndIsReportedOnceOnEachSide) {
    const auto a = aliceMark();
    const auto b = bobMark();
    const auto sid = bobCallsAlice();
    aliceUntil(a, status(5, sid));
    bobUntil(b, status(5, sid));
    auto signalling = XMPPCallSignalling::shared();
    signalling->terminateSession(sid, 3);
    signalling->terminateSession(sid, 4);
    signalling->acceptIncomingSession(sid);
    EXPECT_EQ(bobUntil(b, status(0, sid, 3)).back(), status(0, sid, 3));
    bob->command("end " + sid + " 4");
    bob->command("answer " + sid);
    for (int i = 0; i < 2; ++i) {
        signalling->terminateSession("no-call-" + sid, 3);
        bob->command("end no-call-" + sid + " 3");
    }
    // Markers: everything above was reported before them.
    signalling->terminateSession("marker-" + sid, 3);
    bob->command("end marker-" + sid + " 3");
    using V = std::vector<std::string>;
    EXPECT_EQ(aliceUntil(a, status(0, "marker-" + sid, 3)),
              (V{status(1, sid), status(5, sid), status(0, sid, 3), status(0, "-", 6, 1035),
                 status(0, "no-call-" + sid, 3), status(0, "marker-" + sid, 3)}));
    EXPECT_EQ(bobUntil(b, status(0, "marker-" + sid, 3)),
              (V{status(2, sid), status(4, sid), status(5, sid), status(0, sid, 3), status(0, "-", 6, 1035),
                 status(0, "no-call-" + sid, 3), status(0, "marker-" + sid, 3)}));
}

TEST_F(CallSignallingPeer, RefusedCallEndsOnTheCallerWithRejected) {
    const auto a = aliceMark();
    const auto b = bobMark();
    auto session = aliceRingsBob(a, b);
    ASSERT_TRUE(session);
    const auto sid = session->sessionId();
    bob->command("end " + sid + " 4");
    EXPECT_EQ(bobUntil(b, status(0, sid, 4)).back(), status(0, sid, 4));
    EXPECT_EQ(aliceUntil(a, status(0, sid, 4)).back(), status(0, sid, 4));
}

TEST_F(CallSignallingPeer, CallerCancelsBeforeTheAnswer) {
    const auto a = aliceMark();
    const auto b = bobMark();
    auto session = aliceCalls(jid("bob"));
    ASSERT_TRUE(session);
    const auto sid = session->sessionId();
    EXPECT_EQ(bobUntil(b, status(1, sid)).front(), status(1, sid));
    XMPPCallSignalling::shared()->terminateSession(sid, 3);
    EXPECT_EQ(bobUntil(b, status(0, sid, 3)).back(), status(0, sid, 3));
    auto alices = aliceUntil(a, status(0, sid, 3));
    EXPECT_EQ(alices.front(), status(2, sid));
    EXPECT_EQ(alices.back(), status(0, sid, 3));
    EXPECT_EQ(session->callStatus(), 0);
}

TEST_F(CallSignallingPeer, BusyCalleeRefusesASecondOfferWithoutReportingIt) {
    const auto a = aliceMark();
    const auto b = bobMark();
    // Alice is calling mallory, who never answers.
    std::size_t m = mallory->stanzaCount();
    auto outgoing = aliceCalls(jid("mallory"));
    ASSERT_TRUE(outgoing);
    ASSERT_TRUE(mallory->waitForStanza(
        [](const XMPPElement& e) { return e.name() == "iq" && jingleActionForIQ(XMPPIQ::iqFromElement(e.copy())) == 1; },
        &m));

    const auto sid = bobCallsAlice();
    using V = std::vector<std::string>;
    EXPECT_EQ(bobUntil(b, status(0, sid, 5)), (V{status(2, sid), status(0, sid, 5)}));
    const auto out = outgoing->sessionId();
    XMPPCallSignalling::shared()->terminateSession(out, 3);
    EXPECT_EQ(aliceUntil(a, status(0, out, 3)), (V{status(2, out), status(0, out, 3)}));
}

TEST_F(CallSignallingPeer, UnansweredCallEndsWhenTheCalleeRingsOutOnItsClock) {
    const auto a = aliceMark();
    const auto b = bobMark();
    platform::ScopedManualClock clock(platform::Clock::current()->secondsSince1970());
    const auto sid = bobCallsAlice();
    ASSERT_EQ(aliceUntil(a, status(1, sid)).front(), status(1, sid));
    // The negotiation waits on the clock between its polls: move it a second at a time.
    auto ready = [&] {
        std::lock_guard lock(mutex);
        return std::find(aliceLines.begin() + static_cast<long>(a), aliceLines.end(), status(5, sid)) != aliceLines.end();
    };
    for (int step = 0; step < 35 && !ready(); ++step) {
        {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::milliseconds(300));
        }
        if (!ready() && platform::clockWaiterCount() > 0) clock->advanceSeconds(1);
    }
    ASSERT_TRUE(ready());
    clock->advanceSeconds(XMPPCallSession::kCalleeRingingSeconds);
    using V = std::vector<std::string>;
    EXPECT_EQ(aliceUntil(a, status(0, sid, 2)), (V{status(1, sid), status(5, sid), status(0, sid, 2)}));
    // "cancel" on the wire reads as rejected.
    EXPECT_EQ(bobUntil(b, status(0, sid, 4)).back(), status(0, sid, 4));
}

TEST_F(CallSignallingPeer, RelayFailureStillOffersTheCallWithoutRelay) {
    const auto a = aliceMark();
    const auto b = bobMark();
    ASSERT_TRUE(service->orderRelayFailure(true));
    auto session = aliceCalls(jid("bob"));
    ASSERT_TRUE(session);
    const auto sid = session->sessionId();
    // The offer goes out without relay allocations or servers, and the callee rings.
    EXPECT_EQ(bobUntil(b, status(1, sid)).front(), status(1, sid));
    ASSERT_TRUE(service->orderRelayFailure(false));
    EXPECT_TRUE(session->firstRemotePeer()->relayPairs().empty());
    EXPECT_TRUE(session->firstRemotePeer()->turnServers().empty());
    // Without a relay or a STUN server, both sides are left to the relay alone, which is not
    // there: the negotiation fails and each side ends the call as failed.
    using V = std::vector<std::string>;
    EXPECT_EQ(aliceUntil(a, status(0, sid, 6)), (V{status(2, sid), status(4, sid), status(0, sid, 6)}));
    EXPECT_EQ(bobUntil(b, status(0, sid, 6)), (V{status(1, sid), status(0, sid, 6)}));
}

TEST_F(CallSignallingPeer, RelayAllocationsReachTheCallerAndAreFreedOnADirectPath) {
    const auto a = aliceMark();
    const auto b = bobMark();
    auto session = aliceCalls(jid("bob"));
    ASSERT_TRUE(session);
    const auto sid = session->sessionId();
    aliceUntil(a, status(5, sid));
    auto pairs = session->firstRemotePeer()->relayPairs();
    ASSERT_TRUE(pairs.count("local") && pairs.count("remote"));
    EXPECT_NE(pairs["local"]->candidateId(), pairs["remote"]->candidateId());
    EXPECT_EQ(session->firstRemotePeer()->connectType(), 1);
    XMPPCallSignalling::shared()->terminateSession(sid, 3);
    EXPECT_EQ(bobUntil(b, status(0, sid, 3)).back(), status(0, sid, 3));
}

TEST_F(CallSignallingPeer, OfferToAnAbsentMemberEndsAsOfflineInsteadOfRinging) {
    ASSERT_TRUE(service->createAccount("carol", "pw"));
    const auto a = aliceMark();
    auto session = aliceCalls(jid("carol"));
    ASSERT_TRUE(session);
    const auto sid = session->sessionId();
    EXPECT_EQ(aliceUntil(a, status(0, sid, 2, 1034)),
              (std::vector<std::string>{status(2, sid), status(0, sid, 2, 1034)}));
}

TEST_F(CallSignallingPeer, ErrorAnswerToTheOfferEndsTheCallInsteadOfRinging) {
    const auto a = aliceMark();
    silent->on = false;  // mallory's stream answers the offer with an error that carries it back
    auto session = aliceCalls(jid("mallory"));
    ASSERT_TRUE(session);
    const auto sid = session->sessionId();
    auto events = aliceUntil(a, status(0, sid, 6, 1036));
    silent->on = true;
    EXPECT_EQ(events, (std::vector<std::string>{status(2, sid), status(0, sid, 6, 1036)}));
}

// Relay replies come from the service alone: the same replies from a member, under the sid of
// a call alice placed and that rings, are ignored (a relay reply for a ringing call would end it).
TEST_F(CallSignallingPeer, RelayRepliesFromAMemberAreIgnored) {
    const auto a = aliceMark();
    const auto b = bobMark();
    auto session = aliceRingsBob(a, b);
    ASSERT_TRUE(session);
    const auto sid = session->sessionId();
    using V = std::vector<std::string>;
    const std::string to = jid("alice") + "/mobile";
    const std::string query = "<query xmlns='urn:xmpp:media-conference'>";
    const std::string replies[] = {
        "<iq type='result' id='" + sid + "' to='" + to + "'>" + query +
            "<ConferencePacketExtension><username>alice</username><conferenceId>f1</conferenceId></ConferencePacketExtension>"
            "<ConferencePacketExtension><username>bob</username><conferenceId>f2</conferenceId></ConferencePacketExtension>"
            "</query></iq>",
        "<iq type='error' id='" + sid + "' to='" + to + "'>" + query +
            "</query><error type='cancel'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
    };
    std::size_t m = mallory->stanzaCount();
    for (const auto& reply : replies) mallory->send(reply);
    // The service has routed them once it answers mallory's ping; a marker from the real peer
    // after that reaches alice after them.
    mallory->send("<iq type='get' id='after-relay-replies' to='" + service->domain() + "'><ping xmlns='urn:xmpp:ping'/></iq>");
    ASSERT_TRUE(mallory->waitForStanza(
        [](const XMPPElement& e) { return e.name() == "iq" && e.attributeStringValueForName("id") == "after-relay-replies"; },
        &m));
    bob->command("info " + sid + " 1");
    EXPECT_EQ(aliceUntil(a, "pause 5 " + sid + " 1"),
              (V{status(2, sid), status(4, sid), status(5, sid), "pause 5 " + sid + " 1"}));
    EXPECT_EQ(session->callStatus(), 5);
    auto pairs = session->firstRemotePeer()->relayPairs();
    ASSERT_TRUE(pairs.count("local"));
    EXPECT_NE(pairs["local"]->candidateId(), "f1");
    bob->command("answer " + sid);
    EXPECT_EQ(aliceUntil(a, status(6, sid)).back(), status(6, sid));
    XMPPCallSignalling::shared()->terminateSession(sid, 3);
    EXPECT_EQ(bobUntil(b, status(0, sid, 3)).back(), status(0, sid, 3));
    EXPECT_EQ(aliceUntil(a, status(0, sid, 3)).back(), status(0, sid, 3));
}

TEST_F(CallSignallingPeer, SignallingFromAThirdMemberChangesNothing) {
    const auto a = aliceMark();
    const auto b = bobMark();
    const auto sid = bobCallsAlice();
    aliceUntil(a, status(5, sid));
    bobUntil(b, status(5, sid));
    const std::string me = jid("mallory") + "/mobile";
    // To both sides: a media answer, an answer, an info and an end under the call's sid.
    for (const auto& to : {jid("bob") + "/mobile", jid("alice") + "/mobile"}) {
        auto stats = [] { return jingleStatisticsElement({}, std::nullopt); };
        mallory->stream->sendElement(jingleSessionAcceptIQ(to, "f1", me, sid, nullptr, stats()));
        mallory->stream->sendElement(jingleCallAcceptIQ(to, "f2", me, sid, stats()));
        mallory->stream->sendElement(jingleSessionInfoIQ(to, "f3", me, sid, 0, stats()));
        mallory->stream->sendElement(jingleSessionTerminateIQ(to, "f4", me, sid, 0, jingleStatisticsElement({}, "0")));
    }
    // Markers after them, from the real peers: by the time they arrive, the forged IQs have
    // been handled, and none of them was reported.
    bob->command("info " + sid + " 1");
    XMPPCallSignalling::shared()->sendSessionInfoWithSessionId(sid, 3);
    using V = std::vector<std::string>;
    EXPECT_EQ(aliceUntil(a, "pause 5 " + sid + " 1"), (V{status(1, sid), status(5, sid), "pause 5 " + sid + " 1"}));
    EXPECT_EQ(bobUntil(b, "pause 5 " + sid + " 3"),
              (V{status(2, sid), status(4, sid), status(5, sid), "pause 5 " + sid + " 3"}));
    EXPECT_EQ(XMPPCallSignalling::shared()->callXmppSessions().size(), 1u);
    // The real answer still works: nothing above moved either side.
    XMPPCallSignalling::shared()->acceptIncomingSession(sid);
    EXPECT_EQ(aliceUntil(a, status(6, sid)).back(), status(6, sid));
    EXPECT_EQ(bobUntil(b, status(6, sid)).back(), status(6, sid));
    bob->command("end " + sid + " 3");
    EXPECT_EQ(aliceUntil(a, status(0, sid, 3)).back(), status(0, sid, 3));
    EXPECT_EQ(bobUntil(b, status(0, sid, 3)).back(), status(0, sid, 3));
}

}  // namespace
