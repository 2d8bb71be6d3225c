#pragma once
// The process's ICE manager: initialises the conference ICE library once, builds its
// configuration for the caller or the callee of a call, makes the call's ICE object and
// returns the local media description, runs and waits for the negotiation, turns the
// library's result into candidate pairs, and frees the ICE object (which leaves the chosen
// sockets to the media transports).
//
// One call at a time. The state is atomic; the ICE object is guarded by iceMutex_, held across
// each library call on it, so a free and a result poll never overlap. The negotiation waits
// (up to 30 polls for the caller, 35 for the callee, one second apart on the one clock) are
// cut short by a free.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CallService/KQCallManager/internal/KQSDP.h"
#include "platform/Mutex.h"
#include "platform/Value.h"

struct eice;

// The negotiation's outcome: "type" 1 direct, 2 relayed, and the pairs of each medium.
struct DXNegotiateResult {
    std::int64_t type = 0;
    std::vector<std::map<std::string, KQCandidatePtr>> audio;
    std::vector<std::map<std::string, KQCandidatePtr>> video;
};

class DXICEManager {
public:
    enum State : int { NotInitialised = 0, Ready = 1, Waiting = 2, WaitEnded = 3, Freeing = 4, Freed = 5 };
    static constexpr int kCallerPolls = 30;
    static constexpr int kCalleePolls = 35;
    static constexpr int kCallerContentCapacity = 20000;
    static constexpr int kCalleeContentCapacity = 10000;
    static constexpr int kResultCapacity = 8000;
    static constexpr int kCalleeStunPort = 3478;

    static std::shared_ptr<DXICEManager> shareManager();

    int state() const { return state_.load(); }

    // The callee's STUN server host (port 3478); empty: the callee lists none.
    void setCalleeStunServer(std::string host) EXCLUDES(settingsMutex_);
    std::string calleeStunServer() const EXCLUDES(settingsMutex_);

    // relaySet: "caller" and "callee" relay dictionaries (or an empty object); turnServers:
    // "host:port" texts.
    KQSDPPtr callerFetchLocalSDPWithType(std::int64_t type, const platform::Value& relaySet,
                                         const std::vector<std::string>& turnServers);
    KQSDPPtr calleeFetchLocalSDPWithCallerSDP(const KQSDPPtr& callerSDP, std::int64_t type);
    std::optional<DXNegotiateResult> callerNegotiateWithRmoteSDP(const KQSDPPtr& calleeSDP);
    std::optional<DXNegotiateResult> calleeNegotiate();
    static std::optional<DXNegotiateResult> negotiateResultWithJsonString(const std::string& json);
    void destroyICE();
    bool createInstance();
    bool destroyInstance();
    void exit();

    // The configuration objects as the library reads them.
    static platform::Value callerConfiguration(std::int64_t type, const platform::Value& relaySet,
                                               const std::vector<std::string>& turnServers);
    platform::Value calleeConfiguration(std::int64_t type) const;

private:
    std::optional<DXNegotiateResult> waitForResult(int polls, bool logResult);
    KQSDPPtr sdpFromContent(const std::vector<char>& buffer, int status, int length, std::int64_t type);

    std::atomic<int> state_{NotInitialised};
    platform::Mutex iceMutex_;
    eice* activityIce_ GUARDED_BY(iceMutex_) = nullptr;
    // Guards no field: the negotiation wait sleeps on it until the state leaves Waiting.
    platform::Mutex waitMutex_;
    std::condition_variable waitCv_;
    mutable platform::Mutex settingsMutex_;
    std::string calleeStunServer_ GUARDED_BY(settingsMutex_);
};
