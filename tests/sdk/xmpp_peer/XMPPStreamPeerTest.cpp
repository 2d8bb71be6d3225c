// The stream against the real messaging service (prosody on loopback): STARTTLS policies,
// trust (also as the CA file changes), SASL, binding, ping, the IQ tracker's time-out, two
// clients exchanging a message with the service's send-success answer, and compression
// through the byte-filter hook.
#include <gtest/gtest.h>

#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "peers/messaging/MessagingService.h"
#include "peers/messaging/TestCertificateAuthority.h"
#include "platform/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "xmpp/XMPPPing.h"
#include "xmpp/XMPPPlainAuthentication.h"
#include "xmpp/XMPPSCRAMSHA1Authentication.h"
#include "xmpp/XMPPStream.h"

namespace {

using peers::MessagingService;
using peers::MessagingServiceOptions;

// Runs XMPPStream against two local messaging services shared by the whole suite, one where TLS is
// optional and one that requires it. A test gets a stream for a fresh account from client, adjusts
// trust, hooks or filters, and only then calls connect or signIn, which turn the main run loop
// until the outcome is known. Recorder collects events on the main queue and also steers the
// stream, by changing the TLS peer name, answering trust questions or claiming IQs. Its flags stay
// set once raised, so a test that reconnects the same stream has to clear them first.
const char* kCompressFeature = "http://jabber.org/features/compress";
// The server advertises compression under the feature namespace above, while the request and its
// answer use this one; the negotiator needs both.
const char* kCompressProtocol = "http://jabber.org/protocol/compress";

// Turns the main run loop, so queued delegate calls run inside this wait. It returns false after
// 30 seconds without the condition.
bool waitFor(const std::function<bool()>& condition) {
    return platform::RunLoop::main().runUntil(condition, platform::seconds(30));
}

// Events of one stream, delivered on the main queue.
struct Recorder : XMPPStreamDelegate, XMPPPingDelegate {
    bool connected = false, secured = false, authenticated = false, disconnected = false;
    XMPPElementPtr notAuthenticated;
    XMPPErrorPtr error;
    std::vector<XMPPMessagePtr> messages;
    std::vector<XMPPMessagePtr> sentMessages;
    // Trust: a name to check instead of the domain, and the delegate's answer (none: the
    // default evaluation).
    std::string peerNameOverride;
    std::optional<bool> trustAnswer;
    // Kept after the handshake so that a test can evaluate the same certificate chain itself and
    // compare the result with the delegate's answer.
    std::shared_ptr<XMPPTrust> trustSeen;
    // Claims every IQ without answering it.
    bool swallowIQs = false;
    std::vector<double> pongs;
    // Pairs the id of the unanswered ping with the time-out it was sent with.
    std::vector<std::pair<std::string, double>> missedPongs;

    // The trust event is claimed only when an answer has been set, in step with
    // manuallyEvaluateTrust below, so the optional holds a value when the trust callback reads it.
    bool respondsTo(std::string_view event) const override {
        return (event == "xmppStreamDidReceiveTrust" && trustAnswer.has_value()) || event == "xmppStreamDidSendMessage";
    }
    void xmppStreamDidConnect(XMPPStream&) override { connected = true; }
    void xmppStreamWillSecureWithSettings(XMPPStream&, const std::shared_ptr<XMPPSecuritySettings>& s) override {
        // With no override the name already in the settings stays, so the certificate is checked
        // for the account's domain.
        if (!peerNameOverride.empty()) s->peerName = peerNameOverride;
        s->manuallyEvaluateTrust = trustAnswer.has_value();
    }
    void xmppStreamDidReceiveTrust(XMPPStream&, const std::shared_ptr<XMPPTrust>& trust,
                                   std::function<void(bool)> completion) override {
        trustSeen = trust;
        // The answer is passed on as it is, without looking at the chain; this is how a test makes
        // the delegate disagree with the default evaluation.
        completion(*trustAnswer);
    }
    void xmppStreamDidSecure(XMPPStream&) override { secured = true; }
    void xmppStreamDidAuthenticate(XMPPStream&) override { authenticated = true; }
    void xmppStreamDidNotAuthenticate(XMPPStream&, const XMPPElementPtr& e) override { notAuthenticated = e; }
    int iqsReceived = 0;
    bool xmppStreamDidReceiveIQ(XMPPStream&, const XMPPIQPtr&) override {
        ++iqsReceived;
        // Returning true tells the stream that the IQ is taken care of, so it sends no refusal of
        // its own. That leaves the sender without any answer, as the ping time-out test needs.
        return swallowIQs;
    }
    void xmppStreamDidReceiveMessage(XMPPStream&, const XMPPMessagePtr& m) override { messages.push_back(m); }
    void xmppStreamDidSendMessage(XMPPStream&, const XMPPMessagePtr& m) override { sentMessages.push_back(m); }
    void xmppStreamDidDisconnectWithError(XMPPStream&, const XMPPErrorPtr& e) override {
        disconnected = true;
        // Null after an orderly close, so tests check it as well as the flag.
        error = e;
    }
    void xmppPingDidReceivePong(XMPPPing&, const XMPPIQPtr&, double rtt) override { pongs.push_back(rtt); }
    void xmppPingDidNotReceivePong(XMPPPing&, const std::string& id, double timeout) override {
        missedPongs.emplace_back(id, timeout);
    }
};

class XMPPStreamPeerTest : public ::testing::Test {
protected:
    // Runs once for the suite. Both services are created before either start is asserted, so
    // tear-down has both objects to delete even when a start fails.
    static void SetUpTestSuite() {
        optionalTLS = new MessagingService();
        MessagingServiceOptions options;
        options.requireEncryption = true;
        requiredTLS = new MessagingService(options);
        ASSERT_TRUE(optionalTLS->start()) << optionalTLS->lastError();
        ASSERT_TRUE(requiredTLS->start()) << requiredTLS->lastError();
    }
    static void TearDownTestSuite() {
        delete optionalTLS;
        delete requiredTLS;
        optionalTLS = requiredTLS = nullptr;
    }

