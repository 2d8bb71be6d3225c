// The audio engine client over real loopback sockets: two engines of this process talk to each
// other (a tone in, the tone out of the other's speaker), mute silences the far side, a relayed
// engine registers with a media server stand-in, beats and quits, and the table's limits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/media/CallAudioDevice.h"
#include "platform/media/WaveFile.h"
#include "support/ToneAudio.h"
#include "support/TempHome.h"
#include "voice/media/MediaControlPacket.h"
#include "voice/voe/VoeClient.h"

namespace {

using Datagram = std::vector<std::uint8_t>;

// A bound loopback UDP socket: a port for an engine (closed before the engine binds it) or a
// media server stand-in.
class ServerSocket {
public:
    ServerSocket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~ServerSocket() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int port() const { return port_; }
    std::optional<Datagram> receive(int* fromPort = nullptr) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return std::nullopt;
        Datagram d(2048);
        sockaddr_in from{};
        socklen_t n = sizeof from;
        const auto got = ::recvfrom(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), &n);
        d.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        if (fromPort) *fromPort = ntohs(from.sin_port);
        return d;
    }
    // The next datagram of that type.
    std::optional<Datagram> receiveType(std::uint8_t type, int* fromPort = nullptr) {
        for (int i = 0; i < 100; ++i) {
            auto d = receive(fromPort);
            if (!d) return std::nullopt;
            if (!d->empty() && (*d)[0] == type) return d;
        }
        return std::nullopt;
    }
    void sendTo(int port, const Datagram& d) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

private:
    int fd_;
    int port_ = 0;
};

int enginePort() {
    ServerSocket u;
    return u.port();
}

bool waitFor(const std::function<bool()>& pred, double seconds = 10) {
    return platform::RunLoop::main().runUntil(pred, platform::seconds(seconds));
}

using kqtest::powerAt;

class VoeClient : public testing::Test {
protected:
    void TearDown() override {
        for (const char* id : {"call-a", "call-b", "call-c", "call-d", "relay"}) VoeClient_Release(id);
        platform::CallAudioDevice::setSource("");
        platform::CallAudioDevice::setSink("");
    }
    std::string writeTone(double hz, double seconds) {
        auto path = kqtest::writeTone(home_.path(), hz, seconds);
        EXPECT_FALSE(path.empty());
        return path;
    }
    kqtest::ScopedTempHome home_;
};

}  // namespace

TEST_F(VoeClient, TwoEnginesTalkMuteSilencesTheFarSideAndADeadPeerIsReported) {
    const int portA = enginePort(), portB = enginePort();
    // a says 300 Hz, b says 700 Hz; each speaker should play the other's tone.
    platform::CallAudioDevice::setSource(writeTone(300, 30));
    platform::CallAudioDevice::setSink(home_.path() + "/a-heard.wav");
    ASSERT_EQ(VoeClient_Register(portA, "127.0.0.1", portB, "127.0.0.1", "call-a", 1, "abc", 0, "abc", 0), 0);
    platform::CallAudioDevice::setSource(writeTone(700, 30));
    platform::CallAudioDevice::setSink(home_.path() + "/b-heard.wav");
    ASSERT_EQ(VoeClient_Register(portB, "127.0.0.1", portA, "127.0.0.1", "call-b", 1, "abc", 0, "abc", 0), 1);
    EXPECT_EQ(VoeClient_FullDuplexSpeech("call-a"), 1);
    EXPECT_EQ(VoeClient_FullDuplexSpeech("call-b"), 1);

    ASSERT_TRUE(waitFor([] { return VoeClient_GetRemoteBitrate("call-a") > 0 && VoeClient_GetRemoteBitrate("call-b") > 0; }));
    EXPECT_GT(VoeClient_GetLocalBitrate("call-a"), 0);
    EXPECT_GT(VoeClient_GetAudioLevel("call-a"), 0);
    EXPECT_EQ(VoeClient_NetworkDisconnected("call-a"), 0);

    // Mute a: b's receive rate falls to nothing, a's send rate too.
    EXPECT_EQ(VoeClient_Stop("call-a"), 0);
    ASSERT_TRUE(waitFor([] { return VoeClient_GetRemoteBitrate("call-b") == 0; }));
    ASSERT_TRUE(waitFor([] { return VoeClient_GetLocalBitrate("call-a") == 0; }));
    EXPECT_EQ(VoeClient_FullDuplexSpeech("call-a"), 1);
    ASSERT_TRUE(waitFor([] { return VoeClient_GetRemoteBitrate("call-b") > 0; }));

    // b's socket gone: a's probes go unanswered, and its next five-pass check says so.
    EXPECT_EQ(VoeClient_Release("call-b"), 0);
    ASSERT_TRUE(waitFor([] { return VoeClient_NetworkDisconnected("call-a") == 1; }, 15));
    EXPECT_EQ(VoeClient_Release("call-a"), 0);
    EXPECT_EQ(VoeClient_Release("call-a"), -1);
    for (auto [file, want, other] : {std::tuple{"/a-heard.wav", 700.0, 300.0}, std::tuple{"/b-heard.wav", 300.0, 700.0}}) {
        SCOPED_TRACE(file);
        auto heard = platform::WaveFile::read(home_.path() + file);
        ASSERT_TRUE(heard);
        ASSERT_GT(heard->samples.size(), 16000u);
        EXPECT_GT(powerAt(heard->samples, want), 20 * powerAt(heard->samples, other));
        EXPECT_GT(powerAt(heard->samples, want), 1e5);
    }
}

