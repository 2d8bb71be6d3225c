#pragma once
// The media relay half of the messaging service, as it runs on this machine: one UDP port on
// which each party of a call registers its channels (the conference id, channel ids and rcode
// of its allocation), keeps them alive with heartbeats and leaves with QuitConference. Every
// other datagram from a registered channel (RTP, delay probes, wrapped ICE and select packets)
// goes to the registered channel of the same medium of the other party. Allocations come from
// the relay service (the messaging service's call module) through a look-up, or are added
// directly.
//
// Threads: one receive thread per relay; every public call may come from any thread.
#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace peers {

struct RelayAllocation {
    std::string conferenceId;
    std::string rcode;
    std::uint32_t channelId = 0;   // audio
    std::uint32_t vchannelId = 0;  // video (0: none)
};

// The two parties' allocations of one call.
struct RelayCall {
    RelayAllocation caller;
    RelayAllocation callee;
};

class MediaRelay {
public:
    struct Counters {
        int registered = 0;  // accepted register packets
        int refused = 0;     // register packets refused (unknown allocation, wrong rcode)
        int heartbeats = 0;
        int quits = 0;
        int forwarded = 0;
        int dropped = 0;     // from an unregistered address, or with no registered peer yet
        int selectRelay = 0; // wrapped select packets seen
    };
    using Lookup = std::function<std::optional<RelayCall>(const std::string& conferenceId)>;

    MediaRelay() = default;
    ~MediaRelay();
    MediaRelay(const MediaRelay&) = delete;
    MediaRelay& operator=(const MediaRelay&) = delete;

    // Binds ip:port (0: a free port) and starts receiving. False when the port cannot be bound.
    bool start(const std::string& ip = "127.0.0.1", std::uint16_t port = 0);
    void stop();
    std::string ip() const { return ip_; }
    std::uint16_t port() const { return port_; }

    void addCall(const RelayCall& call);
    // Asked for a conference id the relay does not know yet (outside the relay's lock).
    void setLookup(Lookup lookup);
    Counters counters() const;
    // Waits (up to `timeoutMs` of real time) until pred holds for the counters.
    bool waitFor(const std::function<bool(const Counters&)>& pred, int timeoutMs = 15000) const;
    // A fault for tests: wrapped select packets are swallowed (the selection never arrives).
    void setDropSelectRelay(bool drop);

private:
    struct Channel {
        int call = -1;
        int party = 0;   // 0 caller, 1 callee
        int medium = 0;  // 0 audio, 1 video
    };
    struct Key {
        std::string conferenceId;
        std::uint32_t channelId;
        auto operator<=>(const Key&) const = default;
    };
    void run();
    void handle(const std::uint8_t* data, std::size_t size, const sockaddr_storage& from, socklen_t fromLen);
    std::optional<Channel> findChannelLocked(const std::string& conferenceId, std::uint32_t channelId,
                                             const std::string& rcode) const;
    void send(const std::vector<std::uint8_t>& bytes, const sockaddr_storage& to, socklen_t len);

    std::string ip_;
    std::uint16_t port_ = 0;
    int fd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RelayCall> calls_;
    Lookup lookup_;
    // Registered channels: where each (call, party, medium) is, and which channel an address is.
    std::map<std::tuple<int, int, int>, std::pair<sockaddr_storage, socklen_t>> where_;
    std::map<std::string, Channel> byAddress_;
    Counters counters_;
    bool dropSelect_ = false;
};

}  // namespace peers