    struct Client {
        std::shared_ptr<XMPPStream> stream = XMPPStream::stream();
        std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
        std::string user;
    };

    // A fresh account and a stream for it (not connected).
    Client client(MessagingService& service, XMPPStreamStartTLSPolicy policy, const std::string& resource = "phone") {
        Client c;
        // The counter is static and never reset, so names do not repeat within a process even
        // though the services live across tests. The password follows from the name, for example
        // pw-user7 for user7, and signIn relies on that rule.
        c.user = "user" + std::to_string(++accounts);
        // This function returns a value, and gtest's ASSERT macros need a void one, so a failure
        // is recorded and the set-up carries on.
        EXPECT_TRUE(service.createAccount(c.user, "pw-" + c.user));
        c.stream->setHostName(service.host());
        c.stream->setHostPort(static_cast<std::uint16_t>(service.c2sPort()));
        // The stream connects to the service's host but signs in to its domain, and the domain is
        // the name its certificate is checked for.
        c.stream->setMyJID(XMPPJID::jidWithUser(c.user, service.domain(), resource));
        c.stream->setStartTLSPolicy(policy);
        // The service's own test CA is trusted by default; tests of refused certificates replace
        // this.
        c.stream->setTrustedCAFile(service.caFile().string());
        c.stream->addDelegate(c.recorder, platform::DispatchQueue::main());
        return c;
    }

    // A second stream for the account of `other`, with its full JID, on the optional-TLS service.
    static Client sameAccount(const Client& other) {
        // The account must have been created on the optional-TLS service, since the new stream
        // always goes there. Because the resource is copied as well, two such streams signed in
        // together conflict.
        Client c;
        c.user = other.user;
        c.stream->setHostName(optionalTLS->host());
        c.stream->setHostPort(static_cast<std::uint16_t>(optionalTLS->c2sPort()));
        c.stream->setMyJID(other.stream->myJID());
        c.stream->setStartTLSPolicy(XMPPStreamStartTLSPolicyPreferred);
        c.stream->setTrustedCAFile(optionalTLS->caFile().string());
        c.stream->addDelegate(c.recorder, platform::DispatchQueue::main());
        return c;
    }

    // Waiting for either outcome makes a refused connection return false at once instead of after
    // the full wait; the last operand then tells which one happened. A disconnected flag left from
    // an earlier connection would end the wait too early.
    static bool connect(Client& c) {
        return c.stream->connectWithTimeout(XMPPStreamTimeoutNone) &&
               waitFor([&] { return c.recorder->connected || c.recorder->disconnected; }) && c.recorder->connected;
    }

    // A true result from authenticateWithPassword means only that the exchange has begun. The
    // verdict arrives later as an event, so the flag is checked again after the wait.
    static bool signIn(Client& c) {
        return connect(c) && c.stream->authenticateWithPassword("pw-" + c.user) &&
               waitFor([&] { return c.recorder->authenticated || c.recorder->disconnected; }) &&
               c.recorder->authenticated;
    }

    // The connection ends in a TLS failure before the stream is connected.
    static void expectTLSRefused(Client& c) {
        // Connects directly, since here the disconnect is the expected outcome. Checking the error
        // domain separates a TLS refusal from a network failure or a refused sign-in.
        ASSERT_TRUE(c.stream->connectWithTimeout(XMPPStreamTimeoutNone));
        ASSERT_TRUE(waitFor([&] { return c.recorder->disconnected; }));
        EXPECT_FALSE(c.recorder->connected);
        ASSERT_TRUE(c.recorder->error);
        EXPECT_EQ(c.recorder->error->domain(), XMPPTLSErrorDomain);
    }

    // Signs in and becomes available, so messages to the bare JID reach this resource.
    static bool signInAvailable(Client& c) {
        if (!signIn(c)) return false;
        c.stream->sendElement(XMPPPresence::presence());
        return true;
    }

