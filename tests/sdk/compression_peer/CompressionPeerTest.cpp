// Stream compression negotiated by XMPPCompressionNegotiator against the local messaging
// service with compression offered and not offered: what goes over the wire, the same
// exchange either way, the byte counters' saving; and, against a scripted server, a refused
// request and a corrupt compressed input.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "support/LoopbackServer.h"
#include "Utility/IMCommon/XMPPManager/XMPPCompressionNegotiator.h"
#include "peers/messaging/MessagingService.h"
#include "platform/dispatch/RunLoop.h"
#include "xmpp/XMPPStream.h"

namespace {

using kqtest::RecordingRelay;
using kqtest::ScriptedXMPPServer;
using peers::MessagingService;
using peers::MessagingServiceOptions;

// Drives the main run loop until the condition holds, and returns false if 30 seconds pass first.
// The recorders are registered on the main queue, so a test has to wait here instead of blocking
// the thread, or their callbacks would not run.
bool waitFor(const std::function<bool()>& condition) {
    return platform::RunLoop::main().runUntil(condition, platform::seconds(30));
}

// Inflates bytes that start a zlib stream; nullopt when they are not zlib data.
std::optional<std::string> inflateAll(const std::string& bytes) {
    // Zero initialisation matters: null allocator fields make zlib use its own allocation
    // functions.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    int rc = Z_OK;
    // A full buffer means more output may be pending, so the loop runs until a pass leaves room.
    // Text of 40000 bytes takes three passes of 16384, 16384 and 7232 bytes, and the last leaves
    // 9152 bytes unused.
    do {
        char buf[16384];
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_SYNC_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible, which happens when the previous
        // pass filled the buffer exactly or when the input is empty. A stream cut short therefore
        // yields the text so far, and empty input yields an empty string, not nullopt, so callers
        // also look for the text they expect.
        if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) break;
        out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    // Runs after the early break too, so the inflate state is released for bad data as well; rc
    // keeps the verdict for the check below.
    inflateEnd(&z);
    if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) return std::nullopt;
    return out;
}

// Turns the stream's callbacks into plain fields that the wait conditions read. Both the callbacks
// and the conditions run on the main thread, which is why the fields need no lock.
struct Recorder : XMPPStreamDelegate {
    bool connected = false, authenticated = false, disconnected = false;
    int negotiationStarts = 0;
    XMPPErrorPtr error;
    std::vector<std::string> bodies;
    void xmppStreamDidStartNegotiation(XMPPStream&) override { ++negotiationStarts; }
    void xmppStreamDidConnect(XMPPStream&) override { connected = true; }
    void xmppStreamDidAuthenticate(XMPPStream&) override { authenticated = true; }
    void xmppStreamDidReceiveMessage(XMPPStream&, const XMPPMessagePtr& m) override {
        // Stanzas without a chat body are left out, so the size of bodies can be compared with the
        // number of messages sent.
        if (m->isChatMessageWithBody()) bodies.push_back(m->body());
    }
    // The error is stored as delivered and may be null; the tests take a null error after a
    // disconnect as an orderly close.
    void xmppStreamDidDisconnectWithError(XMPPStream&, const XMPPErrorPtr& e) override {
        disconnected = true;
        error = e;
    }
};

// One account's stream with the recorder and negotiator attached to it. The three are held by
// shared pointers, so a copy of a Client still refers to the same connection and the same recorded
// state.
struct Client {
    std::shared_ptr<XMPPStream> stream = XMPPStream::stream();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<XMPPCompressionNegotiator> negotiator = std::make_shared<XMPPCompressionNegotiator>();
    std::string user;
    std::string password;

    // The wait also ends on a disconnect, so a rejected connection fails at once and does not use
    // up the 30 seconds. The last operand then tells the two outcomes apart.
    bool connect() {
        return stream->connectWithTimeout(XMPPStreamTimeoutNone) &&
               waitFor([&] { return recorder->connected || recorder->disconnected; }) && recorder->connected;
    }
    // Each step runs only if the one before it succeeded, so the password is not sent on a stream
    // that failed to connect. False can thus mean a failure at any step; the recorder's error
    // gives the detail.
    bool signIn() {
        return connect() && stream->authenticateWithPassword(password) &&
               waitFor([&] { return recorder->authenticated || recorder->disconnected; }) && recorder->authenticated;
    }
    // Waits for the disconnect callback, because the recorder's error and the negotiator's state
    // after closing are checked right after this call.
    void closeAndWait() {
        stream->disconnectAfterSending();
        waitFor([&] { return recorder->disconnected; });
    }
};

