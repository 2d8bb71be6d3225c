// The relay part of the conference ICE library against the media relay peer on loopback:
// forced relay end to end (registration, tunnelled checks, selection and acknowledgement, relay
// pairs and the sockets handed to media), the replies that do not count, and the 4000 ms
// time-outs driven by a manual clock; no log line is written with the part's lock held.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <future>
#include <set>

#include "RelayTestSupport.h"
#include "peers/relay/RelayPackets.h"
#include "platform/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "voice/media/MediaControlPacket.h"
#include "voice/pj/eice/confice.h"
#include "voice/pj/eice/eice.h"

using namespace relaytest;

namespace {

// Waits by running the main loop, so work posted there gets done meanwhile. The result is false
// when `seconds` pass before `pred` holds.
bool runUntil(const std::function<bool()>& pred, double seconds = 20) {
    return platform::RunLoop::main().runUntil(pred, platform::seconds(seconds));
}

class Confice : public testing::Test {
protected:
    static void SetUpTestSuite() {
        eice_init();
        eice_set_log_func(captureLog);
        eice_set_local_addresses("127.0.0.1");
    }
    // googletest makes a new fixture object for each test, so the buffers are not shared between
    // tests. callee_ holds the callee's answer first and its result later, which works because the
    // caller has been given the answer by then.
    char content_[20000];
    int contentLen_ = 0;
    char callee_[10000];
    int calleeLen_ = 0;
    char result_[8000];
    int resultLen_ = 0;
};

// A relay part driven directly: its completions are recorded.
struct Part {
    // Stays null when create fails; the destructor hands it to confice_destroy either way.
    confice* c = nullptr;
    // Guards `completions` and `probes`, which the callbacks fill. The probe pointer and the
    // counters are atomics and need no lock.
    std::mutex mutex;
    // Pairs of operation and status in order of arrival. In the tests below {2, 0} and {3, 0}
    // follow a good registration, {4, 0} the successful checks, and {99, status} the end of the
    // part.
    std::vector<std::pair<int, int>> completions;
    // When set, each log line asks the part's state from another thread: a line written with
    // the part's lock held finds it taken.
    std::atomic<confice*> probed{nullptr};
    // linesProbed proves that probing took place at all; without it a linesUnderLock of 0 would
    // say nothing.
    std::atomic<int> linesProbed{0}, linesUnderLock{0};
    std::vector<std::future<int>> probes;  // kept, so a probe left waiting holds up no log line
    // The probes still use the part, so they are waited for before it is destroyed. The inner
    // block lets the mutex go first: a callback made during confice_destroy would lock it again
    // and hang.
    ~Part() {
        {
            std::lock_guard lock(mutex);
            for (auto& probe : probes) probe.wait();
        }
        confice_destroy(c);
    }
    int create(const Json::Value& desc, int role, const std::string& ufrag = "uf", const std::string& remote = "ru") {
        confice_config cfg;
        cfg.af = AF_INET;
        cfg.role = role;
        cfg.localUfrag = ufrag;
        // The password is derived from the fragment, so two parts created with their fragments
        // swapped agree: with "ufA" and "ufB" against "ufB" and "ufA", the local password of one
        // is the remote password of the other.
        cfg.localPwd = ufrag + "-password-0123456789";
        cfg.remoteUfrag = remote;
        cfg.remotePwd = remote + "-password-0123456789";
        cfg.log = [this](int, const std::string& t) {
            LogCapture::instance().add(t);
            if (confice* part = probed.load()) {
                // The question has to come from another thread. Asked on the logging thread, it
                // could hang on a plain mutex or pass unnoticed through a recursive one; here a
                // held lock shows as a wait that runs into the 5 seconds.
                auto state = std::async(std::launch::async, [part] { return confice_state(part); });
                ++linesProbed;
                if (state.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                    ++linesUnderLock;
                    probed = nullptr;  // one is enough
                }
                std::lock_guard lock(mutex);
                probes.push_back(std::move(state));
            }
        };
        cfg.complete = [this](int op, int status) {
            std::lock_guard lock(mutex);
            completions.emplace_back(op, status);
        };
        // Both callbacks keep a pointer to this Part, so it has to stay in place until
        // confice_destroy. The mutex member already rules out copying and moving it.
        return confice_create(desc, std::move(cfg), &c);
    }
    // Returns a copy made under the lock, so a test can compare it while callbacks go on adding
    // entries.
    std::vector<std::pair<int, int>> done() {
        std::lock_guard lock(mutex);
        return completions;
    }
};

// Reads four bytes, highest first: 0, 0, 1, 44 gives 300. The caller has to make sure that at + 3
// is inside the vector. The casts come before the shifts because a byte of 128 or more, promoted
// to int, does not fit when shifted by 24.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

}  // namespace

