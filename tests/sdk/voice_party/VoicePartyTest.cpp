// A voice call between two processes over loopback sockets: this process and a second one
// (this program started with --voice-party, driven line by line) each run an audio engine with
// a tone as its microphone; each speaker's recording carries the other's tone, muting one side
// silences it at the other, and when the second process ends this side reports a dead network.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "peers/member/MemberProcess.h"
#include "peers/relay/MediaRelay.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/CallAudioDevice.h"
#include "platform/media/WaveFile.h"
#include "support/ToneAudio.h"
#include "support/ProgramMode.h"
#include "support/TempHome.h"
#include "voice/voe/VoeClient.h"

namespace {

constexpr double kHereHz = 300, kPartyHz = 700;

std::string writeTone(const std::string& folder, double hz) { return kqtest::writeTone(folder, hz, 30); }

using kqtest::powerAt;

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The party: --voice-party <local port> <remote port> <source wav> <sink wav>; says "ready",
// "registered <rc>" and "speaking <rc>", then serves:
//   stats   -> stats <send kbps> <receive kbps> <disconnected>
//   mute / unmute -> muted <rc> / unmuted <rc>
//   quit    -> released <rc>, then the process ends
int serveVoiceParty(const std::vector<std::string>& args) {
    if (args.size() < 4) return 2;
    // The protocol keeps the original standard output; what libraries print goes to stderr.
    std::fflush(stdout);
    const int channel = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    auto say = [channel](const std::string& line) {
        const std::string text = line + "\n";
        (void)!::write(channel, text.data(), text.size());
    };
    platform::CallAudioDevice::setSource(args[2]);
    platform::CallAudioDevice::setSink(args[3]);
    const int rc = VoeClient_Register(std::stoi(args[0]), "127.0.0.1", std::stoi(args[1]), "127.0.0.1", "party", 1,
                                      "abc", 0, "abc", 0);
    say("ready");
    say("registered " + std::to_string(rc));
    say("speaking " + std::to_string(VoeClient_FullDuplexSpeech("party")));
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "stats") {
            say("stats " + std::to_string(VoeClient_GetLocalBitrate("party")) + " " +
                std::to_string(VoeClient_GetRemoteBitrate("party")) + " " +
                std::to_string(VoeClient_NetworkDisconnected("party")));
        } else if (line == "mute") {
            say("muted " + std::to_string(VoeClient_Stop("party")));
        } else if (line == "unmute") {
            say("unmuted " + std::to_string(VoeClient_FullDuplexSpeech("party")));
        } else if (line == "quit") {
            say("released " + std::to_string(VoeClient_Release("party")));
            return 0;
        }
    }
    VoeClient_Release("party");
    return 0;
}

const bool kVoicePartyMode = kqtest::registerProgramMode("--voice-party", serveVoiceParty);

// A relayed party: --relay-voice-party <local port> <relay port> <conference id> <channel id>
// <rcode> <source wav> <sink wav>; registers its channel with the media relay on loopback,
// says "ready", then "registered <1|0>" once the relay answered (or gave up) and "speaking <rc>", then serves
// "stats" and "quit" as the direct party does.
int serveRelayVoiceParty(const std::vector<std::string>& args) {
    if (args.size() < 7) return 2;
    std::fflush(stdout);
    const int channel = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    auto say = [channel](const std::string& line) {
        const std::string text = line + "\n";
        (void)!::write(channel, text.data(), text.size());
    };
    platform::CallAudioDevice::setSource(args[5]);
    platform::CallAudioDevice::setSink(args[6]);
    const auto& conference = args[2];
    VoeClient_Register(std::stoi(args[0]), "127.0.0.1", std::stoi(args[1]), "127.0.0.1", conference.c_str(),
                       std::stoi(args[3]), "party", 1, args[4].c_str(), 0);
    say("ready");
    platform::RunLoop::main().runUntil([&] { return VoeClient_Registered(conference.c_str()) == 1; },
                                       platform::seconds(10));
    say("registered " + std::to_string(VoeClient_Registered(conference.c_str())));
    say("speaking " + std::to_string(VoeClient_FullDuplexSpeech(conference.c_str())));
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "stats") {
            say("stats " + std::to_string(VoeClient_GetLocalBitrate(conference.c_str())) + " " +
                std::to_string(VoeClient_GetRemoteBitrate(conference.c_str())) + " " +
                std::to_string(VoeClient_NetworkDisconnected(conference.c_str())));
        } else if (line == "quit") {
            say("released " + std::to_string(VoeClient_Release(conference.c_str())));
            return 0;
        }
    }
    VoeClient_Release(conference.c_str());
    return 0;
}