    static MessagingService* optionalTLS;
    static MessagingService* requiredTLS;
    static inline int accounts = 0;
};

MessagingService* XMPPStreamPeerTest::optionalTLS = nullptr;
MessagingService* XMPPStreamPeerTest::requiredTLS = nullptr;

TEST_F(XMPPStreamPeerTest, SignsInUnderEachTLSPolicy) {
    struct Case {
        XMPPStreamStartTLSPolicy policy;
        bool serverRequiresTLS;
        bool expectSecure;
    };
    // Allowed leaves the stream unencrypted when the service merely offers TLS, but has to follow
    // when the service insists, as the first and last rows show. Preferred and Required both
    // encrypt where TLS is only offered.
    const Case cases[] = {
        {XMPPStreamStartTLSPolicyAllowed, false, false},
        {XMPPStreamStartTLSPolicyPreferred, false, true},
        {XMPPStreamStartTLSPolicyRequired, false, true},
        {XMPPStreamStartTLSPolicyAllowed, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "policy " << c.policy << ", server requires TLS " << c.serverRequiresTLS);
        auto& service = c.serverRequiresTLS ? *requiredTLS : *optionalTLS;
        Client cl = client(service, c.policy);
        ASSERT_TRUE(signIn(cl)) << (cl.recorder->error ? cl.recorder->error->localizedDescription() : "");
        EXPECT_EQ(cl.stream->isSecure(), c.expectSecure);
        // The stream's own state and the delegate's event must agree, including that no secured
        // event comes for a plain connection.
        EXPECT_EQ(cl.recorder->secured, c.expectSecure);
        EXPECT_TRUE(cl.stream->isAuthenticated());
        EXPECT_TRUE(cl.stream->isConnected());
        // Binding must keep the requested resource, phone, and not replace it with one made up by
        // the service.
        EXPECT_EQ(cl.stream->myJID()->full(), cl.user + "@" + service.domain() + "/phone");
        cl.stream->disconnectAfterSending();
        ASSERT_TRUE(waitFor([&] { return cl.recorder->disconnected; }));
        EXPECT_FALSE(cl.recorder->error);
    }
}

TEST_F(XMPPStreamPeerTest, RightAndWrongPasswordsWithScramAndPlain) {
    for (const char* mechanism : {"SCRAM-SHA-1", "PLAIN"}) {
        SCOPED_TRACE(mechanism);
        Client cl = client(*optionalTLS, XMPPStreamStartTLSPolicyPreferred);
        ASSERT_TRUE(connect(cl));
        // Builds the mechanism object explicitly, so that the test and not the stream decides
        // between SCRAM and PLAIN.
        auto make = [&](const std::string& password) -> std::shared_ptr<XMPPSASLAuthentication> {
            if (std::string(mechanism) == "PLAIN") return std::make_shared<XMPPPlainAuthentication>(cl.user, password);
            return std::make_shared<XMPPSCRAMSHA1Authentication>(cl.user, password);
        };
        // The call succeeds because the exchange could be started; the wrong password shows only
        // in the service's later failure element.
        ASSERT_TRUE(cl.stream->authenticate(make("wrong")));
        ASSERT_TRUE(waitFor([&] { return cl.recorder->notAuthenticated != nullptr; }));
        EXPECT_EQ(cl.recorder->notAuthenticated->localName(), "failure");
        EXPECT_TRUE(cl.recorder->notAuthenticated->elementForName("not-authorized"));
        EXPECT_FALSE(cl.stream->isAuthenticated());
        // The stream stays open for another try.
        ASSERT_TRUE(cl.stream->authenticate(make("pw-" + cl.user)));
        ASSERT_TRUE(waitFor([&] { return cl.recorder->authenticated || cl.recorder->disconnected; }));
        EXPECT_TRUE(cl.recorder->authenticated);
    }
}

// The second sign-in with the same salt takes the kept salted password; a wrong password on the
// same salt still fails.
TEST_F(XMPPStreamPeerTest, SecondScramSignInWithTheKeptSaltedPassword) {
    // The kept passwords are shared by the whole process and earlier tests may have added some, so
    // the count below is meaningful only from an empty start.
    XMPPSCRAMSHA1Authentication::forgetSaltedPasswords();
    Client first = client(*optionalTLS, XMPPStreamStartTLSPolicyPreferred, "one");
    ASSERT_TRUE(connect(first));
    ASSERT_TRUE(first.stream->supportsSCRAMSHA1Authentication());
    ASSERT_TRUE(first.stream->authenticateWithPassword("pw-" + first.user));
    ASSERT_TRUE(waitFor([&] { return first.recorder->authenticated || first.recorder->disconnected; }));
    ASSERT_TRUE(first.recorder->authenticated);
    // A count of one also shows that the sign-in by plain password went through SCRAM, since
    // nothing else here fills the store.
    EXPECT_EQ(XMPPSCRAMSHA1Authentication::cachedSaltedPasswordCount(), 1u);
    first.stream->disconnectAfterSending();
    ASSERT_TRUE(waitFor([&] { return first.recorder->disconnected; }));

    struct Case {
        const char* label;
        std::string password;
        bool expectSignIn;
    };
    // The wrong password sits between two right ones: it must not be let in by the kept entry, and
    // its failure must not spoil that entry for the last row.
    const Case cases[] = {
        {"same password again", "pw-" + first.user, true},
        {"wrong password", "wrong", false},
        {"same password once more", "pw-" + first.user, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The same account is needed here because a fresh one would come with a salt of its own
        // and never meet the kept entry.
        Client again = sameAccount(first);
        ASSERT_TRUE(connect(again));
        ASSERT_TRUE(again.stream->authenticate(std::make_shared<XMPPSCRAMSHA1Authentication>(again.user, c.password)));
        // Any of the three outcomes ends the wait, so a wrong verdict fails the comparison below
        // right away.
        ASSERT_TRUE(waitFor([&] {
            return again.recorder->authenticated || again.recorder->notAuthenticated || again.recorder->disconnected;
        }));
        EXPECT_EQ(again.recorder->authenticated, c.expectSignIn);
        if (!c.expectSignIn) {
            ASSERT_TRUE(again.recorder->notAuthenticated);
            EXPECT_TRUE(again.recorder->notAuthenticated->elementForName("not-authorized"));
        }
        // Each stream has to be gone before the next one signs in with the same full JID, or the
        // service would end one of them with a conflict.
        again.stream->disconnect();
        ASSERT_TRUE(waitFor([&] { return again.recorder->disconnected; }));
    }
    // The accepted password is kept once; the refused one not at all.
    EXPECT_EQ(XMPPSCRAMSHA1Authentication::cachedSaltedPasswordCount(), 1u);
}

TEST_F(XMPPStreamPeerTest, CertificateTrust) {
    struct Case {
        const char* label;
        std::string peerName;
        std::optional<bool> delegateAnswer;
        bool useCAFile;
        bool expectSignIn;
    };
    // The delegate's answer overrides the default evaluation in both directions: it lets a wrong
    // name pass in the second row and turns away a right one in the last.
    const Case cases[] = {
        {"another host's name, default evaluation", "other.example", std::nullopt, true, false},
        {"another host's name, delegate accepts", "other.example", true, true, true},
        {"another host's name, delegate refuses", "other.example", false, true, false},
        {"the right name but an unknown CA", "", std::nullopt, false, false},
        {"the right name, the delegate refuses anyway", "", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // TLS is required here so that a refused certificate has to end the connection and cannot
        // be bypassed by carrying on without encryption.
        Client cl = client(*optionalTLS, XMPPStreamStartTLSPolicyRequired);
        cl.recorder->peerNameOverride = c.peerName;
        cl.recorder->trustAnswer = c.delegateAnswer;
        if (!c.useCAFile) cl.stream->setTrustedCAFile("");
        if (c.expectSignIn) {
            ASSERT_TRUE(signIn(cl));
            EXPECT_TRUE(cl.stream->isSecure());
        } else {
            expectTLSRefused(cl);
        }
        if (c.delegateAnswer) {
            ASSERT_TRUE(cl.recorder->trustSeen);
            EXPECT_FALSE(cl.recorder->trustSeen->certificateChain().empty());
            // What the default evaluation would have said about the same chain.
            const bool rightName = c.peerName.empty();
            // Unspecified is the passing result of the default evaluation. It depends only on the
            // name and the chain, not on what the delegate answered: the accepted wrong name must
            // still not give it, and the refused right name must.
            EXPECT_EQ(cl.recorder->trustSeen->evaluate() == XMPPTrustResultUnspecified, rightName);
        }
    }
}

// The connected hook runs on the stream's own thread as the stream connects, before the
// delegates hear of it, so it can authenticate there; only the last one set runs, once, and
// a close drops it.
TEST_F(XMPPStreamPeerTest, ConnectedHookAuthenticatesOnTheNextConnectionOnly) {
    // The hook runs on the stream's thread while the test reads these on the main thread, hence
    // the atomics.
    struct Hook {
        std::atomic<int> runs{0};
        std::atomic<bool> authenticationStarted{false};
    };
    auto install = [](Client& cl, const std::shared_ptr<Hook>& hook) {
        // The closure shares ownership of the counters and has its own copy of the password, so it
        // depends on no local of the test when it runs on the other thread.
        cl.stream->setConnectedHook([hook, password = "pw-" + cl.user](XMPPStream& s) {
            ++hook->runs;
            hook->authenticationStarted = s.authenticateWithPassword(password);
        });
    };

    // Set before the connect: the stream signs in without the test asking it to.
    Client first = client(*optionalTLS, XMPPStreamStartTLSPolicyRequired);
    auto replaced = std::make_shared<Hook>();
    auto kept = std::make_shared<Hook>();
    install(first, replaced);
    // Setting a second hook replaces the first, so only this one may run on the connect that
    // follows.
    install(first, kept);
    ASSERT_TRUE(first.stream->connectWithTimeout(XMPPStreamTimeoutNone));
    ASSERT_TRUE(waitFor([&] { return first.recorder->authenticated || first.recorder->disconnected; }));
    EXPECT_TRUE(first.recorder->authenticated);
    EXPECT_TRUE(first.recorder->connected);
    EXPECT_EQ(replaced->runs, 0);
    EXPECT_EQ(kept->runs, 1);
    EXPECT_TRUE(kept->authenticationStarted);
    first.stream->disconnect();
    ASSERT_TRUE(waitFor([&] { return first.recorder->disconnected; }));

    // Dropped by a connection that closes before it connects: the next one runs no hook.
    Client second = client(*optionalTLS, XMPPStreamStartTLSPolicyRequired);
    auto dropped = std::make_shared<Hook>();
    install(second, dropped);
    second.stream->setTrustedCAFile("");  // the system's CAs do not know the test CA
    // The certificate is refused before the stream connects, so the hook does not run here, but
    // the close must still discard it.
    ASSERT_TRUE(second.stream->connectWithTimeout(XMPPStreamTimeoutNone));
    ASSERT_TRUE(waitFor([&] { return second.recorder->disconnected; }));
    EXPECT_FALSE(second.recorder->connected);
    // The recorder is reused for the next connection. With the old flag still set, connect would
    // stop waiting at once and report a failure.
    second.recorder->disconnected = false;
    second.stream->setTrustedCAFile(optionalTLS->caFile().string());
    ASSERT_TRUE(connect(second));
    // The hook from the failed attempt must not fire now, and with no hook the stream connects
    // without signing in by itself.
    EXPECT_EQ(dropped->runs, 0);
    EXPECT_FALSE(second.stream->isAuthenticated());
    // A stream that signs in with a hook set only afterwards is not disturbed by it.
    auto late = std::make_shared<Hook>();
    // The stream is already connected, so the moment at which a hook runs has passed for this
    // connection.
    install(second, late);
    ASSERT_TRUE(second.stream->authenticateWithPassword("pw-" + second.user));
    ASSERT_TRUE(waitFor([&] { return second.recorder->authenticated || second.recorder->disconnected; }));
    EXPECT_TRUE(second.recorder->authenticated);
    EXPECT_EQ(late->runs, 0);
}

// Trust follows the CA file as it is at each connection, also when it is rewritten in place
// between two connections of the same process.
TEST_F(XMPPStreamPeerTest, TrustFollowsTheCAFileAsItChanges) {
    auto readText = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string serviceCA = readText(optionalTLS->caFile());
    ASSERT_FALSE(serviceCA.empty());
    auto otherAuthority = peers::TestCertificateAuthority::create("Another CA");
    ASSERT_TRUE(otherAuthority);
    const std::string otherCA = otherAuthority->certificatePEM();
    // The process id keeps test processes that run at the same time from rewriting each other's
    // file.
    const auto caFile = std::filesystem::temp_directory_path() / ("trust-" + std::to_string(::getpid()) + ".pem");
    // The text is held by reference, so each row points at a named string declared before the
    // table that outlives the loop.
    struct Case {
        const char* label;
        const std::string& text;
        bool expectSignIn;
    };
    // Has the outer form of a PEM certificate but no decodable content, so the file exists and
    // still yields no CA.
    const std::string noCertificate = "-----BEGIN CERTIFICATE-----\nnot one\n-----END CERTIFICATE-----\n";
    // The matching CA comes second, so the row passes only if the stream reads beyond the first
    // certificate in the file.
    const std::string both = otherCA + serviceCA;
    // Trusting and refusing rows alternate on one path, so a result kept from the previous
    // connection would give the wrong answer in the next row.
    const Case cases[] = {
        {"the service's CA", serviceCA, true},
        {"another CA only", otherCA, false},
        {"the service's CA again", serviceCA, true},
        {"no certificate in the file", noCertificate, false},
        {"both CAs", both, true},
        {"another CA only, after a trusting file", otherCA, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        {
            // The inner scope closes the file, and so flushes it, before the stream connects.
            // Truncating rewrites the same path in place.
            std::ofstream out(caFile, std::ios::binary | std::ios::trunc);
            out << c.text;
        }
        Client cl = client(*optionalTLS, XMPPStreamStartTLSPolicyRequired);
        cl.stream->setTrustedCAFile(caFile.string());
        if (c.expectSignIn) {
            EXPECT_TRUE(signIn(cl));
            cl.stream->disconnect();
            EXPECT_TRUE(waitFor([&] { return cl.recorder->disconnected; }));
        } else {
            expectTLSRefused(cl);
        }
    }
    // A file that is gone trusts nothing.
    std::filesystem::remove(caFile);
    // Uses the path that the last row left behind, now without a file. Losing the file must not
    // bring back a CA loaded earlier.
    Client gone = client(*optionalTLS, XMPPStreamStartTLSPolicyRequired);
    gone.stream->setTrustedCAFile(caFile.string());
    ASSERT_TRUE(gone.stream->connectWithTimeout(XMPPStreamTimeoutNone));
    ASSERT_TRUE(waitFor([&] { return gone.recorder->disconnected; }));
    EXPECT_FALSE(gone.recorder->connected);
}

// The connections of a process share one TLS client context; each still evaluates its own
// server's certificate for its own name, also while others handshake at the same time.
TEST_F(XMPPStreamPeerTest, ConcurrentConnectionsEachEvaluateTheirCertificate) {
    struct Case {
        const char* label;
        std::string peerName;
        bool useCAFile;
        bool expectSignIn;
    };
    // Two good rows surround two that fail for different reasons, so neither a trusted CA nor a
    // checked name may leak from one connection into another.
    const Case cases[] = {
        {"first good", "", true, true},
        {"unknown CA", "", false, false},
        {"another host's name", "other.example", true, false},
        {"second good", "", true, true},
    };
    std::vector<Client> clients;
    for (const auto& c : cases) {
        // The clients stay in the same order as the rows, which lets the checks below use one
        // index for both.
        clients.push_back(client(*optionalTLS, XMPPStreamStartTLSPolicyRequired, "tls" + std::to_string(clients.size())));
        clients.back().recorder->peerNameOverride = c.peerName;
        if (!c.useCAFile) clients.back().stream->setTrustedCAFile("");
    }
    // All connects are started before any is waited for, so the handshakes can overlap.
    for (auto& cl : clients) ASSERT_TRUE(cl.stream->connectWithTimeout(XMPPStreamTimeoutNone));
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(clients.begin(), clients.end(),
                           [](const Client& cl) { return cl.recorder->connected || cl.recorder->disconnected; });
    }));
    for (std::size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        Client& cl = clients[i];
        if (cases[i].expectSignIn) {
            ASSERT_TRUE(cl.recorder->connected);
            EXPECT_TRUE(cl.stream->isSecure());
            ASSERT_TRUE(cl.stream->authenticateWithPassword("pw-" + cl.user));
            ASSERT_TRUE(waitFor([&] { return cl.recorder->authenticated || cl.recorder->disconnected; }));
            EXPECT_TRUE(cl.recorder->authenticated);
        } else {
            EXPECT_FALSE(cl.recorder->connected);
            ASSERT_TRUE(cl.recorder->error);
            EXPECT_EQ(cl.recorder->error->domain(), XMPPTLSErrorDomain);
        }
    }
    // A refused certificate leaves the other connections of the context working.
    ASSERT_TRUE(clients[0].stream->isConnected() && clients[3].stream->isConnected());
    clients[0].stream->disconnectAfterSending();
    ASSERT_TRUE(waitFor([&] { return clients[0].recorder->disconnected; }));
    EXPECT_FALSE(clients[0].recorder->error);
}

TEST_F(XMPPStreamPeerTest, TwoClientsExchangeAMessageWithTheServiceAnswer) {
    Client a = client(*optionalTLS, XMPPStreamStartTLSPolicyPreferred, "a");
    Client b = client(*optionalTLS, XMPPStreamStartTLSPolicyPreferred, "b");
    ASSERT_TRUE(signIn(a));
    // The message is addressed to a bare JID, so b has to be available for the service to deliver
    // it to this resource.
    ASSERT_TRUE(signInAvailable(b));

    auto message = XMPPMessage::messageWithType("chat", b.stream->myJID()->bareJID(), "client-1");
    // The body mixes quotes, markup characters and a two-byte UTF-8 letter, so it comes back equal
    // only if escaping and encoding survive both directions.
    message->addBody("{\"bodies\":[{\"type\":\"txt\",\"msg\":\"h\xc3\xa9llo <&>\"}]}");
    const auto sentBefore = a.stream->numberOfBytesSent();
    a.stream->sendElement(message);

    ASSERT_TRUE(waitFor([&] { return !b.recorder->messages.empty(); }));
    auto received = b.recorder->messages[0];
    EXPECT_EQ(received->body(), message->body());
    EXPECT_EQ(received->from()->full(), a.stream->myJID()->full());
    EXPECT_TRUE(received->isChatMessageWithBody());

    // The service answers the sender with its own id for the message.
    auto answerArrived = [&] {
        for (auto& m : a.recorder->messages) {
            if (m->elementForName("received", "urn:xmpp:receipts")) return true;
        }
        return false;
    };
    ASSERT_TRUE(waitFor(answerArrived));
    XMPPMessagePtr answer;
    // Searches again to keep the element itself, since the wait above yields only true or false.
    for (auto& m : a.recorder->messages) {
        if (m->elementForName("received", "urn:xmpp:receipts")) answer = m;
    }
    auto receipt = answer->elementForName("received", "urn:xmpp:receipts");
    // The answer links the two ids: its text repeats the id chosen by the client, and its mid
    // attribute carries the one assigned by the service.
    EXPECT_EQ(receipt->stringValue(), "client-1");
    auto mid = receipt->attributeStringValueForName("mid");
    ASSERT_TRUE(mid.has_value());
    EXPECT_FALSE(mid->empty());
    EXPECT_TRUE(answer->elementForName("body"));
    EXPECT_EQ(answer->fromStr(), optionalTLS->domain());
    // The receiver never sees client-1 as the id, so the sender needs mid to match its message
    // with the delivered one.
    EXPECT_EQ(received->elementID(), *mid) << "delivered under the server's id";

    ASSERT_TRUE(waitFor([&] { return !a.recorder->sentMessages.empty(); }));
    // The comparison is a lower bound because the counter covers everything the stream sent since
    // the earlier reading, not just this message.
    EXPECT_GE(a.stream->numberOfBytesSent() - sentBefore, message->compactXMLString().size());
}

// A delegate that declines a message on the stream's thread is never handed it; the others are.
TEST_F(XMPPStreamPeerTest, MessagesGoOnlyToTheDelegatesThatWantThem) {
    struct Picky : Recorder {
        // Called on the stream's thread, so it looks only at the message and leaves alone the
        // recorded fields that belong to the main thread. The search is pinned to position 0,
        // which makes it a test for the prefix.
        bool wantsMessage(std::string_view, const XMPPMessage& m) const override {
            return m.body().rfind("pick-", 0) == 0;
        }
    };
    Client a = client(*optionalTLS, XMPPStreamStartTLSPolicyPreferred, "a");
    Client b = client(*optionalTLS, XMPPStreamStartTLSPolicyPreferred, "b");
    auto pickyA = std::make_shared<Picky>();
    auto pickyB = std::make_shared<Picky>();
    // Added beside the ordinary recorder, which still receives everything and so proves that the
    // declined message really passed through the stream.
    a.stream->addDelegate(pickyA, platform::DispatchQueue::main());
    b.stream->addDelegate(pickyB, platform::DispatchQueue::main());
    ASSERT_TRUE(signIn(a));
    ASSERT_TRUE(signInAvailable(b));

    // The declined one first: on the one queue, it would reach the picky delegates before the other.
    for (const char* id : {"plain-1", "pick-2"}) {
        auto message = XMPPMessage::messageWithType("chat", b.stream->myJID()->bareJID(), id);
        // The id doubles as the body, so the filter can decide by body while the sent messages can
        // be checked by id.
        message->addBody(id);
        a.stream->sendElement(message);
    }
    // The service's answers carry a body too, so they are left out by their receipt element and
    // only the chat texts remain.
    auto bodies = [](const std::vector<XMPPMessagePtr>& messages) {
        std::vector<std::string> out;
        for (const auto& m : messages)
            if (m->elementForName("body") && !m->elementForName("received", "urn:xmpp:receipts"))
                out.push_back(m->body());
        return out;
    };
    ASSERT_TRUE(waitFor([&] { return bodies(b.recorder->messages).size() == 2 && !pickyB->messages.empty(); }));
    EXPECT_EQ(bodies(pickyB->messages), std::vector<std::string>{"pick-2"});
    // The filter applies to the report of a sent message as well as to a received one, so the
    // picky delegate on the sending side must also see just one.
    ASSERT_TRUE(waitFor([&] { return a.recorder->sentMessages.size() == 2 && !pickyA->sentMessages.empty(); }));
    ASSERT_EQ(pickyA->sentMessages.size(), 1u);
    EXPECT_EQ(pickyA->sentMessages[0]->elementID(), "pick-2");
}

TEST_F(XMPPStreamPeerTest, PingAndTheTrackerTimeOut) {
    Client a = client(*optionalTLS, XMPPStreamStartTLSPolicyPreferred, "a");
    Client b = client(*optionalTLS, XMPPStreamStartTLSPolicyPreferred, "b");
    ASSERT_TRUE(signIn(a));
    ASSERT_TRUE(signIn(b));
    auto ping = XMPPPing::ping();
    // Recorder has two delegate bases and already receives a's stream events; the cast passes its
    // ping side to the module.
    ping->addDelegate(std::static_pointer_cast<XMPPPingDelegate>(a.recorder), platform::DispatchQueue::main());
    ASSERT_TRUE(ping->activate(a.stream));

    ping->sendPingToServer();
    ASSERT_TRUE(waitFor([&] { return !a.recorder->pongs.empty(); }));
    EXPECT_GE(a.recorder->pongs[0], 0.0);

    // A peer that takes the ping and never answers: the handler gets nothing once the
    // time-out passes on the clock.
    platform::ScopedManualClock clock(platform::SystemClock().secondsSince1970());
    // Set before the ping is sent, so that b cannot let it through to the stream's own refusal,
    // which would count as an answer.
    b.recorder->swallowIQs = true;
    const std::string id = ping->sendPingToJIDWithTimeout(*b.stream->myJID(), 30);
    // Once b has the ping, a missing pong can only come from b's silence and not from a ping still
    // on its way.
    ASSERT_TRUE(waitFor([&] { return b.recorder->iqsReceived == 1; }));
    clock->advanceSeconds(29);
    // 29 + 1 reaches exactly the 30 seconds given to the ping.
    clock->advanceSeconds(1);
    ASSERT_TRUE(waitFor([&] { return !a.recorder->missedPongs.empty(); }));
    EXPECT_EQ(a.recorder->missedPongs[0].first, id);
    EXPECT_EQ(a.recorder->missedPongs[0].second, 30);
    // The one pong is still the server's from before, so the time-out was not also reported as an
    // answer.
    EXPECT_EQ(a.recorder->pongs.size(), 1u);
}

// XEP-0138 zlib through the stream's hook, as the compression of a later layer will plug in.
class ZlibFilter : public XMPPStreamByteFilter {
public:
    // One deflate state and one inflate state last for the whole connection, and each piece builds
    // on the ones before it. Data must therefore pass through in order and without gaps.
    ZlibFilter() {
        deflateInit(&out_, 9);
        inflateInit(&in_);
    }
    ~ZlibFilter() override {
        deflateEnd(&out_);
        inflateEnd(&in_);
    }
    platform::Data outgoing(const platform::Data& data) override {
        // Deflate is called just once per piece, so the buffer has to hold the whole result; the
        // extra 16 bytes leave room for what the flush adds.
        const uInt capacity = static_cast<uInt>(deflateBound(&out_, data.size()) + 16);
        std::vector<Bytef> buffer(capacity);
        out_.next_in = const_cast<Bytef*>(data.data());
        out_.avail_in = static_cast<uInt>(data.size());
        out_.next_out = buffer.data();
        out_.avail_out = capacity;
        // The flush pushes out everything given so far. Without it zlib may hold back the end of a
        // stanza, and the service would wait for bytes that never come.
        deflate(&out_, Z_PARTIAL_FLUSH);
        return platform::Data(buffer.data(), out_.next_out);
    }
    platform::Data incoming(const platform::Data& data) override {
        platform::Data result;
        in_.next_in = const_cast<Bytef*>(data.data());
        in_.avail_in = static_cast<uInt>(data.size());
        // A full buffer may mean that more output is pending, so the loop goes on until some space
        // is left. For 40000 bytes of text the passes give 16384, 16384 and 7232, and the third
        // ends it.
        do {
            unsigned char buf[16384];
            in_.next_out = buf;
            in_.avail_out = sizeof(buf);
            int rc = inflate(&in_, Z_SYNC_FLUSH);
            // Z_BUF_ERROR only means that no progress was possible, as when the previous pass
            // filled the buffer exactly, so it counts as a normal end. Other errors return empty
            // data.
            if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) return {};
            result.insert(result.end(), buf, buf + (sizeof(buf) - in_.avail_out));
        } while (in_.avail_out == 0);
        return result;
    }

private:
    // Zeroed here because the init calls read the allocator fields, where null selects zlib's own
    // allocator.
    z_stream out_{};
    z_stream in_{};
};

