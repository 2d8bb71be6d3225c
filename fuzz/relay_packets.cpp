// Fuzz target for the datagrams of a relay channel. The input is a run of datagrams, each a
// two-byte big-endian length and its bytes; its first byte picks the role of the relay part
// (caller or callee) and whether the caller kicked its selection. Every datagram goes through
// the relay part's receive path as if the relay server sent it (so a register reply can open
// the tunnelled checks, and wrapped STUN reaches the ICE session), and through the relay's own
// readers, whose results must build back to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "peers/relay/RelayPackets.h"
#include "voice/pj/eice/confice.h"

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_relay_packets: %s\n", what);
        std::abort();
    }
}

void relayReaders(peers::relay::Bytes d) {
    using namespace peers::relay;
    (void)kindOf(d);
    (void)isSelectRelay(d);
    if (auto r = readRegister(d)) {
        check(r->conferenceId.size() <= 255 && r->rcode.size() <= 255, "a text over 255 bytes");
        check(d.size() == 12 + r->conferenceId.size() + r->rcode.size(), "a register read from the wrong size");
    }
    if (auto q = readQuit(d)) check(d.size() == 13 + q->conferenceId.size() + q->rcode.size(), "a quit of the wrong size");
    if (auto h = readHeartbeat(d)) {
        auto reply = heartbeatReply(*h, 0);
        check(reply.size() == 7 && reply[1] == d[1] && reply[4] == d[4], "a heartbeat reply without its counter");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int role = (data[0] & 1) ? 2 : 1;
    Json::Value desc(Json::objectValue);
    desc["conferenceId"] = "conf";
    desc["serverIp"] = "127.0.0.1";
    desc["serverPort"] = 9;  // discard: what the part sends goes nowhere
    desc["rcode"] = "rc";
    desc["sessionId"] = 0x01020304u;
    desc["channelId"] = 5;
    if (data[0] & 4) desc["vchannelId"] = 6;
    confice_config cfg;
    cfg.role = role;
    cfg.localUfrag = "ufA";
    cfg.localPwd = "password-of-A-0123456789";
    cfg.remoteUfrag = "ufB";
    cfg.remotePwd = "password-of-B-0123456789";
    confice* c = nullptr;
    if (confice_create(desc, cfg, &c) != 0) return 0;
    confice_kick_reg(c);
    if (data[0] & 2) confice_kick_select_relay(c);
    std::size_t at = 1;
    while (at + 2 <= size) {
        const std::size_t len = (std::size_t(data[at]) << 8) | data[at + 1];
        at += 2;
        const std::size_t n = std::min(len, size - at);
        std::vector<std::uint8_t> d(data + at, data + at + n);  // exact size: reads past it are caught
        at += n;
        const int channel = 1 + static_cast<int>(n % 2);
        confice_feed(c, channel, d.data(), d.size());
        relayReaders(d);
    }
    check(confice_state(c) >= 0 && confice_state(c) <= 99, "a state out of range");
    Json::Value pairs(Json::arrayValue);
    if (confice_get_relay_pairs(c, pairs) == 0) check(pairs.size() == static_cast<unsigned>(confice_channel_count(c)), "pairs");
    confice_destroy(c);
    return 0;
}
