// The RTP session on the socket ICE negotiated: the UDP layer takes it over by local port
// instead of binding a socket of its own, and media go out from it.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "../ice/IceTestAgent.h"
#include "UdpProbe.h"
#include "voice/pj/eice/eice.h"
#include "voice/videocodec/rtp/net_udp.h"
#include "voice/videocodec/rtp/rtp.h"

namespace {

// These are globals because the log function is a plain function pointer without a context of its
// own. The mutex guards the counter between whichever thread logs and the waiting test.
std::mutex gMutex;
std::condition_variable gCv;
int gNegotiated = 0;

// Success is recognised by the text of the log line, so rewording that message would make the test
// time out. The string is built from the given length instead of relying on a terminator.
void countNegotiations(int, const char* data, int len) {
    if (std::string(data, static_cast<std::size_t>(len)).find("ice nego result : OK") == std::string::npos) return;
    std::lock_guard lock(gMutex);
    ++gNegotiated;
    gCv.notify_all();
}

TEST(RtpIceSocket, TheSocketIceKeptForThePortIsUsedAndNotBoundAgain) {
    using namespace icetest;
    ASSERT_EQ(eice_init(), 0);
    eice_set_log_func(countNegotiations);
    eice_set_local_addresses("127.0.0.1");
    TtlPeer stun;
    std::atomic<bool> stop{false};
    // Stands in for a STUN server: it answers each binding request with the address it came from,
    // under the same transaction ID so that the agent can match the reply. The 50 ms receive limit
    // lets the loop notice stop.
    std::thread answerer([&] {
        while (!stop) {
            auto d = stun.receive(std::chrono::milliseconds(50));
            if (!d) continue;
            auto m = ice::stun::parse(d->bytes);
            if (!m || m->cls() != ice::stun::MessageClass::Request) continue;
            ice::stun::Builder b(ice::stun::kBindingSuccess, m->transactionId);
            b.addXorAddress(ice::stun::attr::XorMappedAddress, d->from);
            stun.send(b.bytes(), d->from);
        }
    });
    const std::string config =
        R"({"compCount":1,"turnAddrs":[{"host":"127.0.0.1","port":)" + std::to_string(stun.address().port) + "}]}";
    static char content[20000], answer[10000], result[8000];
    int contentLen = 0, answerLen = 0, resultLen = 0;
    eice_t caller = nullptr, callee = nullptr;
    // The caller's content is needed to create the callee, and the callee's answer to start the
    // caller, so these three calls cannot change places.
    ASSERT_EQ(eice_new_caller(config.c_str(), content, sizeof content, &contentLen, &caller), 0);
    ASSERT_EQ(eice_new_callee(config.c_str(), content, contentLen, answer, sizeof answer, &answerLen, &callee), 0);
    ASSERT_EQ(eice_caller_start_nego(caller, answer, answerLen), 0);
    {
        std::unique_lock lock(gMutex);
        // Both agents run in this process and log through the same function, so two successes are
        // awaited, not one.
        ASSERT_TRUE(gCv.wait_for(lock, std::chrono::seconds(10), [] { return gNegotiated >= 2; }));
    }
    ASSERT_EQ(eice_get_nego_result(caller, result, sizeof result, &resultLen), 0);
    Json::Value r;
    Json::Reader().parse(result, r);
    // The port has to be read while the caller still exists; it is the key under which the session
    // finds the kept socket.
    const auto local = static_cast<std::uint16_t>(r["pairs"][0]["local"]["port"].asInt());
    stop = true;
    answerer.join();
    eice_free(caller);  // its socket goes to the steal table

    videotest::UdpProbe peer;
    video::rtp* s = video::rtp_session_open("127.0.0.1", local, peer.port(), 15, nullptr, nullptr, 100.0);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(video::udp_adopted_ice_socket(video::rtp_get_data_socket(s)));
    EXPECT_EQ(video::udp_local_port(video::rtp_get_data_socket(s)), local);
    EXPECT_EQ(eice_get_global_socket(local), -1);  // the table no longer holds it
    const std::uint8_t payload[] = {0x41, 1};
    const iovec piece{const_cast<std::uint8_t*>(payload), sizeof payload};
    ASSERT_GT(video::rtp_send_packet(s, 0, 96, 1, 0, nullptr, &piece, 1, nullptr), 0);
    auto got = peer.receive();
    ASSERT_TRUE(got);
    // The source port seen by the receiver shows that the packet really left through the ICE
    // socket, beyond what the session reports about itself.
    EXPECT_EQ(got->fromPort, local);
    // The control socket is never ICE's: it binds an ephemeral port of its own.
    EXPECT_FALSE(video::udp_adopted_ice_socket(video::rtp_get_control_socket(s)));
    video::rtp_session_done(s);
    // Only the callee is left to free, as the caller was released before the session opened.
    eice_free(callee);
    eice_exit();
}

}  // namespace