const bool kRelayVoicePartyMode = kqtest::registerProgramMode("--relay-voice-party", serveRelayVoiceParty);

// The party's receive rate, asked until `pred` holds for it.
bool partyReceiveRate(peers::MemberProcess& party, const std::function<bool(int)>& pred) {
    return platform::RunLoop::main().runUntil(
        [&] {
            auto reply = party.call("stats", "stats ", std::chrono::seconds(5));
            if (!reply) return false;
            std::istringstream in(reply->substr(6));
            int send = 0, receive = 0;
            in >> send >> receive;
            return pred(receive);
        },
        platform::seconds(15));
}

bool waitFor(const std::function<bool()>& pred, double seconds = 15) {
    return platform::RunLoop::main().runUntil(pred, platform::seconds(seconds));
}

}  // namespace

TEST(VoiceParty, TwoProcessesTalkMuteAndTheEndOfOneIsReportedByTheOther) {
    std::signal(SIGPIPE, SIG_IGN);  // a party that ended fails the test, not the program
    std::error_code ec;
    ::setenv("TESSAVO_MEMBER", std::filesystem::read_symlink("/proc/self/exe", ec).c_str(), 1);
    kqtest::ScopedTempHome home;
    const int here = freePort(), there = freePort();
    const std::string partyHeard = home.path() + "/party-heard.wav", hereHeard = home.path() + "/here-heard.wav";

    peers::MemberProcess party;
    ASSERT_TRUE(party.start({"--voice-party", std::to_string(there), std::to_string(here),
                             writeTone(home.path(), kPartyHz), partyHeard}));
    ASSERT_EQ(party.expect("registered "), "registered 0");
    ASSERT_EQ(party.expect("speaking "), "speaking 1");

    platform::CallAudioDevice::setSource(writeTone(home.path(), kHereHz));
    platform::CallAudioDevice::setSink(hereHeard);
    ASSERT_EQ(VoeClient_Register(here, "127.0.0.1", there, "127.0.0.1", "here", 1, "abc", 0, "abc", 0), 0);
    ASSERT_EQ(VoeClient_FullDuplexSpeech("here"), 1);

    ASSERT_TRUE(waitFor([] { return VoeClient_GetRemoteBitrate("here") > 0; }));
    ASSERT_TRUE(partyReceiveRate(party, [](int kbps) { return kbps > 0; })) << ::testing::PrintToString(party.lines());
    // Mute here: the party hears nothing more; unmute: it hears us again.
    EXPECT_EQ(VoeClient_Stop("here"), 0);
    ASSERT_TRUE(partyReceiveRate(party, [](int kbps) { return kbps == 0; }));
    EXPECT_EQ(VoeClient_FullDuplexSpeech("here"), 1);
    ASSERT_TRUE(partyReceiveRate(party, [](int kbps) { return kbps > 0; }));

    // The party hangs up and its process ends: its socket is gone, and this side says so.
    ASSERT_EQ(party.call("quit", "released "), "released 0");
    ASSERT_TRUE(waitFor([] { return VoeClient_NetworkDisconnected("here") == 1; }));
    EXPECT_EQ(VoeClient_Release("here"), 0);
    platform::CallAudioDevice::setSource("");
    platform::CallAudioDevice::setSink("");

    // Each side's recording carries the other's tone and not its own.
    for (auto [file, want, own] : {std::tuple{hereHeard, kPartyHz, kHereHz}, std::tuple{partyHeard, kHereHz, kPartyHz}}) {
        SCOPED_TRACE(file);
        auto heard = platform::WaveFile::read(file);
        ASSERT_TRUE(heard);
        const double ratio = powerAt(heard->samples, want) / std::max(powerAt(heard->samples, own), 1.0);
        std::printf("%s: the other side's tone %.0f times stronger than its own\n", file.c_str(), ratio);
        EXPECT_GT(ratio, 20);
        EXPECT_GT(powerAt(heard->samples, want), 1e5);
    }
}