TEST_F(Confice, ForcedRelayRegistersChecksSelectsAndHandsTheChannelsToMedia) {
    // `channels` is the number of relay channels, which is half of compCount in both cases: 2
    // components share one channel and 4 share two.
    struct Case {
        const char* what;
        bool video;
        int compCount;
        unsigned channels;
    } cases[] = {{"voice: one channel", false, 2, 1}, {"video: two channels", true, 4, 2}};
    peers::MediaRelay relay;
    ASSERT_TRUE(relay.start("127.0.0.1"));
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const auto call = makeCall(++n, k.video);
        relay.addCall(call);
        // Both cases run on one relay and its counters carry on from the first to the second, so
        // the checks below compare differences.
        const auto before = relay.counters();
        Json::Value config(Json::objectValue);
        config["compCount"] = k.compCount;
        config["relayMS"]["caller"] = allocation(call.caller, "127.0.0.1", relay.port());
        config["relayMS"]["callee"] = allocation(call.callee, "127.0.0.1", relay.port());
        // The callee gets no relay allocation of its own here; it has to come with the caller's
        // content.
        const auto calleeConfig = "{\"compCount\":" + std::to_string(k.compCount) + "}";
        const auto linesBefore = LogCapture::instance().lines().size();
        eice_t caller = nullptr, callee = nullptr;
        ASSERT_EQ(eice_new_caller(write(config).c_str(), content_, sizeof content_, &contentLen_, &caller), 0);
        // The config names a relay but no turnAddrs, and the content then carries forceRelay. With
        // turnAddrs given as well, as in BlockedPathTest, the field is absent.
        ASSERT_EQ(parse(content_)["forceRelay"].asInt(), 1);
        ASSERT_EQ(eice_new_callee(calleeConfig.c_str(), content_, contentLen_, callee_, sizeof callee_, &calleeLen_, &callee), 0);
        ASSERT_EQ(eice_caller_start_nego(caller, callee_, calleeLen_), 0);
        // The caller kicked the selection at once (its lines are out when the call returns).
        const auto kicked = [&] {
            // What stands before the phrase is kept as the prefix of the caller's log lines. The
            // search further down uses it to leave out the callee's lines, which land in the same
            // capture.
            const auto lines = LogCapture::instance().lines();
            for (auto i = linesBefore; i < lines.size(); ++i)
                if (const auto at = lines[i].find("kicking select relay"); at != std::string::npos)
                    return lines[i].substr(0, at);
            return std::string();
        }();
        ASSERT_FALSE(kicked.empty());
        int callerRc = -1, calleeRc = -1;
        // From here callee_ receives the callee's result over its earlier answer. A side that is
        // done is not asked again, so its text is not overwritten.
        ASSERT_TRUE(runUntil([&] {
            if (callerRc != 0) callerRc = eice_get_nego_result(caller, result_, sizeof result_, &resultLen_);
            if (calleeRc != 0) calleeRc = eice_get_nego_result(callee, callee_, sizeof callee_, &calleeLen_);
            return callerRc == 0 && calleeRc == 0;
        })) << callerRc << " " << calleeRc;
        std::vector<int> ports[2];
        std::string serverIp;
        int serverPort = 0;
        for (auto [text, side, alloc] : {std::tuple{std::string(result_), 0, &call.caller},
                                         std::tuple{std::string(callee_), 1, &call.callee}}) {
            SCOPED_TRACE(side == 0 ? "caller" : "callee");
            const auto r = parse(text);
            ASSERT_EQ(r["result"].asInt(), 0) << text;
            ASSERT_FALSE(r.isMember("pairs"));
            ASSERT_EQ(r["relay_pairs"].size(), k.channels) << text;
            for (unsigned i = 0; i < k.channels; ++i) {
                const auto& p = r["relay_pairs"][i];
                // Channels are numbered from 1 in the result, while the loop and the port lists
                // count from 0.
                EXPECT_EQ(p["comp_id"].asUInt(), i + 1);
                EXPECT_EQ(p["local"]["component"].asUInt(), i + 1);
                EXPECT_EQ(p["local"]["type"].asString(), "host");
                EXPECT_EQ(p["local"]["ip"].asString(), "0.0.0.0");
                EXPECT_EQ(p["local"]["protocol"].asString(), "udp");
                EXPECT_EQ(p["remote"]["type"].asString(), "relayMS");
                EXPECT_EQ(p["remote"]["ip"].asString(), "127.0.0.1");
                EXPECT_EQ(p["remote"]["port"].asUInt(), relay.port());
                EXPECT_EQ(p["remote"]["conferenceId"].asString(), alloc->conferenceId);
                EXPECT_EQ(p["remote"]["rcode"].asString(), alloc->rcode);
                // The first channel carries channelId and the second vchannelId, so swapped
                // channels would fail here.
                EXPECT_EQ(p["remote"]["channelId"].asUInt(), i == 0 ? alloc->channelId : alloc->vchannelId);
                ports[side].push_back(p["local"]["port"].asInt());
            }
            serverPort = r["relay_pairs"][0]["remote"]["port"].asInt();
            serverIp = r["relay_pairs"][0]["remote"]["ip"].asString();
        }
        // The selection went out only after the tunnelled checks, whether the kick came before
        // their end (held until then) or after it.
        {
            const auto lines = LogCapture::instance().lines();
            // Each keeps the index of the first matching line. They are optional because index 0
            // is a valid position, and both have to be set before they are compared.
            std::optional<std::size_t> checked, selected;
            for (auto i = linesBefore; i < lines.size(); ++i) {
                if (!checked && lines[i].starts_with(kicked + "conf-ice: complete with 0")) checked = i;
                if (!selected && lines[i].starts_with(kicked + "kicked select relay")) selected = i;
            }
            ASSERT_TRUE(checked && selected);
            EXPECT_LT(*checked, *selected);
        }
        const auto after = relay.counters();
        // Both sides register each of their channels: at least 2 for voice and 4 for video. It is
        // a lower bound because an unanswered registration is sent again.
        EXPECT_GE(after.registered - before.registered, static_cast<int>(2 * k.channels));
        // The selection comes from the caller alone, so one per channel is enough, without the
        // factor of two.
        EXPECT_GE(after.selectRelay - before.selectRelay, static_cast<int>(k.channels));
        EXPECT_EQ(after.refused, before.refused);

        // The channel sockets outlive the objects and carry media through the relay.
        eice_free(caller);
        // The sockets are looked up by port after the object that made them is gone. From then on
        // the test holds them and closes them at the end of the case.
        std::vector<int> callerFds, calleeFds;
        for (int port : ports[0]) callerFds.push_back(eice_get_global_socket(port));
        eice_free(callee);
        for (int port : ports[1]) calleeFds.push_back(eice_get_global_socket(port));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(serverPort));
        ::inet_pton(AF_INET, serverIp.c_str(), &to.sin_addr);
        for (unsigned i = 0; i < k.channels; ++i) {
            ASSERT_GT(callerFds[i], 0);
            ASSERT_GT(calleeFds[i], 0);
            for (auto [from, into] : {std::pair{callerFds[i], calleeFds[i]}, std::pair{calleeFds[i], callerFds[i]}}) {
                // The fourth byte carries the channel index, so a packet that came out on the
                // wrong channel would be noticed by its content and not pass for the right one.
                const std::uint8_t rtp[12] = {0x80, 0x60, 0, static_cast<std::uint8_t>(i), 0, 0, 0, 1, 0, 0, 0, 9};
                ASSERT_EQ(::sendto(from, rtp, sizeof rtp, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 12);
                pollfd p{into, POLLIN, 0};
                ASSERT_EQ(::poll(&p, 1, 5000), 1);
                std::uint8_t got[64];
                ASSERT_EQ(::recv(into, got, sizeof got, 0), 12);
                EXPECT_EQ(got[3], i);  // the same medium of the other party
            }
        }
        for (int fd : callerFds) ::close(fd);
        for (int fd : calleeFds) ::close(fd);
    }
}