// Accepts a null error and gives an empty string, so it can be streamed into any assertion
// message.
std::string describe(const XMPPErrorPtr& error) {
    return error ? error->domain() + " " + std::to_string(error->code()) + " " + error->localizedDescription() : "";
}

// Holds two messaging services for the whole suite, one with default options and one with
// compression switched off. Tests share them but not accounts: the running counter gives each
// client its own user.
class CompressionPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Both services are created before the first assertion. An assertion that fails leaves
        // this function early, and the teardown then still has two valid pointers to delete.
        compressing = new MessagingService();
        MessagingServiceOptions options;
        options.compression = false;
        plain = new MessagingService(options);
        ASSERT_TRUE(compressing->start()) << compressing->lastError();
        ASSERT_TRUE(plain->start()) << plain->lastError();
    }
    static void TearDownTestSuite() {
        delete compressing;
        delete plain;
        compressing = plain = nullptr;
    }

    // A fresh account and a stream for it with compression enabled, connecting to `port`
    // (the service's own port when 0).
    static Client client(MessagingService& service, XMPPStreamStartTLSPolicy policy, int port = 0) {
        Client c;
        // The first call gives member1 with password pw-member1, the next member2, and so on
        // across all tests of the suite.
        c.user = "member" + std::to_string(++accounts);
        c.password = "pw-" + c.user;
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns a Client.
        EXPECT_TRUE(service.createAccount(c.user, c.password)) << service.lastError();
        c.stream->setHostName(service.host());
        // A relay's port takes the place of the service's own here, while the account, domain and
        // CA file still come from the service.
        c.stream->setHostPort(static_cast<std::uint16_t>(port ? port : service.c2sPort()));
        c.stream->setMyJID(XMPPJID::jidWithUser(c.user, service.domain(), "phone"));
        c.stream->setStartTLSPolicy(policy);
        c.stream->setTrustedCAFile(service.caFile().string());
        // The negotiator and the delegate are attached before the caller connects, so the first
        // features and callbacks already reach them.
        c.stream->setFeatureNegotiator(c.negotiator);
        c.stream->addDelegate(c.recorder, platform::DispatchQueue::main());
        return c;
    }

    static MessagingService* compressing;
    static MessagingService* plain;
    static inline int accounts = 0;
};

MessagingService* CompressionPeerTest::compressing = nullptr;
MessagingService* CompressionPeerTest::plain = nullptr;

