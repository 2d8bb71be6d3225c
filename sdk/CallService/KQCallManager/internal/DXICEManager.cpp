/*
 * Takes one ICE object from creation to a parsed result, for either side of a call. A fetch
 * initialises the library if needed, creates the object and returns its local content; the
 * matching negotiate call then polls for the outcome and sorts it into candidate pairs. The state
 * gates these steps: a negotiation starts only from Ready, a completed wait leaves WaitEnded, and
 * a free followed by the next fetch brings Ready back. Each call therefore needs fetch, negotiate
 * and destroy in that order.
 */
#include "CallService/KQCallManager/internal/DXICEManager.h"

#include <cstdio>
#include <filesystem>

#include "Utility/DNS/KQConfigManager.h"
#include "Utility/utils/KQLog.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "platform/dispatch/ClockWait.h"
#include "platform/foundation/Home.h"
#include "voice/pj/eice/EiceContent.h"
#include "voice/pj/eice/eice.h"

namespace {

platform::Mutex gLogMutex;
std::FILE* gLogFile GUARDED_BY(gLogMutex) = nullptr;

bool consoleLoggerEnabled() {
    // The shared default model stands in while the config manager has no configuration.
    auto config = KQConfigManager::shareManager()->sdkConfig();
    if (!config) config = KQSDKConfigModel::shareSDKConfig();
    return config->enableConsoleLogger();
}

// Called by the library for its log output. Without an open file, or after a short write, the text
// is dropped for stderr too. The stderr copy is made after the lock is released.
void ice_log_write(int /*level*/, const char* data, int len) {
    if (!data || len <= 0) return;
    {
        platform::MutexLock lock(gLogMutex);
        if (!gLogFile || std::fwrite(data, 1, static_cast<std::size_t>(len), gLogFile) != static_cast<std::size_t>(len))
            return;
        // Flushed on each message so that the last lines before a crash reach the file.
        std::fflush(gLogFile);
    }
    if (consoleLoggerEnabled()) std::fwrite(data, 1, static_cast<std::size_t>(len), stderr);
}

void createIceLog() {
    platform::MutexLock lock(gLogMutex);
    if (gLogFile) return;
    // A folder error is ignored: fopen then fails, gLogFile stays null and the log function drops
    // its messages, while the call goes on without a log.
    std::error_code ec;
    auto folder = std::filesystem::path(platform::Home::libraryPath()) / "TessaVoLog";
    std::filesystem::create_directories(folder, ec);
    gLogFile = std::fopen((folder / "icelog.txt").string().c_str(), "a");
    eice_set_log_func(ice_log_write);
}

std::string pretty(const platform::Value& value) {
    // The replace handler matters: by default dump throws on a string that is not valid UTF-8, and
    // here such bytes become the replacement character.
    return value.dump(4, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

std::shared_ptr<DXICEManager> DXICEManager::shareManager() {
    // The shared pointer lives on the heap and is not deleted, so no destructor runs at process
    // exit while another thread may still be polling.
    static auto& instance = *new std::shared_ptr<DXICEManager>(std::make_shared<DXICEManager>());
    return instance;
}

void DXICEManager::setCalleeStunServer(std::string host) {
    platform::MutexLock lock(settingsMutex_);
    calleeStunServer_ = std::move(host);
}

std::string DXICEManager::calleeStunServer() const {
    platform::MutexLock lock(settingsMutex_);
    return calleeStunServer_;
}

// True only when this call initialised the library. False covers a failed eice_init as well as a
// library that was already up, so the fetch methods ignore the result and look at the state.
bool DXICEManager::createInstance() {
    int state = state_.load();
    if (state <= NotInitialised) {
        if (eice_init() != 0) return false;
        createIceLog();
        state_ = Ready;
        return true;
    }
    // After a free only the state moves back to Ready; eice_init is not repeated.
    if (state == Freed) state_ = Ready;
    return false;
}

// Returns true when another thread is already freeing, false when this call did the work. The
// exchange lets one thread through at a time.
bool DXICEManager::destroyInstance() {
    if (state_.exchange(Freeing) == Freeing) return true;
    {
        // The state has already left Waiting. Taking the mutex before notifying keeps the wake-up
        // from falling between a waiter's test of the state and its going to sleep.
        platform::MutexLock wake(waitMutex_);
        waitCv_.notify_all();
    }
    eice* ice;
    {
        // Waits for a library call in progress on the object, such as a result poll, to return.
        // Clearing the pointer under the same lock makes the next poll see null and stop.
        platform::MutexLock lock(iceMutex_);
        ice = std::exchange(activityIce_, nullptr);
        if (ice) eice_free(ice);
    }
    state_ = Freed;
    return false;
}

void DXICEManager::destroyICE() { destroyInstance(); }

// Frees the ICE object before shutting the library down. The state returns to NotInitialised, so
// the next fetch runs eice_init again.
void DXICEManager::exit() {
    if (state_.load() >= Ready) destroyInstance();
    eice_exit();
    state_ = NotInitialised;
}

platform::Value DXICEManager::callerConfiguration(std::int64_t type, const platform::Value& relaySet,
                                                  const std::vector<std::string>& turnServers) {
    platform::Value config = platform::Value::object();
    // Two components for each medium: 2 for voice, 4 for video. negotiateResultWithJsonString
    // relies on this when it counts components above 2 as video.
    config["compCount"] = type == 1 ? 4 : 2;
    platform::Value addrs = platform::Value::array();
    for (const auto& text : turnServers) {
        platform::Value entry = platform::Value::object();
        auto colon = text.find(':');
        entry["host"] = text.substr(0, colon);
        // A port is set only when the text has exactly one colon: "host:3478" gives host "host"
        // and port 3478, while "host" alone gives no port member.
        if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos)
            entry["port"] = KQIntValue(text.substr(colon + 1));
        addrs.push_back(std::move(entry));
    }
    if (!addrs.empty()) config["turnAddrs"] = std::move(addrs);
    if (relaySet.is_object() && !relaySet.empty()) config["relayMS"] = relaySet;
    return config;
}

platform::Value DXICEManager::calleeConfiguration(std::int64_t type) const {
    platform::Value config = platform::Value::object();
    auto stun = calleeStunServer();
    // The nested braces make an array with one object, since the JSON library reads a list of
    // string-keyed pairs as an object.
    if (!stun.empty()) config["turnAddrs"] = platform::Value::array({{{"host", stun}, {"port", kCalleeStunPort}}});
    config["compCount"] = type == 1 ? 4 : 2;
    return config;
}

KQSDPPtr DXICEManager::sdpFromContent(const std::vector<char>& buffer, int status, int length, std::int64_t type) {
    if (status != 0 || length <= 0 || length > static_cast<int>(buffer.size())) return nullptr;
    // Trailing NULs counted in the length are cut off, so the stored text and its recorded length
    // cover the JSON alone.
    std::string content(buffer.data(), static_cast<std::size_t>(length));
    while (!content.empty() && content.back() == '\0') content.pop_back();
    if (content.empty()) return nullptr;
    auto sdp = std::make_shared<KQSDP>();
    sdp->setMediaType(type);
    sdp->setCandidatesJsonString(content);
    sdp->setCandidatesStrLen(static_cast<std::int32_t>(content.size()));
    return sdp;
}

KQSDPPtr DXICEManager::callerFetchLocalSDPWithType(std::int64_t type, const platform::Value& relaySet,
                                                   const std::vector<std::string>& turnServers) {
    createInstance();
    int state = state_.load();
    // Rejects a failed initialisation and a free in progress. WaitEnded passes here, but the
    // negotiate calls accept only Ready.
    if (state < Ready || state > WaitEnded) return nullptr;
    auto config = pretty(callerConfiguration(type, relaySet, turnServers));
    std::vector<char> buffer(kCallerContentCapacity);
    int length = 0;
    platform::MutexLock lock(iceMutex_);
    eice* ice = nullptr;
    int status = eice_new_caller(config.c_str(), buffer.data(), kCallerContentCapacity, &length, &ice);
    if (status == 0) {
        // The previous object is freed only once its successor exists; when creation fails it
        // stays in place.
        if (activityIce_) eice_free(activityIce_);
        activityIce_ = ice;
    }
    return sdpFromContent(buffer, status, length, type);
}

// The callee's object is created with the caller's candidates already in hand, which is why
// calleeNegotiate has nothing to pass on and only polls.
KQSDPPtr DXICEManager::calleeFetchLocalSDPWithCallerSDP(const KQSDPPtr& callerSDP, std::int64_t type) {
    if (!callerSDP || callerSDP->candidatesJsonString().empty()) return nullptr;
    createInstance();
    int state = state_.load();
    if (state < Ready || state > WaitEnded) return nullptr;
    auto config = pretty(calleeConfiguration(type));
    std::vector<char> buffer(kCalleeContentCapacity);
    int length = 0;
    const auto& remote = callerSDP->candidatesJsonString();
    platform::MutexLock lock(iceMutex_);
    eice* ice = nullptr;
    int status = eice_new_callee(config.c_str(), remote.c_str(), static_cast<int>(remote.size()), buffer.data(),
                                 kCalleeContentCapacity, &length, &ice);
    if (status == 0) {
        if (activityIce_) eice_free(activityIce_);
        activityIce_ = ice;
    }
    return sdpFromContent(buffer, status, length, type);
}

std::optional<DXNegotiateResult> DXICEManager::callerNegotiateWithRmoteSDP(const KQSDPPtr& calleeSDP) {
    int expected = Ready;
    // Of several concurrent calls only one can move Ready to Waiting; the others return empty
    // without touching the ICE object.
    if (!state_.compare_exchange_strong(expected, Waiting)) return std::nullopt;
    {
        platform::MutexLock lock(iceMutex_);
        const std::string remote = calleeSDP ? calleeSDP->candidatesJsonString() : "";
        if (!activityIce_ || eice_caller_start_nego(activityIce_, remote.c_str(), static_cast<int>(remote.size())) != 0)
            return std::nullopt;
    }
    return waitForResult(kCallerPolls, true);
}

std::optional<DXNegotiateResult> DXICEManager::calleeNegotiate() {
    int expected = Ready;
    if (!state_.compare_exchange_strong(expected, Waiting)) return std::nullopt;
    return waitForResult(kCalleePolls, false);
}

// Polls at once and then after each wait of up to a second, so 30 polls take about 30 seconds at
// most. iceMutex_ is held for the poll alone and released during the wait, which lets a free get
// in.
std::optional<DXNegotiateResult> DXICEManager::waitForResult(int polls, bool logResult) {
    std::vector<char> buffer(kResultCapacity);
    int status = -1;
    int length = 0;
    for (int poll = 0; poll < polls && state_.load() == Waiting; ++poll) {
        {
            platform::MutexLock lock(iceMutex_);
            if (!activityIce_) break;
            // Reset before each poll because a positive length is what ends the loop, whatever the
            // status; a failure status with content still yields no result.
            length = 0;
            status = eice_get_nego_result(activityIce_, buffer.data(), kResultCapacity, &length);
        }
        if (length > 0) break;
        platform::waitWithClock(waitMutex_.native(), waitCv_, platform::seconds(1), [this] { return state_.load() != Waiting; });
    }
    std::optional<DXNegotiateResult> result;
    if (status == 0 && length >= 1 && length <= kResultCapacity) {
        std::string text(buffer.data(), static_cast<std::size_t>(length));
        while (!text.empty() && text.back() == '\0') text.pop_back();
        // The relay codes and ICE passwords in the result stay out of the log.
        if (logResult) KQLog("begin:: %s", eicejson::forLog(text.data(), text.size()).c_str());
        result = negotiateResultWithJsonString(text);
    }
    int expected = Waiting;
    // Succeeds only if the state is still Waiting. A free that cut the wait short has set Freeing
    // or Freed, and that must not be overwritten.
    state_.compare_exchange_strong(expected, WaitEnded);
    return result;
}

// Direct pairs win; relay pairs are looked at only when "pairs" is missing, empty or not an array.
// With neither there is no result.
std::optional<DXNegotiateResult> DXICEManager::negotiateResultWithJsonString(const std::string& json) {
    if (json.empty()) return std::nullopt;
    auto parsed = platform::parseJSON(json);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto listOf = [&](const char* key) {
        auto it = parsed->find(key);
        return it != parsed->end() && it->is_array() ? *it : platform::Value::array();
    };
    DXNegotiateResult result;
    auto pairs = listOf("pairs");
    result.type = 1;
    if (pairs.empty()) {
        pairs = listOf("relay_pairs");
        result.type = 2;
    }
    if (pairs.empty()) return std::nullopt;
    long long largest = 0;
    for (const auto& element : pairs) {
        if (!element.is_object()) continue;
        long long comp = 0;
        if (auto it = element.find("comp_id"); it != element.end() && it->is_number()) comp = it->get<long long>();
        // Tested with contains first, because indexing a const JSON object by a missing key is
        // undefined. A missing side becomes a candidate with empty fields.
        platform::Value local = element.contains("local") ? element["local"] : platform::Value::object();
        platform::Value remote = element.contains("remote") ? element["remote"] : platform::Value::object();
        if (result.type == 2) {
            // Relay pairs are split differently from direct ones: component 1 is audio and
            // everything else is video.
            std::map<std::string, KQCandidatePtr> pair{{"local", KQCandidate::initWithRelayDictionary(local)},
                                                       {"remote", KQCandidate::initWithRelayDictionary(remote)}};
            (comp == 1 ? result.audio : result.video).push_back(std::move(pair));
            continue;
        }
        std::map<std::string, KQCandidatePtr> pair{{"local", KQCandidate::initWithIceDictionary(local)},
                                                   {"remote", KQCandidate::initWithIceDictionary(remote)}};
        auto& list = comp > 2 ? result.video : result.audio;
        // A component lower than the highest seen so far, in either list, goes to the front of its
        // list. Components arriving as 2, 1, 4, 3 give audio 1, 2 and video 3, 4.
        if (comp < largest) {
            list.insert(list.begin(), std::move(pair));
        } else {
            list.push_back(std::move(pair));
            largest = comp;
        }
    }
    return result;
}