TEST_F(Confice, RepliesThatDoNotCountAreDroppedAndTheRegisteredPartStartsItsChecks) {
    // fakeRelay is the server named in the description; foreign sends from another port and so
    // stands for a sender that is not the relay.
    UdpSocket fakeRelay, foreign;
    const peers::RelayAllocation a{"conf-x", "rc", 7, 0};
    auto desc = allocation(a, "127.0.0.1", fakeRelay.port());
    // A fixed session id lets the test work out the expected packets in advance. The registration
    // carries the same 4242 as its sequence.
    desc["sessionId"] = 4242u;
    Part part;
    ASSERT_EQ(part.create(desc, 2), 0);
    // Armed after create, which sets part.c, and before the first kick, so that the lines of the
    // registration and of the dropped replies are probed.
    part.probed = part.c;
    ASSERT_EQ(confice_kick_reg(part.c), 0);
    EXPECT_EQ(confice_kick_reg(part.c), -1);  // once only
    auto reg = fakeRelay.receive();
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->bytes, *media::buildRegisterPacket(4242, "conf-x", 7, "rc"));
    // The source of the registration is the channel's own socket, and the replies below have to be
    // sent there.
    const sockaddr_in channel = reg->from;

    // The packets that follow differ from an acceptable one in a single point, such as a flipped
    // bit, session 4243 or component 2, so the logged reason shows which check dropped them.
    auto good = peers::relay::registerReply(4242, 0);
    auto badSum = good;
    badSum.back() ^= 1;
    auto wrapOther = *media::buildRelayWrap(media::RelayWrapSubtype::IcePacket, 4243, 1, 0, {});
    auto wrapComp = *media::buildRelayWrap(media::RelayWrapSubtype::IcePacket, 4242, 2, 0, {});
    auto ackEarly = *media::buildRelayWrap(media::RelayWrapSubtype::SelectRelayAck, 4242, 1, 5, {});
    auto wrapLong = *media::buildRelayWrap(media::RelayWrapSubtype::IcePacket, 4242, 1, 0, {});
    // The payload length is a four-byte field at offset 14, highest byte first. Setting its last
    // byte makes it 200, while the packet was built with an empty payload.
    wrapLong[17] = 200;  // a payload length beyond the datagram
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool fromForeign;
        const char* logged;
    } cases[] = {
        {"too short", {0xFE, 0, 0, 0x10, 0x92, 0, 0x7C}, false, "reg ack len short than min"},
        {"bad checksum", badSum, false, "reg ack check sum fail"},
        {"another session", peers::relay::registerReply(4243, 0), false, "reg ack seq expected 4242, but 4243"},
        {"refused", peers::relay::registerReply(4242, 1), false, "reg ack error status 1"},
        {"a good reply from a foreign address", good, true, "not the relay server"},
        {"a wrapped packet of another session", wrapOther, false, "got packet with session: expect 4242 but 4243"},
        {"a wrapped packet of another channel", wrapComp, false, "got packet with comp_id: expect 1 but 2"},
        {"an acknowledgement before any selection", ackEarly, false, "got select relay ack but wrong state (1)"},
        {"a length beyond the datagram", wrapLong, false, "malformed, drop"},
        {"an unknown type", {0x42, 1, 2, 3}, false, "unknown packet type 0x42"},
    };
    // The count is taken before sending, so an older line with the same text cannot satisfy the
    // wait. The state has to stay at registering after each packet, or the good reply at the end
    // would prove nothing.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const auto before = LogCapture::instance().count(k.logged);
        (k.fromForeign ? foreign : fakeRelay).sendTo(k.bytes, channel);
        ASSERT_TRUE(LogCapture::instance().waitCount(k.logged, before + 1));
        EXPECT_EQ(confice_state(part.c), kConficeStateRegistering);
    }
    // Heartbeat and quit packets are taken silently; nothing changes.
    fakeRelay.sendTo(peers::relay::heartbeatReply(1, 0), channel);

    // These are the same bytes that were dropped when the foreign socket sent them, so it was the
    // sender's address that made the difference.
    fakeRelay.sendTo(good, channel);
    ASSERT_TRUE(runUntil([&] { return part.done().size() >= 2; }));
    EXPECT_EQ(confice_state(part.c), kConficeStateChecking);
    EXPECT_EQ(part.done(), (std::vector<std::pair<int, int>>{{2, 0}, {3, 0}}));
    // The tunnelled checks go to the relay server wrapped: a STUN request of channel 1.
    std::optional<UdpSocket::Datagram> wrapped;
    // Registrations that were sent again may still be queued ahead of the first check, so up to 50
    // receives are tried until a datagram starts with the wrapper's byte.
    for (int i = 0; i < 50 && !(wrapped && wrapped->bytes[0] == 0xF7); ++i) wrapped = fakeRelay.receive();
    ASSERT_TRUE(wrapped && wrapped->bytes[0] == 0xF7);
    auto w = media::readRelayWrap(wrapped->bytes);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->checksumOk);
    EXPECT_EQ(w->subtype, 0);
    EXPECT_EQ(w->sessionId, 4242u);
    EXPECT_EQ(w->componentId, 1u);
    EXPECT_EQ(w->transactionId, 0u);
    // A STUN header is 20 bytes long. This is an ASSERT because the next line reads the payload's
    // first byte; the two top bits of a STUN message are zero.
    ASSERT_GE(w->payload.size(), 20u);
    EXPECT_EQ(w->payload[0] & 0xC0, 0);  // a STUN message
    EXPECT_EQ(u32(wrapped->bytes, 14), w->payload.size());
    // Not final: no pairs and no sockets.
    Json::Value pairs(Json::arrayValue);
    EXPECT_EQ(confice_get_relay_pairs(part.c, pairs), -1);
    std::vector<int> fds;
    EXPECT_EQ(confice_get_sockets(part.c, fds), -1);
    // Cancelling works once. It makes the part final with status -1 and adds {99, -1} as the last
    // completion.
    EXPECT_EQ(confice_cancel(part.c), 0);
    EXPECT_EQ(confice_cancel(part.c), -1);
    EXPECT_EQ(confice_status(part.c), -1);
    EXPECT_EQ(part.done().back(), (std::pair<int, int>{99, -1}));
    // Every line, the dropped replies' included, was written with the part's lock let go.
    EXPECT_GT(part.linesProbed.load(), 10);
    EXPECT_EQ(part.linesUnderLock.load(), 0);
}

