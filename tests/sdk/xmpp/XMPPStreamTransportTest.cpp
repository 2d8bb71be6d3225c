// The stream's transport over a loopback socket driven by the test's own I/O context, so the
// order in which a write's failure and a read's data are handled is the test's choice.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <asio.hpp>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/LoopbackServer.h"
#include "xmpp/XMPPStreamTransport.h"

namespace {

using namespace std::chrono_literals;

// The transport's events in order; a failure closes it, as the stream does.
struct Events : XMPPStreamTransportDelegate {
    XMPPStreamTransport* transport = nullptr;
    bool connected = false;
    std::string read;
    std::vector<std::string> order;
    XMPPErrorPtr failure;

    void transportDidConnect() override { connected = true; }
    void transportDidReceiveBytes(std::size_t) override {}
    void transportDidReadData(const platform::Data& data) override {
        read.append(data.begin(), data.end());
        order.push_back("read");
    }
    // (element, bytes, queue empty) of each write reported; `onWrite` may write more.
    std::vector<std::tuple<XMPPElementPtr, std::size_t, bool>> written;
    std::function<void()> onWrite;
    void transportDidWrite(const XMPPElementPtr& element, std::size_t bytes, bool queueEmpty) override {
        written.emplace_back(element, bytes, queueEmpty);
        if (onWrite) onWrite();
    }
    void transportDidFail(const XMPPErrorPtr& error) override {
        failure = error;
        order.push_back("fail");
        transport->close();
    }
};

bool runUntil(asio::io_context& io, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kqtest::kLoopbackSafetyLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        io.restart();
        io.run_for(10ms);
    }
    return true;
}

// Until the peer's kernel has acknowledged every byte written on `fd`.
bool acknowledged(int fd) {
    const auto end = std::chrono::steady_clock::now() + kqtest::kLoopbackSafetyLimit;
    for (int unsent = 1; unsent > 0; std::this_thread::yield()) {
        if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || std::chrono::steady_clock::now() > end) return false;
    }
    return true;
}

// A transport connected to a loopback listener, and the server's end of the connection.
class ConnectedTransport : public ::testing::Test {
protected:
    void SetUp() override {
        events.transport = &transport;
        ASSERT_TRUE(listener.isListening());
        transport.connect("127.0.0.1", listener.port());
        ASSERT_TRUE(runUntil(io, [&] { return events.connected; }));
        server = listener.accept();
        ASSERT_GE(server, 0);
    }

    kqtest::LoopbackListener listener;
    asio::io_context io;
    Events events;
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    XMPPStreamTransport transport{io, [o = owner]() -> std::shared_ptr<void> { return o; }, events};
    int server = -1;
};

// An address is connected to without a look-up, a name after one; either way a port where
// nobody listens fails the connect with the refusal.
TEST(XMPPStreamTransport, ConnectsToAnAddressOrAName) {
    kqtest::LoopbackListener listener;
    ASSERT_TRUE(listener.isListening());
    std::uint16_t closedPort = 0;
    {
        kqtest::LoopbackListener gone;
        ASSERT_TRUE(gone.isListening());
        closedPort = gone.port();
    }
    struct Case {
        const char* host;
        std::uint16_t port;
        bool connects;
    };
    const Case cases[] = {
        {"127.0.0.1", listener.port(), true},
        {"localhost", listener.port(), true},
        {"127.0.0.1", closedPort, false},
        {"localhost", closedPort, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.connects ? " listening" : " closed"));
        asio::io_context io;
        Events events;
        auto owner = std::make_shared<int>(0);
        XMPPStreamTransport transport(io, [owner]() -> std::shared_ptr<void> { return owner; }, events);
        events.transport = &transport;
        transport.connect(c.host, c.port);
        ASSERT_TRUE(runUntil(io, [&] { return events.connected || events.failure != nullptr; }));
        EXPECT_EQ(events.connected, c.connects);
        if (c.connects) {
            const int server = listener.accept();
            ASSERT_GE(server, 0);
            const std::string hello = "<stream:stream>";
            ASSERT_TRUE(kqtest::writeAll(server, hello.data(), hello.size()));
            ASSERT_TRUE(runUntil(io, [&] { return events.read == hello; }));
            ::close(server);
            transport.close();
        } else {
            ASSERT_TRUE(events.failure);
            EXPECT_EQ(events.failure->code(), ECONNREFUSED);
        }
    }
}