// A plain (no TLS) stream through a recording relay, so the test sees the bytes as they pass.
TEST_F(CompressionPeerTest, WireBytesWithCompressionOfferedAndNotOffered) {
    struct Case {
        const char* label;
        MessagingService* service;
        bool offered;
    };
    const Case cases[] = {{"offered", compressing, true}, {"not offered", plain, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own relay and account, so the recorded bytes belong to one stream
        // only and offsets into them are meaningful.
        RecordingRelay relay(c.service->c2sPort());
        Client cl = client(*c.service, XMPPStreamStartTLSPolicyAllowed, relay.port());
        ASSERT_TRUE(cl.signIn()) << describe(cl.recorder->error);
        // The method reads 1 while zlib is in use and 0 otherwise, and a compressor object exists
        // only in the first case.
        EXPECT_EQ(cl.negotiator->compressionMethod(), c.offered ? 1 : 0);
        EXPECT_EQ(cl.negotiator->xmppCompressor() != nullptr, c.offered);

        const std::string body = "a message to myself through the relay";
        // The message is addressed to the sender's own JID, so one client makes the body cross the
        // wire in both directions.
        auto message = XMPPMessage::messageWithType("chat", cl.stream->myJID(), "self-2");
        message->addBody(body);
        cl.stream->sendElement(message);
        ASSERT_TRUE(waitFor([&] { return !cl.recorder->bodies.empty(); }));
        EXPECT_EQ(cl.recorder->bodies[0], body);
        cl.closeAndWait();
        EXPECT_FALSE(cl.recorder->error) << describe(cl.recorder->error);
        // Closing the stream puts the negotiator back to 0, also after a session that was
        // compressed.
        EXPECT_EQ(cl.negotiator->compressionMethod(), 0);

        // This must match the client's serialisation byte for byte, quotes included: it is
        // searched for in the raw bytes, and its length later marks where the compressed data
        // begins.
        const std::string compress = "<compress xmlns=\"http://jabber.org/protocol/compress\">"
                                     "<method>zlib</method></compress>";
        if (!c.offered) {
            // The closing tag is awaited first, so that the absence of a request is judged on the
            // complete client output and not on bytes still under way.
            ASSERT_TRUE(waitFor([&] { return relay.fromClient().find("</stream:stream>") != std::string::npos; }));
            EXPECT_EQ(relay.fromClient().find("compress"), std::string::npos);
            EXPECT_NE(relay.fromClient().find(body), std::string::npos);
            continue;
        }
        // The features after authentication offer compression, and the first element the
        // client sends after them is the request, right behind the restarted stream's header.
        const std::string toServer = relay.fromClient();
        const std::size_t request = toServer.find(compress);
        ASSERT_NE(request, std::string::npos) << toServer;
        // Searching backwards from the request finds the nearest header, since earlier headers
        // were sent before authentication. If that header's closing bracket is at offset 899, the
        // request has to start at 900, with nothing in between.
        const std::size_t header = toServer.rfind("<stream:stream", request);
        ASSERT_NE(header, std::string::npos);
        EXPECT_EQ(toServer.find('>', header) + 1, request) << toServer.substr(header, request - header);
        const std::string fromServer = relay.fromServer();
        const std::size_t answer = fromServer.find("<compressed ");
        ASSERT_NE(answer, std::string::npos);
        // Takes the last features element ahead of the answer, so that an offer in an earlier
        // features element would not satisfy the check.
        const std::size_t features = fromServer.rfind("<stream:features", answer);
        ASSERT_NE(features, std::string::npos);
        EXPECT_NE(fromServer.substr(features, answer - features).find("http://jabber.org/features/compress"),
                  std::string::npos);

        // Every byte after the request and after the answer is one zlib stream each way.
        std::optional<std::string> sent, received;
        // The relay is read again on every try because the closing tag may still be passing
        // through. Each try inflates from the first byte after the request, as a zlib stream
        // cannot be decoded from the middle. The last result stays in sent for the failure
        // message.
        ASSERT_TRUE(waitFor([&] {
            sent = inflateAll(relay.fromClient().substr(request + compress.size()));
            return sent && sent->find("</stream:stream>") != std::string::npos;
        })) << (sent ? *sent : "not zlib data");
        // A reverse search limited to position 0 works as a prefix test: the compressed data has
        // to open with a new stream header.
        EXPECT_EQ(sent->rfind("<stream:stream", 0), 0u) << *sent;
        EXPECT_NE(sent->find(body), std::string::npos);
        // The body is found in the inflated text above but must not appear in the raw bytes, which
        // shows that it did not also travel in clear.
        EXPECT_EQ(relay.fromClient().find(body), std::string::npos);
        // Skips the two characters that end the answer element: if they are at offset 60, the
        // compressed data starts at 62. The copy in fromServer was taken after the message had
        // arrived and the stream had closed, so no further wait is needed.
        received = inflateAll(fromServer.substr(fromServer.find("/>", answer) + 2));
        ASSERT_TRUE(received);
        EXPECT_NE(received->find("<stream:stream"), std::string::npos);
        EXPECT_NE(received->find(body), std::string::npos);
        EXPECT_EQ(fromServer.find(body), std::string::npos);
    }
}

// Two members chat over TLS with compression offered and not; the messages arrive the same
// and the byte counters show what compression saves on the same exchange.
TEST_F(CompressionPeerTest, SameExchangeEitherWayAndCountersShowTheSaving) {
    struct Counted {
        std::uint64_t sent = 0, received = 0;
    };
    // Keyed by whether compression was offered, so the results of both passes can be compared
    // after the loop.
    std::map<bool, Counted> counted;
    constexpr int kMessages = 20;
    for (bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "offered" : "not offered");
        MessagingService& service = offered ? *compressing : *plain;
        Client a = client(service, XMPPStreamStartTLSPolicyPreferred);
        Client b = client(service, XMPPStreamStartTLSPolicyPreferred);
        ASSERT_TRUE(a.signIn()) << describe(a.recorder->error);
        ASSERT_TRUE(b.signIn()) << describe(b.recorder->error);
        // TLS is required to be active here, so the counters compare compression on encrypted
        // streams.
        EXPECT_TRUE(a.stream->isSecure());
        EXPECT_EQ(a.negotiator->compressionMethod(), offered ? 1 : 0);
        EXPECT_EQ(b.negotiator->compressionMethod(), offered ? 1 : 0);

        // The baseline is taken after sign-in, so the differences leave out the bytes of
        // connecting and authenticating.
        const auto sentBefore = a.stream->numberOfBytesSent();
        const auto receivedBefore = a.stream->numberOfBytesReceived();
        std::vector<std::string> toB, toA;
        for (int i = 0; i < kMessages; ++i) {
            // Both passes send the same bodies, and the repeated wording gives the compressor
            // something to save. The lists double as the expected results.
            toB.push_back("{\"type\":\"txt\",\"msg\":\"message " + std::to_string(i) +
                          " from a, with the words a chat repeats often\",\"ext\":{\"em_robot\":false}}");
            toA.push_back("{\"type\":\"txt\",\"msg\":\"reply " + std::to_string(i) +
                          " from b, with the words a chat repeats often\",\"ext\":{\"em_robot\":false}}");
            auto m = XMPPMessage::messageWithType("chat", b.stream->myJID(), "a-" + std::to_string(i));
            m->addBody(toB.back());
            a.stream->sendElement(m);
            auto r = XMPPMessage::messageWithType("chat", a.stream->myJID(), "b-" + std::to_string(i));
            r->addBody(toA.back());
            b.stream->sendElement(r);
        }
        ASSERT_TRUE(waitFor([&] {
            // Each side must reach 20 bodies. The comparisons that follow are of whole vectors, so
            // order and content count as well.
            return a.recorder->bodies.size() == toA.size() && b.recorder->bodies.size() == toB.size();
        }));
        EXPECT_EQ(a.recorder->bodies, toA);
        EXPECT_EQ(b.recorder->bodies, toB);
        // Read before the streams are closed, so the closing traffic stays out of the figures.
        counted[offered] = {a.stream->numberOfBytesSent() - sentBefore,
                            a.stream->numberOfBytesReceived() - receivedBefore};
        a.closeAndWait();
        b.closeAndWait();
        EXPECT_FALSE(a.recorder->error) << describe(a.recorder->error);
        EXPECT_FALSE(b.recorder->error) << describe(b.recorder->error);
    }
    // The casts match the %llu format whatever type the platform uses for 64-bit integers.
    std::printf("exchange of %d messages each way, bytes sent/received by one side: "
                "compressed %llu/%llu, uncompressed %llu/%llu\n",
                kMessages, static_cast<unsigned long long>(counted[true].sent),
                static_cast<unsigned long long>(counted[true].received),
                static_cast<unsigned long long>(counted[false].sent),
                static_cast<unsigned long long>(counted[false].received));
    EXPECT_GT(counted[false].sent, 0u);
    // Compression has to save more than half in each direction. With 9000 bytes uncompressed, 4499
    // compressed bytes pass (8998 is below 9000) and 4500 fail.
    EXPECT_LT(counted[true].sent * 2, counted[false].sent);
    EXPECT_LT(counted[true].received * 2, counted[false].received);
}