TEST_F(Confice, DescriptionsOutOfRangeMakeNoPart) {
    struct Case {
        const char* what;
        // Each description breaks one limit by itself, apart from the empty one, which has no
        // address either. 70000 does not fit a 16-bit port, and 256 characters are one more than
        // the id may have.
        Json::Value desc;
    } cases[] = {{"no server port", Json::Value(Json::objectValue)},
                 {"a host name", parse(R"({"serverIp":"relay.example","serverPort":7000})")},
                 {"a port above 65535", parse(R"({"serverIp":"127.0.0.1","serverPort":70000})")},
                 {"a conference id over 255 bytes",
                  parse(R"({"serverIp":"127.0.0.1","serverPort":7000,"conferenceId":")" + std::string(256, 'c') + "\"}")}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Part part;
        EXPECT_EQ(part.create(k.desc, 2), -1);
        EXPECT_EQ(part.c, nullptr);
    }
    // "vchannelId" null makes one channel, a number two.
    for (auto [text, channels] : {std::pair{R"({"serverIp":"127.0.0.1","serverPort":7000,"vchannelId":null})", 1},
                                  std::pair{R"({"serverIp":"127.0.0.1","serverPort":7000,"vchannelId":9})", 2}}) {
        Part part;
        ASSERT_EQ(part.create(parse(text), 1), 0);
        EXPECT_EQ(confice_channel_count(part.c), channels);
        // Channel numbers start at 1, and each channel has a local port as soon as the part is
        // created, before any registration.
        for (int i = 1; i <= channels; ++i) EXPECT_GT(confice_local_port(part.c, i), 0);
    }
}

