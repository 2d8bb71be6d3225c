/*
 * Gives relay tests a process-wide record of log lines to search and wait on, a UDP socket whose
 * receives are bounded in time, and builders for calls and their JSON. Log lines enter through
 * captureLog, which hands each to the single LogCapture; one mutex guards the list between logging
 * threads and the waiting test. Lines are only appended, never cleared, so counts run on across
 * the tests of one process. A test that needs a new occurrence takes the count first and waits for
 * a higher one.
 */
#pragma once
// Shared pieces of the relay suites: the library's log captured, a UDP socket standing in for
// the relay server where a test needs faults, and the relay description of a call.
#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/relay/MediaRelay.h"

namespace relaytest {

class LogCapture {
public:
    static LogCapture& instance() {
        // Never deleted, so a thread that still logs while the process shuts down finds a live
        // object.
        static LogCapture* c = new LogCapture;
        return *c;
    }
    void add(const std::string& line) {
        // Read once, at the first line logged; changing the environment later has no effect.
        static const bool echo = std::getenv("KQ_RELAY_TEST_LOG") != nullptr;
        if (echo) std::fprintf(stderr, "%s\n", line.c_str());
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        // Waiters may look for different texts, so all are woken and each checks its own
        // condition.
        cv_.notify_all();
    }
    std::size_t count(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        // The comparison adds 0 or 1, so a line that holds the text twice still counts once.
        for (const auto& l : lines_) n += l.find(text) != std::string::npos;
        return n;
    }
    // Every line so far, in the order written.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The last line that holds `text` ("" when none).
    std::string last(const std::string& text) {
        std::lock_guard lock(mutex_);
        for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
            if (it->find(text) != std::string::npos) return *it;
        return {};
    }
    // Waits (bounded, real time) until `text` was logged `n` times.
    bool waitCount(const std::string& text, std::size_t n, int timeoutMs = 10000) {
        std::unique_lock lock(mutex_);
        // The condition is tested before sleeping, so lines logged earlier count: after two
        // matches, waiting for one more means n = 3. False means the time ran out.
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            std::size_t k = 0;
            for (const auto& l : lines_) k += l.find(text) != std::string::npos;
            return k >= n;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

// The library's log writer.
inline void captureLog(int, const char* data, int len) {
    LogCapture::instance().add(std::string(data, static_cast<std::size_t>(len)));
}

// A loopback UDP socket: the relay server of fault tests, or a foreign sender.
class UdpSocket {
public:
    explicit UdpSocket(const char* ip = "127.0.0.1", std::uint16_t port = 0) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        // With port 0 the kernel picks a free port, known only after getsockname has overwritten
        // `a`.
        port_ = ntohs(a.sin_port);
    }
    ~UdpSocket() { ::close(fd_); }
    std::uint16_t port() const { return port_; }
    struct Datagram {
        std::vector<std::uint8_t> bytes;
        sockaddr_in from{};
    };
    std::optional<Datagram> receive(int timeoutMs = 5000) {
        pollfd p{fd_, POLLIN, 0};
        // A timeout ends as nullopt, so a test can also assert that nothing arrived.
        if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
        Datagram d;
        d.bytes.resize(4096);
        socklen_t n = sizeof d.from;
        const auto got = ::recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&d.from), &n);
        if (got < 0) return std::nullopt;
        // Trims the 4096-byte buffer to what came; an empty datagram gives empty bytes, not
        // nullopt.
        d.bytes.resize(static_cast<std::size_t>(got));
        return d;
    }
    void sendTo(const std::vector<std::uint8_t>& bytes, const sockaddr_in& to) {
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Address and port are arguments, not taken from the allocation, so a test can direct a call to
// its own UdpSocket.
inline Json::Value allocation(const peers::RelayAllocation& a, const std::string& ip, std::uint16_t port) {
    Json::Value v(Json::objectValue);
    v["conferenceId"] = a.conferenceId;
    v["serverIp"] = ip;
    v["serverPort"] = port;
    v["rcode"] = a.rcode;
    v["channelId"] = a.channelId;
    // A zero channel is left out as a key rather than written as 0.
    if (a.vchannelId) v["vchannelId"] = a.vchannelId;
    return v;
}

// Steps of four keep the numbers of different calls apart: with video, n = 1 uses 1004 to 1007 and
// n = 2 starts at 1008. Without video the second number of each side is 0.
inline peers::RelayCall makeCall(int n, bool video) {
    const auto tag = std::to_string(n);
    peers::RelayCall call;
    call.caller = {"conf-a" + tag, "code-a" + tag, 1000u + 4u * n, video ? 1001u + 4u * n : 0u};
    call.callee = {"conf-b" + tag, "code-b" + tag, 1002u + 4u * n, video ? 1003u + 4u * n : 0u};
    return call;
}

inline Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    r->parse(text.data(), text.data() + text.size(), &v, nullptr);
    return v;
}

inline std::string write(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    // Empty indentation keeps the document on one line.
    b["indentation"] = "";
    return Json::writeString(b, v);
}

}  // namespace relaytest