TEST(VoiceParty, RelayedCallRegistersBeatsCarriesVoiceThroughTheRelayAndQuits) {
    std::signal(SIGPIPE, SIG_IGN);
    std::error_code ec;
    ::setenv("TESSAVO_MEMBER", std::filesystem::read_symlink("/proc/self/exe", ec).c_str(), 1);
    kqtest::ScopedTempHome home;
    peers::MediaRelay relay;
    ASSERT_TRUE(relay.start("127.0.0.1"));
    peers::RelayCall call;
    call.caller = {"conf-here", "rc-here", 2001, 0};
    call.callee = {"conf-there", "rc-there", 2003, 0};
    relay.addCall(call);
    const std::string relayPort = std::to_string(relay.port());
    const std::string partyHeard = home.path() + "/party-heard.wav", hereHeard = home.path() + "/here-heard.wav";

    peers::MemberProcess party;
    ASSERT_TRUE(party.start({"--relay-voice-party", std::to_string(freePort()), relayPort, "conf-there", "2003",
                             "rc-there", writeTone(home.path(), kPartyHz), partyHeard}));
    ASSERT_EQ(party.expect("registered "), "registered 1");
    ASSERT_EQ(party.expect("speaking "), "speaking 1");

    platform::CallAudioDevice::setSource(writeTone(home.path(), kHereHz));
    platform::CallAudioDevice::setSink(hereHeard);
    VoeClient_Register(freePort(), "127.0.0.1", relay.port(), "127.0.0.1", "conf-here", 2001, "here", 1, "rc-here", 0);
    ASSERT_TRUE(waitFor([] { return VoeClient_Registered("conf-here") == 1; }));
    ASSERT_EQ(VoeClient_FullDuplexSpeech("conf-here"), 1);
    // Each registered and sent its first heartbeat; the relay answered both.
    ASSERT_TRUE(relay.waitFor([](const auto& c) { return c.registered >= 2 && c.heartbeats >= 2; }));

    ASSERT_TRUE(waitFor([] { return VoeClient_GetRemoteBitrate("conf-here") > 0; }));
    ASSERT_TRUE(partyReceiveRate(party, [](int kbps) { return kbps > 0; })) << ::testing::PrintToString(party.lines());
    EXPECT_GT(relay.counters().forwarded, 0);

    // Each side leaves with a QuitConference packet, which the relay takes.
    ASSERT_EQ(party.call("quit", "released "), "released 0");
    ASSERT_TRUE(relay.waitFor([](const auto& c) { return c.quits >= 1; }));
    EXPECT_EQ(VoeClient_Release("conf-here"), 0);
    ASSERT_TRUE(relay.waitFor([](const auto& c) { return c.quits >= 2; }));
    EXPECT_EQ(relay.counters().refused, 0);
    platform::CallAudioDevice::setSource("");
    platform::CallAudioDevice::setSink("");

    auto heard = platform::WaveFile::read(hereHeard);
    ASSERT_TRUE(heard);
    const double ratio = powerAt(heard->samples, kPartyHz) / std::max(powerAt(heard->samples, kHereHz), 1.0);
    std::printf("relayed: the party's tone %.0f times stronger than our own\n", ratio);
    EXPECT_GT(ratio, 20);
}