// The opening a scripted server gives: its header and features offering compression.
std::string scriptedOpening() {
    // Compression is offered in the very first features, without TLS or authentication, so a
    // client reaches the compression request at once.
    return ScriptedXMPPServer::header() +
           "<stream:features><compression xmlns='http://jabber.org/features/compress'>"
           "<method>zlib</method></compression></stream:features>";
}

std::shared_ptr<XMPPStream> scriptedStream(const ScriptedXMPPServer& server, const std::shared_ptr<Recorder>& recorder,
                                           const std::shared_ptr<XMPPStreamFeatureNegotiator>& negotiator) {
    auto stream = XMPPStream::stream();
    stream->setHostName("127.0.0.1");
    stream->setHostPort(server.port());
    // The scripts recognise the end of the client's header by this domain followed by the closing
    // quote and bracket, so the domain must be changed in both places together.
    stream->setMyJID(XMPPJID::jidWithUser("member", "tessavo.test", "phone"));
    stream->setFeatureNegotiator(negotiator);
    stream->addDelegate(recorder, platform::DispatchQueue::main());
    return stream;
}

// Plays two server answers to the compression request. After a refusal the stream must still
// connect and close normally without compression; after an acceptance followed by garbage it must
// close with the inflate error.
TEST(CompressionScriptedServerTest, RefusedRequestGoesOnUncompressedAndCorruptInputCloses) {
    enum class Answer { failure, compressedThenGarbage };
    struct Case {
        const char* label;
        Answer answer;
    };
    const Case cases[] = {{"failure answer", Answer::failure},
                          {"corrupt compressed input", Answer::compressedThenGarbage}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The script writes these while the test reads them, hence the atomics and the mutex. They
        // are declared before the server, so they are destroyed after it, also when an assertion
        // leaves the loop body early.
        std::atomic<bool> restartedCompressed{false}, closedByClient{false};
        std::string afterRequest;
        std::mutex afterRequestMutex;
        ScriptedXMPPServer server([&](ScriptedXMPPServer::Connection& conn) {
            if (!conn.readUntil("tessavo.test'>")) return;
            conn.write(scriptedOpening());
            if (!conn.readUntil("</compress>")) return;
            // 11 is the length of the closing tag searched for, so end is the offset of the first
            // byte after the request: a tag found at 80 gives 91.
            const std::size_t end = conn.received().find("</compress>") + 11;
            if (c.answer == Answer::failure) {
                conn.write("<failure xmlns='http://jabber.org/protocol/compress'><setup-failed/></failure>");
            } else {
                conn.write("<compressed xmlns='http://jabber.org/protocol/compress'/>");
                // The client restarts its stream through zlib before anything else.
                restartedCompressed = conn.readUntil([end](const std::string& received) {
                    auto text = inflateAll(received.substr(end));
                    // Looking for the header is necessary because an empty tail inflates
                    // successfully to an empty string.
                    return text && text->find("<stream:stream") != std::string::npos;
                });
                // A zlib stream starts with two bytes whose big-endian value is a multiple of 31.
                // Here they are 0x74 and 0x68, or 29800, which leaves a remainder of 9, so
                // inflating fails at the header.
                conn.write("these bytes are no zlib stream");
            }
            // The tail is copied only after this wait, so it includes what the client sends while
            // closing.
            closedByClient = conn.waitClosed();
            std::lock_guard lock(afterRequestMutex);
            afterRequest = conn.received().substr(end);
        });
        auto recorder = std::make_shared<Recorder>();
        auto negotiator = std::make_shared<XMPPCompressionNegotiator>();
        auto stream = scriptedStream(server, recorder, negotiator);
        ASSERT_TRUE(stream->connectWithTimeout(XMPPStreamTimeoutNone));

        if (c.answer == Answer::failure) {
            // Compression stays off and the negotiation goes on with the same features.
            ASSERT_TRUE(waitFor([&] { return recorder->connected || recorder->disconnected; }));
            EXPECT_TRUE(recorder->connected) << describe(recorder->error);
            EXPECT_EQ(negotiator->compressionMethod(), 0);
            stream->disconnectAfterSending();
            // Waiting for the script to finish as well ensures that afterRequest has been filled
            // in before it is compared.
            ASSERT_TRUE(waitFor([&] { return recorder->disconnected && server.finished(); }));
            EXPECT_FALSE(recorder->error) << describe(recorder->error);
            std::lock_guard lock(afterRequestMutex);
            // Exact equality rules out a restarted stream header or any compressed bytes after the
            // refusal: the closing tag is all the client may send.
            EXPECT_EQ(afterRequest, "</stream:stream>");
        } else {
            ASSERT_TRUE(waitFor([&] { return recorder->disconnected && server.finished(); }));
            EXPECT_TRUE(restartedCompressed);
            EXPECT_TRUE(closedByClient);
            // The garbage arrives before the restarted stream has features, so the connection must
            // not have been reported.
            EXPECT_FALSE(recorder->connected);
            // ASSERT is needed because the next lines dereference the error.
            ASSERT_TRUE(recorder->error);
            EXPECT_EQ(recorder->error->domain(), XMPPCompressionErrorDomain);
            EXPECT_EQ(recorder->error->code(), XMPPCompressionInflateFailed);
            EXPECT_EQ(negotiator->compressionMethod(), 0);
            EXPECT_TRUE(stream->isDisconnected());
        }
    }
}

