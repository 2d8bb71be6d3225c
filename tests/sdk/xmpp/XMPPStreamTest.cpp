// The stream against a scripted loopback server: negotiation faults, bad input, time-outs,
// keep-alive and counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/LoopbackServer.h"
#include "platform/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "xmpp/XMPPMessage.h"
#include "xmpp/XMPPPing.h"
#include "xmpp/XMPPPlainAuthentication.h"
#include "xmpp/XMPPStream.h"

namespace {

using namespace std::chrono_literals;
using kqtest::ScriptedXMPPServer;

// Drives real XMPPStream objects, mostly against a loopback server whose script is a lambda in the
// test, then checks what the stream reports and which bytes it wrote. Client prepares an
// unconnected stream with a Recorder on the main queue. Recorder's fields change while waitFor
// turns the main run loop, so tests read them between waits without a lock. The server keeps what
// it received, and tests let its script finish before searching for the closing bytes, because the
// client may report its disconnect first. Tests that depend on time install a manual clock before
// they connect, so the stream's timers follow it.
const std::string kFeaturesPlainOnly =
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
    "<mechanism>PLAIN</mechanism></mechanisms></stream:features>";
const std::string kFeaturesScram =
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
    "<mechanism>SCRAM-SHA-1</mechanism></mechanisms></stream:features>";

// Records stream events; registered on the main queue, read on the main thread.
struct Recorder : XMPPStreamDelegate {
    bool connected = false;
    bool disconnected = false;
    bool timedOut = false;
    // Stays null when the stream closes without a fault, which is how the tests tell an orderly
    // disconnect from a failed one.
    XMPPErrorPtr error;
    std::vector<XMPPElementPtr> streamErrors;

    void xmppStreamDidConnect(XMPPStream&) override { connected = true; }
    void xmppStreamConnectDidTimeout(XMPPStream&) override { timedOut = true; }
    void xmppStreamDidReceiveError(XMPPStream&, const XMPPElementPtr& e) override { streamErrors.push_back(e); }
    void xmppStreamDidDisconnectWithError(XMPPStream&, const XMPPErrorPtr& e) override {
        disconnected = true;
        error = e;
    }
};

// Runs the main run loop until the condition holds, which is also what lets queued delegate calls
// execute. The result is false if 20 seconds pass first, so callers assert it.
bool waitFor(const std::function<bool()>& condition) {
    return platform::RunLoop::main().runUntil(condition, platform::seconds(20));
}

// Leaves the stream unconnected so that a test can still change the policy, limits or modules. The
// recorder is registered here, before any connect, so the earliest events reach it too.
struct Client {
    std::shared_ptr<XMPPStream> stream = XMPPStream::stream();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