TEST_F(Confice, SilentRelayEndsTheRegistrationAfter4000Ms) {
    // Declared first, so the manual clock is in place before the part is created and is destroyed
    // after it.
    platform::ScopedManualClock clock;
    UdpSocket silent;
    auto desc = allocation({"conf-s", "", 11, 12}, "127.0.0.1", silent.port());
    desc["sessionId"] = 77u;
    Part part;
    ASSERT_EQ(part.create(desc, 1), 0);
    ASSERT_EQ(confice_kick_reg(part.c), 0);
    // Takes exactly two datagrams and collects their channel ids in a set. Two copies for channel
    // 11 would leave {11}, which is not {11, 12}, so both channels have to appear in each pass.
    auto pass = [&] {
        std::set<std::uint32_t> channels;
        for (int i = 0; i < 2; ++i) {
            auto d = silent.receive();
            if (!d) return false;
            auto r = peers::relay::readRegister(d->bytes);
            if (!r || r->sequence != 77u) return false;
            channels.insert(r->channelId);
        }
        return channels == std::set<std::uint32_t>{11, 12};
    };
    ASSERT_TRUE(pass());
    // One pass again on every 200 ms tick while less than 4000 ms have passed.
    for (int tick = 1; tick < 20; ++tick) {
        SCOPED_TRACE(tick);
        clock->advance(std::chrono::milliseconds(200));
        ASSERT_TRUE(pass());
        EXPECT_EQ(confice_state(part.c), kConficeStateRegistering);
    }
    // The twentieth step reaches 4000 ms, where the part gives up instead of sending another pass.
    clock->advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(runUntil([&] { return !part.done().empty(); }));
    EXPECT_EQ(confice_state(part.c), kConficeStateFinal);
    EXPECT_EQ(confice_status(part.c), -1);
    EXPECT_EQ(part.done(), (std::vector<std::pair<int, int>>{{99, -1}}));
    EXPECT_FALSE(silent.receive(0));  // nothing after the time-out
}