// A filter whose compression fails: the stream must close with the filter's error and write
// nothing of the failed block (not even a substitute).
struct FailingDeflateNegotiator : XMPPStreamFeatureNegotiator {
    struct Filter : XMPPStreamByteFilter {
        XMPPErrorPtr failed;
        // Records the error and returns a single space as a visible marker. If the stream wrote
        // the result without asking failure(), that space would show up at the server.
        platform::Data outgoing(const platform::Data&) override {
            failed = XMPPError::errorWithDomain(XMPPCompressionErrorDomain, XMPPCompressionDeflateFailed, "deflate");
            return {' '};
        }
        platform::Data incoming(const platform::Data& data) override { return data; }
        XMPPErrorPtr failure() const override { return failed; }
    };
    // Makes the request without looking at the features, which is enough here because the scripted
    // opening offers zlib.
    XMPPElementPtr requestForFeatures(XMPPStream&, const XMPPElementPtr&) override {
        auto request = XMPPElement::elementWithName("compress", kXMPPCompressProtocolNamespace);
        request->addChild(XMPPElement::elementWithNameStringValue("method", "zlib"));
        return request;
    }
    // Any response switches the filter on. The next block to go out is the restarted stream's
    // header, so that is the one that fails.
    std::shared_ptr<XMPPStreamByteFilter> handleResponse(XMPPStream&, const XMPPElementPtr&) override {
        return std::make_shared<Filter>();
    }
};