struct ZlibNegotiator : XMPPStreamFeatureNegotiator {
    std::atomic<bool> compressed{false};
    XMPPElementPtr requestForFeatures(XMPPStream&, const XMPPElementPtr& features) override {
        // Null means that there is nothing to ask for, so a service without compression is used as
        // it is.
        if (!features->elementForName("compression", kCompressFeature)) return nullptr;
        auto request = XMPPElement::elementWithName("compress", kCompressProtocol);
        request->addChild(XMPPElement::elementWithNameStringValue("method", "zlib"));
        return request;
    }
    std::shared_ptr<XMPPStreamByteFilter> handleResponse(XMPPStream&, const XMPPElementPtr& response) override {
        // Anything except the expected confirmation gives no filter, and the stream stays
        // uncompressed. Once a filter is returned, the bytes of both directions go through it.
        if (response->localName() != "compressed" || response->xmlns() != kCompressProtocol) return nullptr;
        compressed = true;
        return std::make_shared<ZlibFilter>();
    }
};

TEST_F(XMPPStreamPeerTest, CompressionThroughTheByteFilterHook) {
    Client a = client(*optionalTLS, XMPPStreamStartTLSPolicyPreferred, "a");
    Client b = client(*optionalTLS, XMPPStreamStartTLSPolicyPreferred, "b");
    auto negotiator = std::make_shared<ZlibNegotiator>();
    // Only a compresses. The service has to inflate the message and pass it to b as ordinary XML,
    // which checks the filter against an independent implementation.
    a.stream->setFeatureNegotiator(negotiator);
    ASSERT_TRUE(signIn(a));
    ASSERT_TRUE(signInAvailable(b));
    EXPECT_TRUE(negotiator->compressed);

    std::string body;
    // Each piece is 44 characters, so the body is 8800 long and highly repetitive.
    for (int i = 0; i < 200; ++i) body += "{\"type\":\"txt\",\"msg\":\"the same words again\"},";
    auto message = XMPPMessage::messageWithType("chat", b.stream->myJID()->bareJID(), "z-1");
    message->addBody(body);
    const auto xmlSize = message->compactXMLString().size();
    const auto sentBefore = a.stream->numberOfBytesSent();
    a.stream->sendElement(message);

    ASSERT_TRUE(waitFor([&] { return !b.recorder->messages.empty(); }));
    EXPECT_EQ(b.recorder->messages[0]->body(), body);
    // The sent event shows that the message has been written, so the counter read next includes
    // it.
    ASSERT_TRUE(waitFor([&] { return !a.recorder->sentMessages.empty(); }));
    // The counter sees the bytes after the filter. With at least 8800 bytes of XML, the quarter
    // allowed here is 2200 or more, which repetitive text stays well below.
    EXPECT_LT(a.stream->numberOfBytesSent() - sentBefore, xmlSize / 4) << "compressed on the wire";
    // And the service's answer comes back through inflate.
    ASSERT_TRUE(waitFor([&] {
        for (auto& m : a.recorder->messages) {
            if (auto r = m->elementForName("received", "urn:xmpp:receipts")) return r->stringValue() == "z-1";
        }
        return false;
    }));
}

TEST_F(XMPPStreamPeerTest, ConflictingSignInEndsTheOldStreamWithItsError) {
    Client a = client(*optionalTLS, XMPPStreamStartTLSPolicyPreferred, "same");
    ASSERT_TRUE(signIn(a));
    // Takes over the full JID including the resource, so the service has to choose between the two
    // sessions and ends the older one.
    Client again = sameAccount(a);
    ASSERT_TRUE(signIn(again));
    ASSERT_TRUE(waitFor([&] { return a.recorder->disconnected; }));
    ASSERT_TRUE(a.recorder->error);
    // The old stream must report the service's stream error and not just a closed socket, so that
    // an application can tell being replaced from losing the network.
    EXPECT_EQ(a.recorder->error->code(), XMPPStreamReceivedStreamError);
    EXPECT_NE(a.recorder->error->localizedDescription().find("conflict"), std::string::npos);
    EXPECT_TRUE(again.stream->isAuthenticated());
}

}  // namespace