TEST_F(VoeClient, TableLimitsLookupsAndRefusedSetUps) {
    const char* ids[] = {"call-a", "call-b", "call-c"};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(VoeClient_Register(enginePort(), "127.0.0.1", 40000, "127.0.0.1", ids[i], 1, "abc", 0, "abc", 0), i);
    EXPECT_EQ(VoeClient_Register(enginePort(), "127.0.0.1", 40000, "127.0.0.1", "call-d", 1, "abc", 0, "abc", 0), -1);
    // The same conference id again replaces its engine, in the first free slot.
    EXPECT_EQ(VoeClient_Register(enginePort(), "127.0.0.1", 40000, "127.0.0.1", "call-b", 1, "abc", 0, "abc", 0), 1);

    EXPECT_EQ(VoeClient_GetAudioLevel("nobody"), -1);
    EXPECT_EQ(VoeClient_GetLocalBitrate("nobody"), -1);
    EXPECT_EQ(VoeClient_GetRemoteBitrate("nobody"), -1);
    EXPECT_EQ(VoeClient_FullDuplexSpeech("nobody"), -1);
    EXPECT_EQ(VoeClient_Stop("nobody"), -1);
    EXPECT_EQ(VoeClient_NetworkDisconnected("nobody"), 1);
    for (const char* id : ids) EXPECT_EQ(VoeClient_Release(id), 0);

    // Set-ups that fail leave no engine behind and report it: the port taken, a destination
    // that is no address, a text too long for the control packets, a port out of range.
    ServerSocket holder;
    const std::string longId(256, 'x');
    const struct {
        int local;
        const char* remoteIp;
        const char* id;
        int remotePort;
    } refused[] = {
        {holder.port(), "127.0.0.1", "call-a", 40000},
        {enginePort(), "no-such-host", "call-a", 40000},
        {enginePort(), "127.0.0.1", longId.c_str(), 40000},
        {enginePort(), "127.0.0.1", "call-a", 70000},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(VoeClient_Register(r.local, "127.0.0.1", r.remotePort, r.remoteIp, r.id, 1, "abc", 0, "abc", 0), -1);
        EXPECT_EQ(VoeClient_Release(r.id), -1);
    }
}