TEST(CompressionScriptedServerTest, FailedOutgoingBlockClosesTheStreamWithoutWritingIt) {
    std::atomic<bool> closedByClient{false};
    std::string afterAnswer;
    std::mutex afterAnswerMutex;
    ScriptedXMPPServer server([&](ScriptedXMPPServer::Connection& conn) {
        if (!conn.readUntil("tessavo.test'>")) return;
        conn.write(scriptedOpening());
        if (!conn.readUntil("</compress>")) return;
        conn.write("<compressed xmlns='http://jabber.org/protocol/compress'/>");
        // Input received beyond this offset would have gone through the failing filter, and the
        // test expects none.
        const std::size_t end = conn.received().size();
        closedByClient = conn.waitClosed();
        std::lock_guard lock(afterAnswerMutex);
        afterAnswer = conn.received().substr(end);
    });
    auto recorder = std::make_shared<Recorder>();
    auto stream = scriptedStream(server, recorder, std::make_shared<FailingDeflateNegotiator>());
    ASSERT_TRUE(stream->connectWithTimeout(XMPPStreamTimeoutNone));
    ASSERT_TRUE(waitFor([&] { return recorder->disconnected && server.finished(); }));
    EXPECT_TRUE(closedByClient);
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->domain(), XMPPCompressionErrorDomain);
    EXPECT_EQ(recorder->error->code(), XMPPCompressionDeflateFailed);
    // The restart whose header failed reports no new negotiation after the close (events
    // queued before this block run before it).
    bool drained = false;
    platform::DispatchQueue::main()->async([&] { drained = true; });
    ASSERT_TRUE(waitFor([&] { return drained; }));
    // The single start belongs to the first stream; a second would mean that the restart was
    // reported although its header was not written.
    EXPECT_EQ(recorder->negotiationStarts, 1);
    std::lock_guard lock(afterAnswerMutex);
    EXPECT_EQ(afterAnswer, "");
}

}  // namespace