TEST_F(Confice, UnansweredSelectionEndsAfter4000MsWhileTheCalleeWaits) {
    platform::ScopedManualClock clock;
    peers::MediaRelay relay;
    ASSERT_TRUE(relay.start("127.0.0.1"));
    // The relay still counts the selections it drops, so the test can watch them being sent while
    // the callee sees none.
    relay.setDropSelectRelay(true);
    const auto call = makeCall(50, false);
    relay.addCall(call);
    auto callerDesc = allocation(call.caller, "127.0.0.1", relay.port());
    auto calleeDesc = allocation(call.callee, "127.0.0.1", relay.port());
    // Both sides need the same session id, since a wrapped packet with another one is dropped on
    // arrival.
    callerDesc["sessionId"] = calleeDesc["sessionId"] = 31337u;
    Part caller, callee;
    ASSERT_EQ(caller.create(callerDesc, 2, "ufA", "ufB"), 0);
    ASSERT_EQ(callee.create(calleeDesc, 1, "ufB", "ufA"), 0);
    ASSERT_EQ(confice_kick_select_relay(caller.c), 0);  // before the checks: sent once they succeed
    ASSERT_EQ(confice_kick_reg(caller.c), 0);
    ASSERT_EQ(confice_kick_reg(callee.c), 0);
    // The tunnelled checks pace themselves on the clock: move it in small steps.
    for (int i = 0; i < 1000 && confice_state(caller.c) != kConficeStateSelecting; ++i) {
        // Each step waits for the relay to forward something, or 100 ms of real time at most,
        // before moving the clock by 10 ms. A large jump could run out a time limit before the
        // answers had travelled. The bound of 1000 steps is 10 seconds on the manual clock.
        const auto seen = relay.counters().forwarded;
        relay.waitFor([&](const auto& c) { return c.forwarded > seen; }, 100);
        clock->advance(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(confice_state(caller.c), kConficeStateSelecting);
    // The state can change before the relay has counted the packet, so the first selection is
    // waited for before `first` is read.
    ASSERT_TRUE(relay.waitFor([](const auto& c) { return c.selectRelay >= 1; }));
    const int first = relay.counters().selectRelay;  // the clock stands still: no retransmission yet
    // The selection is sent again on every tick, and given up at 4000 ms.
    for (int tick = 1; tick < 20; ++tick) {
        SCOPED_TRACE(tick);
        clock->advance(std::chrono::milliseconds(200));
        // With the clock moved by one tick at a time, the count after tick n has to be at least
        // first + n.
        ASSERT_TRUE(relay.waitFor([&](const auto& c) { return c.selectRelay >= first + tick; }));
        EXPECT_EQ(confice_state(caller.c), kConficeStateSelecting);
    }
    clock->advance(std::chrono::milliseconds(200));
    // The fourth completion is the end: registration and checks gave the first three, and the
    // time-out adds {99, -1}.
    ASSERT_TRUE(runUntil([&] { return caller.done().size() >= 4; }));
    EXPECT_EQ(confice_state(caller.c), kConficeStateFinal);
    EXPECT_EQ(confice_status(caller.c), -1);
    EXPECT_EQ(caller.done().back(), (std::pair<int, int>{99, -1}));
    // The callee never got the selection: it stays in state 4 without a limit.
    ASSERT_TRUE(runUntil([&] { return callee.done().size() >= 3; }));
    EXPECT_EQ(confice_state(callee.c), kConficeStateChecked);
    EXPECT_EQ(callee.done(), (std::vector<std::pair<int, int>>{{2, 0}, {3, 0}, {4, 0}}));
}

TEST_F(Confice, CancelledCalleeStillAnswersTheSelectionButStaysFailed) {
    peers::MediaRelay relay;
    ASSERT_TRUE(relay.start("127.0.0.1"));
    const auto call = makeCall(60, true);
    relay.addCall(call);
    auto callerDesc = allocation(call.caller, "127.0.0.1", relay.port());
    auto calleeDesc = allocation(call.callee, "127.0.0.1", relay.port());
    callerDesc["sessionId"] = calleeDesc["sessionId"] = 2024u;
    Part caller, callee;
    ASSERT_EQ(caller.create(callerDesc, 2, "ufA", "ufB"), 0);
    ASSERT_EQ(callee.create(calleeDesc, 1, "ufB", "ufA"), 0);
    ASSERT_EQ(confice_kick_reg(caller.c), 0);
    ASSERT_EQ(confice_kick_reg(callee.c), 0);
    // Three completions on both sides mean that the checks are done. Without a kick the caller
    // then waits in the checked state, which leaves room to cancel the callee first.
    ASSERT_TRUE(runUntil([&] { return caller.done().size() >= 3 && callee.done().size() >= 3; }));
    EXPECT_EQ(confice_state(caller.c), kConficeStateChecked);  // not kicked: no selection yet
    EXPECT_EQ(confice_state(callee.c), kConficeStateChecked);
    ASSERT_EQ(confice_cancel(callee.c), 0);
    ASSERT_EQ(confice_kick_select_relay(caller.c), 0);
    EXPECT_EQ(confice_kick_select_relay(caller.c), -1);  // state 5: once only
    ASSERT_TRUE(runUntil([&] { return caller.done().size() >= 4; }));
    // The caller ends with status 0, so acknowledgements for both of its channels came back from a
    // callee that was already cancelled.
    EXPECT_EQ(caller.done().back(), (std::pair<int, int>{99, 0}));
    Json::Value pairs(Json::arrayValue);
    ASSERT_EQ(confice_get_relay_pairs(caller.c, pairs), 0);
    EXPECT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1]["remote"]["channelId"].asUInt(), call.caller.vchannelId);
    // The callee answered on both channels but reported its end once, as cancelled.
    EXPECT_EQ(confice_status(callee.c), -1);
    EXPECT_EQ(callee.done(), (std::vector<std::pair<int, int>>{{2, 0}, {3, 0}, {4, 0}, {99, -1}}));
    std::vector<int> fds;
    EXPECT_EQ(confice_get_sockets(callee.c, fds), -1);
    // A refused request leaves the list empty, so no socket changes hands.
    EXPECT_TRUE(fds.empty());
}