TEST_F(VoeClient, RelayedEngineRegistersBeatsAndQuits) {
    ServerSocket server;
    const int local = enginePort();
    // Not registered when the call returns: -1, and the engine is there all the same.
    EXPECT_EQ(VoeClient_Register(local, "127.0.0.1", server.port(), "127.0.0.1", "relay", 7, "abc", 1, "code", 0), -1);
    EXPECT_EQ(VoeClient_Registered("relay"), 0);
    int from = 0;
    auto reg = server.receiveType(media::kRegisterType, &from);
    ASSERT_TRUE(reg);
    EXPECT_EQ(from, local);  // from the channel's own socket
    auto packet = media::readChannelPacket(*reg);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->sequence, 0u);
    EXPECT_EQ(packet->conferenceId, "relay");
    EXPECT_EQ(packet->channelId, 7u);
    EXPECT_EQ(packet->rcode, "code");
    auto beat = server.receiveType(media::kHeartbeatType);
    ASSERT_TRUE(beat);
    EXPECT_EQ(*beat, Datagram({0xFF, 0, 0, 0, 0, 0xFF}));

    // A stranger's register reply is not taken, nor a refusal; the server's probe comes back
    // once both were handled (one socket, in order).
    ServerSocket stranger;
    stranger.sendTo(local, {0xFE, 0, 0, 0, 0, 0, 0, 0xFE});
    server.sendTo(local, {0xFE, 0, 0, 0, 0, 1, 0, 0xFF});
    const auto probe = media::buildDelayProbe(0x5EEDu, 1);
    server.sendTo(local, Datagram(probe.begin(), probe.end()));
    // The engine's own probes go to the server too; ours comes back unchanged among them.
    std::optional<Datagram> echoed;
    for (int i = 0; i < 10 && echoed != Datagram(probe.begin(), probe.end()); ++i)
        echoed = server.receiveType(media::kDelayProbeType);
    ASSERT_EQ(echoed, Datagram(probe.begin(), probe.end()));
    EXPECT_EQ(VoeClient_Registered("relay"), 0);
    server.sendTo(local, {0xFE, 0, 0, 0, 0, 0, 0, 0xFE});
    ASSERT_TRUE(waitFor([] { return VoeClient_Registered("relay") == 1; }));
    // The server lost the registration: registering again.
    server.sendTo(local, {0xFF, 0, 0, 0, 0, 1});
    ASSERT_TRUE(waitFor([] { return VoeClient_Registered("relay") == 0; }));

    EXPECT_EQ(VoeClient_Release("relay"), 0);
    auto quit = server.receiveType(media::kQuitConferenceType);
    ASSERT_TRUE(quit);
    auto q = media::readChannelPacket(*quit);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->sequence, 0u);
    EXPECT_EQ(q->conferenceId, "relay");
}

// Waiting for a relayed engine's registration: the server's reply ends the wait, a release
// ends it as failed, a silent server lets it run out on the clock and not before.
TEST_F(VoeClient, WaitingForTheRelayRegistrationEndsOnTheReplyTheReleaseOrTheTimeOut) {
    EXPECT_EQ(VoeClient_WaitRegistered("nobody", 4000), -1);
    ASSERT_EQ(VoeClient_Register(enginePort(), "127.0.0.1", 40000, "127.0.0.1", "call-a", 1, "abc", 0, "abc", 0), 0);
    EXPECT_EQ(VoeClient_WaitRegistered("call-a", 4000), 1);  // a direct engine has nothing to wait for

    ServerSocket server;
    const int local = enginePort();
    auto waitAsync = [](int ms) { return std::async(std::launch::async, [ms] { return VoeClient_WaitRegistered("relay", ms); }); };
    ASSERT_EQ(VoeClient_Register(local, "127.0.0.1", server.port(), "127.0.0.1", "relay", 7, "abc", 1, "code", 0), -1);
    auto replied = waitAsync(60000);
    ASSERT_TRUE(server.receiveType(media::kRegisterType));
    server.sendTo(local, {0xFE, 0, 0, 0, 0, 0, 0, 0xFE});
    ASSERT_EQ(replied.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(replied.get(), 1);

    ASSERT_EQ(VoeClient_Register(enginePort(), "127.0.0.1", server.port(), "127.0.0.1", "relay", 7, "abc", 1, "code", 0),
              -1);
    auto released = waitAsync(60000);
    EXPECT_EQ(VoeClient_Release("relay"), 0);
    ASSERT_EQ(released.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(released.get(), -1);

    platform::ScopedManualClock clock;
    ASSERT_EQ(VoeClient_Register(enginePort(), "127.0.0.1", server.port(), "127.0.0.1", "relay", 7, "abc", 1, "code", 0),
              -1);
    const auto start = clock->now();
    auto silent = std::async(std::launch::async, [&] {
        const int rc = VoeClient_WaitRegistered("relay", 4000);
        return std::pair{rc, clock->now() - start};
    });
    ASSERT_TRUE(waitFor([&] {
        clock->advance(platform::seconds(0.5));
        return silent.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    const auto [rc, waited] = silent.get();
    EXPECT_EQ(rc, 0);
    EXPECT_GE(waited, platform::seconds(4));
    EXPECT_EQ(VoeClient_Registered("relay"), 0);  // the engine stays; the caller decides
}