    explicit Client(std::uint16_t port) {
        stream->setHostName("127.0.0.1");
        stream->setHostPort(port);
        stream->setMyJID(XMPPJID::jidWithString("user@fake.test/r"));
        stream->addDelegate(recorder, platform::DispatchQueue::main());
    }
};

struct FaultCase {
    const char* label;
    std::string script;  // what the server writes after the client's header
    const char* domain;
    int code;
    // Looked up as a substring of everything the server received, so the bytes around it do not
    // matter.
    const char* sentBack;  // what the client must have written before closing
    // Rows that leave this out get Allowed, under which missing TLS is no fault in itself; only
    // the first row overrides it.
    XMPPStreamStartTLSPolicy policy = XMPPStreamStartTLSPolicyAllowed;
};

TEST(XMPPStream, BadInputAndFaultsCloseWithAClearError) {
    // Replaces the usual header because a DOCTYPE has to come before the root element. The
    // expansion is tiny, 10 references of 3 characters giving 30, so the stanza size limit cannot
    // be what stops it: the declarations themselves must be refused.
    const std::string bomb =
        "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lol'>"
        "<!ENTITY lol2 '&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;'>]>"
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>"
        "<message><body>&lol2;</body></message>";
    // Each row pairs a script with the error it must produce. The parser faults must also be
    // answered with their own stream error condition, while the faults that are not about XML need
    // at most the closing tag.
    const FaultCase cases[] = {
        {"TLS required but not offered", ScriptedXMPPServer::header() + kFeaturesScram, XMPPStreamErrorDomain,
         XMPPStreamNegotiationFailed, "</stream:stream>", XMPPStreamStartTLSPolicyRequired},
        {"malformed XML", ScriptedXMPPServer::header() + "<message><body></message>", XMPPParserErrorDomain,
         XMPPParserMalformed, "<not-well-formed xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"},
        {"entity bomb", bomb, XMPPParserErrorDomain, XMPPParserRestrictedXML,
         "<restricted-xml xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"},
        {"over-long stanza", ScriptedXMPPServer::header() + "<message><body>" + std::string(200000, 'x'),
         XMPPParserErrorDomain, XMPPParserStanzaTooLarge,
         "<policy-violation xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"},
        {"stream error",
         ScriptedXMPPServer::header() +
             "<stream:error><system-shutdown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
             "<text xmlns='urn:ietf:params:xml:ns:xmpp-streams'>going down</text></stream:error></stream:stream>",
         XMPPStreamErrorDomain, XMPPStreamReceivedStreamError, "</stream:stream>"},
        {"server ends the stream", ScriptedXMPPServer::header() + "</stream:stream>", XMPPSocketErrorDomain,
         XMPPSocketClosedError, "</stream:stream>"},
        {"connection dropped mid-stanza", ScriptedXMPPServer::header() + "<message><bo", XMPPSocketErrorDomain,
         XMPPSocketClosedError, ""},
    };
    for (const auto& c : cases) {
        // A new server and client for each row keep the received bytes and the recorded events of
        // one fault out of the next.
        ScriptedXMPPServer server;
        // Matches the row by its label, so the two strings have to be changed together; otherwise
        // the server would hold the connection open and no drop would happen.
        const bool drop = std::string(c.label) == "connection dropped mid-stanza";
        server.serve([&](ScriptedXMPPServer::Connection& conn) {
            if (!conn.readUntil("<stream:stream")) return;
            conn.write(c.script);
            // Holding the server's end open until the client closes lets the client's last words
            // be read. In the drop row the script returns at once, which cuts the connection in
            // the middle of a start tag.
            if (!drop) conn.waitClosed();
        });
        Client client(server.port());
        client.stream->setStartTLSPolicy(c.policy);
        // The limit is 65536 bytes, and the over-long row sends 200000 characters of body with no
        // closing tag. The stream therefore has to give up while the stanza is still incomplete,
        // not when it ends.
        client.stream->setMaxStanzaSize(64 * 1024);
        // With no connect time-out, the only thing that can end the connection is the fault under
        // test.
        ASSERT_TRUE(client.stream->connectWithTimeout(XMPPStreamTimeoutNone)) << c.label;
        ASSERT_TRUE(waitFor([&] { return client.recorder->disconnected; })) << c.label;
        ASSERT_TRUE(client.recorder->error) << c.label;
        EXPECT_EQ(client.recorder->error->domain(), c.domain) << c.label;
        EXPECT_EQ(client.recorder->error->code(), c.code)
            << c.label << ": " << client.recorder->error->localizedDescription();
        // A header alone does not make the stream connected; negotiation has to complete, and none
        // of these scripts lets it.
        EXPECT_FALSE(client.recorder->connected) << c.label;
        EXPECT_TRUE(client.stream->isDisconnected()) << c.label;
        // The disconnect can reach the main thread before the server has read the final bytes, so
        // the search below has to wait for the script's end.
        ASSERT_TRUE(waitFor([&] { return server.finished(); })) << c.label;
        EXPECT_NE(server.received().find(c.sentBack), std::string::npos) << c.label << ": " << server.received();
    }
}

TEST(XMPPStream, ReportsTheStreamErrorElementBeforeTheClose) {
    ScriptedXMPPServer server;
    server.serve([](ScriptedXMPPServer::Connection& conn) {
        if (!conn.readUntil("<stream:stream")) return;
        // The script sends no closing stream tag, so the error element alone has to make the
        // client end the connection.
        conn.write(ScriptedXMPPServer::header() +
                   "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                   "<text xmlns='urn:ietf:params:xml:ns:xmpp-streams'>Replaced by new connection</text>"
                   "</stream:error>");
        conn.waitClosed();
    });
    Client client(server.port());
    ASSERT_TRUE(client.stream->connectWithTimeout(XMPPStreamTimeoutNone));
    ASSERT_TRUE(waitFor([&] { return client.recorder->disconnected; }));
    // The element and the disconnect are delivered through the same main queue. Finding the
    // element here, as soon as the disconnect is seen, shows that it was not left for later.
    ASSERT_EQ(client.recorder->streamErrors.size(), 1u);
    auto e = client.recorder->streamErrors[0];
    EXPECT_EQ(e->name(), "stream:error");
    EXPECT_TRUE(e->elementForName("conflict", XMPPStreamErrorsNamespace));
    EXPECT_EQ(e->elementForName("text", XMPPStreamErrorsNamespace)->stringValue(), "Replaced by new connection");
    // The error given with the disconnect must name the condition too, so a delegate that ignores
    // the element still learns the cause.
    EXPECT_NE(client.recorder->error->localizedDescription().find("conflict"), std::string::npos);
}

TEST(XMPPStream, ConnectFailures) {
    // A refused TCP connection says so.
    {
        Client client(kqtest::closedLoopbackPort());
        ASSERT_TRUE(client.stream->connectWithTimeout(XMPPStreamTimeoutNone));
        ASSERT_TRUE(waitFor([&] { return client.recorder->disconnected; }));
        ASSERT_TRUE(client.recorder->error);
        EXPECT_EQ(client.recorder->error->localizedDescription(), "Connection refused");
    }
    // Without a JID, or while connecting, connect refuses at once.
    {
        // No JID is set on this stream. The refusal comes back through the return value and the
        // error argument, so neither a recorder nor a wait is needed.
        auto stream = XMPPStream::stream();
        XMPPErrorPtr error;
        EXPECT_FALSE(stream->connectWithTimeout(5, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), XMPPStreamInvalidProperty);
    }
    // A server that accepts and stays silent: the connect time-out (on the one clock) ends it.
    platform::ScopedManualClock clock;
    ScriptedXMPPServer server;
    server.serve([](ScriptedXMPPServer::Connection& conn) {
        conn.readUntil("<stream:stream");
        // Keeps the socket open without a reply, so the client sees silence and not a closed
        // connection.
        conn.waitClosed(60s);
    });
    Client client(server.port());
    // The 40 seconds are measured on the manual clock installed above and pass only when the test
    // advances it.
    ASSERT_TRUE(client.stream->connectWithTimeout(40));
    XMPPErrorPtr error;
    // The refused second call must leave the first attempt and its timer alone; the time-out
    // checked below still belongs to the first call.
    EXPECT_FALSE(client.stream->connectWithTimeout(40, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), XMPPStreamInvalidState);
    // Once the header has arrived, the TCP connection is up and the client is waiting for the
    // server's reply, which is the phase the time-out has to end.
    ASSERT_TRUE(waitFor([&] { return server.received().find("<stream:stream") != std::string::npos; }));
    clock->advanceSeconds(39);
    // 39 + 1 lands exactly on the limit of 40, so a timer that needed even a little more would
    // leave the disconnect below unseen.
    clock->advanceSeconds(1);
    ASSERT_TRUE(waitFor([&] { return client.recorder->disconnected; }));
    EXPECT_TRUE(client.recorder->timedOut);
    EXPECT_EQ(client.recorder->error->code(), XMPPStreamTimedOut);
}

TEST(XMPPStream, RefusesPlainWithoutTLSAndCountsBytes) {
    ScriptedXMPPServer server;
    // Kept in a variable so that its size can be compared with the client's count of received
    // bytes.
    const std::string served = ScriptedXMPPServer::header() + kFeaturesPlainOnly;
    server.serve([&](ScriptedXMPPServer::Connection& conn) {
        if (!conn.readUntil("<stream:stream")) return;
        conn.write(served);
        conn.waitClosed();
    });
    Client client(server.port());
    ASSERT_TRUE(client.stream->connectWithTimeout(XMPPStreamTimeoutNone));
    ASSERT_TRUE(waitFor([&] { return client.recorder->connected; }));
    EXPECT_FALSE(client.stream->isSecure());
    // This tells what the server offers, not what the stream will agree to use, which is why it is
    // true although both sign-ins below are refused.
    EXPECT_TRUE(client.stream->supportsPlainAuthentication());

    XMPPErrorPtr error;
    // Both ways in are tried: the stream choosing a mechanism from a password, and a caller
    // handing it a PLAIN object. Each must refuse in the call itself, before anything is sent.
    EXPECT_FALSE(client.stream->authenticateWithPassword("secret", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), XMPPStreamUnsupportedAction);
    // Cleared so that the next check cannot pass on the error left by the first refusal.
    error.reset();
    EXPECT_FALSE(client.stream->authenticate(std::make_shared<XMPPPlainAuthentication>("user", "secret"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), XMPPStreamUnsupportedAction);

    // The counters match the bytes that crossed the socket both ways.
    ASSERT_TRUE(waitFor([&] { return client.stream->numberOfBytesReceived() == served.size(); }));
    // The refused sign-ins must have added nothing, so the count still equals what the server has
    // read.
    EXPECT_EQ(client.stream->numberOfBytesSent(), server.received().size());

    client.stream->disconnectAfterSending();
    ASSERT_TRUE(waitFor([&] { return client.recorder->disconnected && server.finished(); }));
    EXPECT_FALSE(client.recorder->error);
    EXPECT_EQ(server.received().find("<auth"), std::string::npos) << "no credentials may leave";
    EXPECT_NE(server.received().find("</stream:stream>"), std::string::npos);
}

TEST(XMPPStream, AnswersIQsAndKeepsAlive) {
    platform::ScopedManualClock clock;
    ScriptedXMPPServer server;
    // Written by the server's script and read by the main thread while the script is still
    // running, hence atomic.
    std::atomic<bool> answered{false};
    server.serve([&](ScriptedXMPPServer::Connection& conn) {
        if (!conn.readUntil("<stream:stream")) return;
        conn.write(ScriptedXMPPServer::header() + kFeaturesScram);
        conn.write("<iq type='get' id='q1' from='fake.test'><query xmlns='urn:unknown'/></iq>");
        conn.write("<iq type='get' id='p1' from='fake.test'><ping xmlns='urn:xmpp:ping'/></iq>");
        // The second search runs only if the first succeeds, so the flag is true only when both
        // replies were seen. The text is matched exactly, including quotes and attribute order, so
        // a change in how stanzas are serialised shows up here.
        answered = conn.readUntil("id=\"q1\"><query xmlns=\"urn:unknown\"/><error type=\"cancel\">"
                                  "<service-unavailable xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>") &&
                   conn.readUntil("<iq type=\"result\" to=\"fake.test\" id=\"p1\"/>");
        conn.waitClosed(60s);
    });
    Client client(server.port());
    auto ping = XMPPPing::ping();
    // Activated before the connect because the server sends its ping straight after the features.
    ASSERT_TRUE(ping->activate(client.stream));
    ASSERT_TRUE(client.stream->connectWithTimeout(XMPPStreamTimeoutNone));
    ASSERT_TRUE(waitFor([&] { return client.recorder->connected; }));
    // An unknown query is refused with service-unavailable; a ping is answered by the module.
    ASSERT_TRUE(waitFor([&] { return answered.load(); }));

    client.stream->setKeepAliveInterval(30);
    // Lets all earlier traffic arrive first, so that growth by a single byte afterwards can only
    // be the keep-alive.
    ASSERT_TRUE(waitFor([&] { return server.received().size() == client.stream->numberOfBytesSent(); }));
    const auto before = client.stream->numberOfBytesSent();
    // The interval reaches the I/O thread asynchronously, so the clock may move before the
    // keep-alive is armed: step it by the interval until the first one goes out.
    for (int step = 0; step < 10 && client.stream->numberOfBytesSent() == before; ++step) {
        clock->advanceSeconds(30);
        platform::RunLoop::main().runUntil([&] { return client.stream->numberOfBytesSent() != before; },
                                           platform::seconds(5));
    }
    ASSERT_EQ(client.stream->numberOfBytesSent(), before + 1);
    ASSERT_TRUE(waitFor([&] { return server.received().size() == before + 1; }));
    EXPECT_EQ(server.received().back(), ' ');
    // One more interval must give one more byte, which shows that the keep-alive is armed again
    // after it fires.
    clock->advanceSeconds(30);
    ASSERT_TRUE(waitFor([&] { return client.stream->numberOfBytesSent() == before + 2; }));
    client.stream->disconnect();
    ASSERT_TRUE(waitFor([&] { return client.recorder->disconnected; }));
    EXPECT_FALSE(client.recorder->error);
}

// A stanza handed to a stream that cannot write it is reported failed, even when the caller lets
// go of the stream right after handing it over (the stream ends before its I/O thread gets to it).
TEST(XMPPStream, StanzaOfAStreamReleasedAtOnceIsStillReportedFailed) {
    struct Failed : XMPPStreamDelegate {
        void xmppStreamDidFailToSendMessage(XMPPStream&, const XMPPMessagePtr& m, const XMPPErrorPtr&) override {
            ids.push_back(m->elementID());
        }
        std::vector<std::string> ids;  // main thread only
    };
    // One delegate serves all ten streams and is held by the test, so it outlives each stream that
    // reports to it.
    auto failed = std::make_shared<Failed>();
    std::vector<std::string> handedOver;
    for (int i = 0; i < 10; ++i) {
        // The test's only reference to the stream ends with this pass of the loop, right after the
        // message is handed over.
        auto stream = XMPPStream::stream();
        stream->addDelegate(failed, platform::DispatchQueue::main());
        auto message = XMPPMessage::messageWithType("chat");
        handedOver.push_back("m-" + std::to_string(i));
        message->addAttributeWithName("id", handedOver.back());
        message->addBody("never written");
        // The stream was never connected, so the message cannot be written and a failure report is
        // the only possible outcome.
        stream->sendElement(message);
    }
    // Waiting for at least ten reports, not exactly ten, lets a duplicate through to the
    // comparison below instead of stalling here.
    ASSERT_TRUE(waitFor([&] { return failed->ids.size() >= handedOver.size(); }))
        << failed->ids.size() << " of " << handedOver.size() << " reported";
    // Reports from different streams may arrive in any order. With both lists sorted, equality
    // means that each id from m-0 to m-9 was reported exactly once.
    std::sort(failed->ids.begin(), failed->ids.end());
    std::sort(handedOver.begin(), handedOver.end());
    EXPECT_EQ(failed->ids, handedOver);
}

}  // namespace