TEST_F(Confice, InAnIpv6OnlyNetworkThePairsNameTheRelayByItsNat64Text) {
    peers::MediaRelay relay;
    ASSERT_TRUE(relay.start("127.0.0.1"));
    const auto call = makeCall(70, false);
    relay.addCall(call);
    // NAT64 as an IPv4-mapped text: the IPv6 sockets still reach the IPv4 relay on loopback.
    eice_set_nat64_resolver([](const std::string& v4) { return "::ffff:" + v4; });
    eice_set_builtin_stun_server("192.0.2.1");
    // An IPv6 address is the sole local address, which is what makes the library treat the network
    // as IPv6-only.
    eice_set_local_addresses("::1");
    Json::Value config(Json::objectValue);
    config["relayMS"]["caller"] = allocation(call.caller, "127.0.0.1", relay.port());
    config["relayMS"]["callee"] = allocation(call.callee, "127.0.0.1", relay.port());
    eice_t caller = nullptr, callee = nullptr;
    // The results up to `done` are stored and asserted after the cleanup. An ASSERT in between
    // would leave the test with the resolver, STUN server and address settings still in force for
    // later tests. Each step runs only if the one before it succeeded.
    const int created = eice_new_caller(write(config).c_str(), content_, sizeof content_, &contentLen_, &caller);
    const int calleeCreated =
        created == 0 ? eice_new_callee("{}", content_, contentLen_, callee_, sizeof callee_, &calleeLen_, &callee) : -1;
    const int started = calleeCreated == 0 ? eice_caller_start_nego(caller, callee_, calleeLen_) : -1;
    int callerRc = -1, calleeRc = -1;
    const bool done = started == 0 && runUntil([&] {
        if (callerRc != 0) callerRc = eice_get_nego_result(caller, result_, sizeof result_, &resultLen_);
        if (calleeRc != 0) calleeRc = eice_get_nego_result(callee, callee_, sizeof callee_, &calleeLen_);
        return callerRc == 0 && calleeRc == 0;
    });
    eice_free(caller);
    eice_free(callee);
    eice_set_nat64_resolver(nullptr);
    eice_set_builtin_stun_server("");
    eice_set_local_addresses("127.0.0.1");
    ASSERT_EQ(created, 0);
    ASSERT_EQ(calleeCreated, 0);
    ASSERT_EQ(started, 0);
    ASSERT_TRUE(done);
    for (const char* text : {static_cast<const char*>(result_), static_cast<const char*>(callee_)}) {
        const auto r = parse(text);
        ASSERT_EQ(r["relay_pairs"].size(), 1u) << text;
        EXPECT_EQ(r["relay_pairs"][0]["remote"]["ip"].asString(), "::ffff:127.0.0.1");
        // The local side is still written as the IPv4 wildcard, although the remote side has an
        // IPv6 text.
        EXPECT_EQ(r["relay_pairs"][0]["local"]["ip"].asString(), "0.0.0.0");
    }
    EXPECT_GE(LogCapture::instance().count("conference serverIp ipv6: 127.0.0.1 -> ::ffff:127.0.0.1"), 2u);
}

