// What the service records of a client's version answer and time-statistics presence,
// sent by a bare XMPPStream the way the session layer sends them.
#include <gtest/gtest.h>

#include "peers/messaging/MessagingService.h"
#include "support/SharedMessagingService.h"
#include "platform/dispatch/RunLoop.h"
#include "xmpp/XMPPStream.h"

namespace {

using peers::MessagingService;

// Runs the main run loop while it waits, because the delegate callbacks are queued on the main
// queue; a plain sleep would keep them from arriving. Gives false when 30 seconds pass first.
bool waitFor(const std::function<bool()>& condition) {
    return platform::RunLoop::main().runUntil(condition, platform::seconds(30));
}

// Collects what the stream reports for the tests to poll. The flags are set and not cleared again,
// and the IQs pile up over the whole session, so a search has to pick by id.
struct Recorder : XMPPStreamDelegate {
    bool authenticated = false, disconnected = false, connected = false;
    std::vector<XMPPIQPtr> iqs;
    void xmppStreamDidConnect(XMPPStream&) override { connected = true; }
    void xmppStreamDidAuthenticate(XMPPStream&) override { authenticated = true; }
    bool xmppStreamDidReceiveIQ(XMPPStream&, const XMPPIQPtr& iq) override {
        iqs.push_back(iq);
        return true;
    }
    void xmppStreamDidDisconnectWithError(XMPPStream&, const XMPPErrorPtr&) override { disconnected = true; }
};

class ClientInfo : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.isRunning()) << service.lastError(); }

    struct Session {
        std::shared_ptr<XMPPStream> stream = XMPPStream::stream();
        std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    };

    // Checks with EXPECT because gtest's ASSERT macros need a function that returns void. After a
    // failure it therefore goes on and still returns the session.
    Session signIn(const std::string& user) {
        Session s;
        EXPECT_TRUE(service.createAccount(user, "pw-" + user));
        s.stream->setHostName(service.host());
        s.stream->setHostPort(static_cast<std::uint16_t>(service.c2sPort()));
        s.stream->setMyJID(XMPPJID::jidWithUser(user, service.domain(), "phone"));
        s.stream->setStartTLSPolicy(XMPPStreamStartTLSPolicyPreferred);
        // The stream has to be given the service's own CA file to verify its certificate when TLS
        // is started.
        s.stream->setTrustedCAFile(service.caFile().string());
        // Added before connecting, so the connect callback is not missed, and on the main queue,
        // which is the one waitFor runs.
        s.stream->addDelegate(s.recorder, platform::DispatchQueue::main());
        EXPECT_TRUE(s.stream->connectWithTimeout(XMPPStreamTimeoutNone));
        // Waiting for either outcome lets a dropped connection end the wait at once instead of
        // after the full 30 seconds.
        EXPECT_TRUE(waitFor([&] { return s.recorder->connected || s.recorder->disconnected; }));
        EXPECT_TRUE(s.stream->authenticateWithPassword("pw-" + user));
        EXPECT_TRUE(waitFor([&] { return s.recorder->authenticated || s.recorder->disconnected; }));
        EXPECT_TRUE(s.recorder->authenticated);
        return s;
    }

    // Sends the stanzas, then a ping: once its answer is back the server has handled them.
    void sendAndSettle(Session& s, const std::vector<std::string>& stanzas) {
        for (const auto& xml : stanzas) s.stream->sendElement(XMPPElement::elementWithXMLString(xml));
        // The counter belongs to the fixture and is raised before use, giving settle-1, settle-2
        // and so on across both sessions, so an old answer cannot satisfy a new wait.
        const std::string id = "settle-" + std::to_string(++pings);
        s.stream->sendElement(XMPPElement::elementWithXMLString(
            "<iq type='get' id='" + id + "' to='" + service.domain() + "'><ping xmlns='urn:xmpp:ping'/></iq>"));
        // The ping settles the stanzas before it because a server handles the stanzas of one
        // stream in order. A timeout ends only this helper; the test itself goes on.
        ASSERT_TRUE(waitFor([&] {
            for (const auto& iq : s.recorder->iqs)
                if (iq->elementID() == id) return true;
            return false;
        }));
    }

    std::string versionIQ(const std::string& version) const {
        // Typed as a result although nothing asked for it, and without an id: the service has to
        // take it as a report.
        return "<iq type='result' to='" + service.domain() +
               "'><query xmlns='jabber:iq:version'><name>tessavo</name><version>" + version +
               "</version><os>ios</os></query></iq>";
    }

    MessagingService& service = kqtest::sharedMessagingService();
    const std::string erinName = kqtest::uniqueName("erin"), frankName = kqtest::uniqueName("frank");
    int pings = 0;
};

TEST_F(ClientInfo, RecordsTheVersionAnswerAndTheLastTimeStatisticsPerUser) {
    Session erin = signIn(erinName);
    Session frank = signIn(frankName);
    // Before any report the record is an empty object, so what is found later comes from the
    // stanzas sent below.
    EXPECT_EQ(service.receivedClientInfo(erinName), platform::Value::object());

    sendAndSettle(erin, {versionIQ("2.26"),
                         "<presence type='time_statistics' id='F1E2D3C4-0000-4000-8000-000000000001'>"
                         "<im_login_time>850</im_login_time><chat_login_time>1210</chat_login_time>"
                         "<version>2.26</version><os>ios</os></presence>",
                         "<presence type='time_statistics' id='F1E2D3C4-0000-4000-8000-000000000002'>"
                         "<im_login_time>95</im_login_time><version>2.26</version><os>ios</os></presence>"});
    // Frank reports a version only, to show that the records are kept per user and that erin's
    // statistics do not turn up in his.
    sendAndSettle(frank, {versionIQ("3.104")});

    // The version answer carries no id; the server must not answer it with an error.
    for (auto* s : {&erin, &frank}) {
        for (const auto& iq : s->recorder->iqs) EXPECT_FALSE(iq->isErrorIQ()) << iq->compactXMLString();
    }

    // The version record joins the query's children with the IQ's to attribute. The second
    // presence replaces the first whole: im_login_time goes from 850 to 95, and the
    // chat_login_time of 1210 is gone, not carried over.
    const platform::Value erinInfo = service.receivedClientInfo(erinName);
    EXPECT_EQ(erinInfo["version"],
              (platform::Value{{"name", "tessavo"}, {"version", "2.26"}, {"os", "ios"}, {"to", service.domain()}}))
        << erinInfo.dump();
    // The last presence counts; a duration it leaves out is absent.
    EXPECT_EQ(erinInfo["time_statistics"], (platform::Value{{"im_login_time", "95"},
                                                            {"version", "2.26"},
                                                            {"os", "ios"},
                                                            {"id", "F1E2D3C4-0000-4000-8000-000000000002"}}))
        << erinInfo.dump();
    const platform::Value frankInfo = service.receivedClientInfo(frankName);
    EXPECT_EQ(frankInfo["version"]["version"], "3.104");
    // The key must be missing altogether, not present with an empty value.
    EXPECT_FALSE(frankInfo.contains("time_statistics"));

    // Ordinary presence is not taken for a report.
    sendAndSettle(erin, {"<presence/>"});
    // Compares the whole record, so the plain presence may neither add a field nor wipe the
    // earlier report.
    EXPECT_EQ(service.receivedClientInfo(erinName), erinInfo);
}

}  // namespace