// A server that writes its last words and resets the connection at once (a close with our
// bytes unread does the same): the client's next write fails while those words still wait on
// its read side. They are delivered, and the failure follows them.
TEST_F(ConnectedTransport, WordsBeforeAResetArriveBeforeTheFailure) {
    const std::string last = "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>";
    ASSERT_TRUE(kqtest::writeAll(server, last.data(), last.size()));
    ASSERT_TRUE(acknowledged(server));
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(server, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    ::close(server);

    // The write is tried at once and fails before the context runs the pending read.
    EXPECT_FALSE(transport.write("<presence/>", nullptr));
    ASSERT_TRUE(runUntil(io, [&] { return events.failure != nullptr; }));
    EXPECT_EQ(events.read, last);
    EXPECT_EQ(events.order, (std::vector<std::string>{"read", "fail"}));
}

// Writes queued behind one under way: the peer reads every byte once, in the order written, and
// each write is reported once, in order, with its own size; the queue is empty at the last
// only. A write made from a report goes behind the rest, never again what was already sent.
TEST_F(ConnectedTransport, QueuedWritesAreSentOnceAndReportedOnceInOrder) {
    std::vector<XMPPElementPtr> elements;
    std::vector<std::size_t> sizes;
    std::string expected;
    auto write = [&](const std::string& text) {
        auto element = XMPPElement::elementWithName("m");
        elements.push_back(element);
        sizes.push_back(text.size());
        expected += text;
        EXPECT_FALSE(transport.write(text, element));
    };
    constexpr int kWrites = 200;
    int fromReports = 0;
    events.onWrite = [&] {
        if (fromReports < 3) write("<from-report n='" + std::to_string(fromReports++) + "'/>");
    };
    for (int i = 0; i < kWrites; ++i) write("<m n='" + std::to_string(i) + "'>" + std::string(i * 7 % 900, 'x') + "</m>");
    ASSERT_TRUE(runUntil(io, [&] { return events.written.size() == elements.size(); }));

    std::string received;
    char buffer[65536];
    while (received.size() < expected.size()) {
        const ssize_t n = ::read(server, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        received.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(received, expected);
    ASSERT_EQ(events.written.size(), elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto& [element, bytes, queueEmpty] = events.written[i];
        EXPECT_EQ(element, elements[i]) << i;
        EXPECT_EQ(bytes, sizes[i]) << i;
        EXPECT_EQ(queueEmpty, i + 1 == elements.size()) << i;
    }
    ::close(server);
    transport.close();
}

// A report that closes the transport while writes sent together wait to be reported: close
// gives back the unreported ones as unsent and nothing more is reported, so each write is
// either reported or given back, never both and never neither.
TEST_F(ConnectedTransport, AReportThatClosesGivesBackEveryUnreportedWriteOnce) {
    std::vector<XMPPElementPtr> elements;
    for (int i = 0; i < 40; ++i) {
        elements.push_back(XMPPElement::elementWithName("m"));
        EXPECT_FALSE(transport.write("<m n='" + std::to_string(i) + "'/>", elements.back()));
    }
    std::vector<XMPPElementPtr> unsent;
    events.onWrite = [&] {
        if (events.written.size() == 5) unsent = transport.close();
    };
    ASSERT_TRUE(runUntil(io, [&] { return events.written.size() >= 5; }));
    io.restart();
    io.poll();
    ASSERT_EQ(events.written.size(), 5u);
    std::vector<XMPPElementPtr> accounted;
    for (const auto& w : events.written) accounted.push_back(std::get<0>(w));
    accounted.insert(accounted.end(), unsent.begin(), unsent.end());
    EXPECT_EQ(accounted, elements);
    ::close(server);
}

}  // namespace