TEST_F(Confice, AnAcknowledgementCountsOnlyWithTheChannelsTransaction) {
    peers::MediaRelay relay;
    ASSERT_TRUE(relay.start("127.0.0.1"));
    relay.setDropSelectRelay(true);  // the callee never sees the selection: the test answers it
    const auto call = makeCall(80, false);
    relay.addCall(call);
    auto callerDesc = allocation(call.caller, "127.0.0.1", relay.port());
    auto calleeDesc = allocation(call.callee, "127.0.0.1", relay.port());
    callerDesc["sessionId"] = calleeDesc["sessionId"] = 555u;
    Part caller, callee;
    ASSERT_EQ(caller.create(callerDesc, 2, "ufA", "ufB"), 0);
    ASSERT_EQ(callee.create(calleeDesc, 1, "ufB", "ufA"), 0);
    ASSERT_EQ(confice_kick_reg(caller.c), 0);
    ASSERT_EQ(confice_kick_reg(callee.c), 0);
    // Three completions mean that the caller's checks are over, so the kick sends the selection at
    // once and the state is already selecting when it returns.
    ASSERT_TRUE(runUntil([&] { return caller.done().size() >= 3; }));
    ASSERT_EQ(confice_kick_select_relay(caller.c), 0);
    ASSERT_EQ(confice_state(caller.c), kConficeStateSelecting);
    // An acknowledgement of another transaction (the channel's is below 1000000) is dropped.
    const char* tag = "select relay packet ack tsx_id, expect ";
    auto wrong = *media::buildRelayWrap(media::RelayWrapSubtype::SelectRelayAck, 555, 1, 1000001, {});
    // The packet is handed straight to channel 1 without a socket, and the state can be checked as
    // soon as the call returns.
    confice_feed(caller.c, 1, wrong.data(), wrong.size());
    EXPECT_EQ(confice_state(caller.c), kConficeStateSelecting);
    const auto line = LogCapture::instance().last(tag);
    ASSERT_FALSE(line.empty());
    // The log line for the dropped packet names the transaction the channel expects. The number
    // starts right after the tag, and stoul stops at the first character that is not a digit.
    const auto expected = static_cast<std::uint32_t>(std::stoul(line.substr(line.find(tag) + std::strlen(tag))));
    EXPECT_LT(expected, 1000000u);
    // A bad checksum does not count either; the right one ends the selection.
    auto right = *media::buildRelayWrap(media::RelayWrapSubtype::SelectRelayAck, 555, 1, expected, {});
    // Session, channel and transaction are all right in this copy, so the changed last byte is the
    // one reason for dropping it.
    auto damaged = right;
    damaged.back() ^= 0x5A;
    confice_feed(caller.c, 1, damaged.data(), damaged.size());
    EXPECT_EQ(confice_state(caller.c), kConficeStateSelecting);
    // This is a voice call with one channel, so a single valid acknowledgement completes the
    // selection.
    confice_feed(caller.c, 1, right.data(), right.size());
    EXPECT_EQ(confice_state(caller.c), kConficeStateFinal);
    EXPECT_EQ(confice_status(caller.c), 0);
    EXPECT_EQ(caller.done().back(), (std::pair<int, int>{99, 0}));
}
