// The ICE manager's configuration objects and its reading of negotiation results.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CallService/KQCallManager/internal/DXICEManager.h"
#include "platform/foundation/Home.h"
#include "support/TempHome.h"
#include "voice/pj/eice/eice.h"

namespace {

TEST(ICEManager, CallerConfigurationFromTheRelayReply) {
    struct Case {
        std::int64_t type;
        std::vector<std::string> turn;
        const char* config;
    } cases[] = {
        {0, {}, R"({"compCount":2})"},
        {1, {}, R"({"compCount":4})"},
        {0, {"127.0.0.1:3478", "stun.host", "::1:3478", "h:"}, R"({"compCount":2,"turnAddrs":[{"host":"127.0.0.1","port":3478},{"host":"stun.host"},{"host":""},{"host":"h","port":0}]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DXICEManager::callerConfiguration(c.type, platform::Value::object(), c.turn).dump(), c.config);
    }
    platform::Value relay{{"caller", {{"conferenceId", "c1"}}}, {"callee", {{"conferenceId", "c2"}}}};
    EXPECT_EQ(DXICEManager::callerConfiguration(0, relay, {}).dump(),
              R"({"compCount":2,"relayMS":{"caller":{"conferenceId":"c1"},"callee":{"conferenceId":"c2"}}})");
}

TEST(ICEManager, NegotiationResultsBecomePairsByMedium) {
    auto ids = [](const std::vector<std::map<std::string, KQCandidatePtr>>& pairs) {
        std::vector<std::string> out;
        for (const auto& p : pairs) out.push_back(p.at("local")->candidateId() + ">" + p.at("remote")->candidateId());
        return out;
    };
    // Direct: components above 2 are video; a lower component than seen before goes first.
    auto direct = DXICEManager::negotiateResultWithJsonString(
        R"({"pairs":[{"comp_id":2,"local":{"id":2},"remote":{"id":12}},{"comp_id":1,"local":{"id":1},"remote":{"id":11}},)"
        R"({"comp_id":3,"local":{"id":3},"remote":{"id":13}}]})");
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->type, 1);
    EXPECT_EQ(ids(direct->audio), (std::vector<std::string>{"1>11", "2>12"}));
    EXPECT_EQ(ids(direct->video), (std::vector<std::string>{"3>13"}));

    // Relayed: only component 1 is audio.
    auto relayed = DXICEManager::negotiateResultWithJsonString(
        R"({"pairs":[],"relay_pairs":[{"comp_id":1,"local":{"conferenceId":"a"},"remote":{"conferenceId":"b"}},)"
        R"({"comp_id":2,"local":{"conferenceId":"c"},"remote":{"conferenceId":"d"}}]})");
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->type, 2);
    EXPECT_EQ(ids(relayed->audio), (std::vector<std::string>{"a>b"}));
    EXPECT_EQ(ids(relayed->video), (std::vector<std::string>{"c>d"}));
    EXPECT_EQ(relayed->audio[0].at("local")->type(), "relayMS");

    for (const char* failed : {R"({"result":-1})", "", "not json", R"({"pairs":null,"relay_pairs":[]})"})
        EXPECT_FALSE(DXICEManager::negotiateResultWithJsonString(failed)) << failed;
}

TEST(ICEManager, NegotiationOutsideTheReadyStateGivesNothing) {
    DXICEManager manager;
    EXPECT_EQ(manager.state(), DXICEManager::NotInitialised);
    EXPECT_FALSE(manager.calleeNegotiate());
    EXPECT_FALSE(manager.callerNegotiateWithRmoteSDP(nullptr));
    EXPECT_FALSE(manager.calleeFetchLocalSDPWithCallerSDP(std::make_shared<KQSDP>(), 0));
    // A free while nothing exists ends in the freed state; a second one while freeing is noticed.
    EXPECT_FALSE(manager.destroyInstance());
    EXPECT_EQ(manager.state(), DXICEManager::Freed);
}

// The library's lines go to the ICE log under Library, which is opened when the library is
// first set up and grows from then on; the call's ICE password never appears in it.
TEST(ICEManager, LibraryLinesGoToTheIceLogWithoutThePassword) {
    kqtest::ScopedTempHome home;
    eice_set_local_addresses("127.0.0.1");
    DXICEManager manager;
    auto sdp = manager.callerFetchLocalSDPWithType(0, platform::Value::object(), {});
    ASSERT_TRUE(sdp);
    ASSERT_FALSE(sdp->pwd().empty());
    EXPECT_EQ(manager.state(), DXICEManager::Ready);
    manager.destroyICE();
    EXPECT_EQ(manager.state(), DXICEManager::Freed);
    // The next call's fetch brings the freed state back.
    auto again = manager.callerFetchLocalSDPWithType(1, platform::Value::object(), {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->mediaType(), 1);
    manager.destroyICE();

    const auto path = std::filesystem::path(platform::Home::libraryPath()) / "TessaVoLog" / "icelog.txt";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty());
    for (const auto& pwd : {sdp->pwd(), again->pwd()}) EXPECT_EQ(text.str().find(pwd), std::string::npos) << pwd;
    manager.exit();
    EXPECT_EQ(manager.state(), DXICEManager::NotInitialised);
}

}  // namespace
