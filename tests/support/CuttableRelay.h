#pragma once
// A loopback TCP relay in front of a real server that a test can cut: every connection a client
// opens to port() is forwarded to the target port, byte for byte, both ways; cut() aborts all
// open connections at once, at both ends (each side gets a reset, as when the kernel destroys
// a socket; bytes on their way inside the relay are lost), and connections opened later are
// relayed again. Unlike `ss -K` it needs neither root nor a kernel with socket destruction.
//
// Thread-safe: one thread of its own moves the bytes; cut() returns once the cut is done.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kqtest {

class CuttableRelay {
public:
    explicit CuttableRelay(int targetPort);
    ~CuttableRelay();
    CuttableRelay(const CuttableRelay&) = delete;
    CuttableRelay& operator=(const CuttableRelay&) = delete;

    std::uint16_t port() const { return port_; }
    // Aborts every open connection; how many there were.
    int cut();
    // Arms a cut of every open connection once `bytes` more have reached clients from the
    // target (the chunk that crosses the mark is handed on only up to it); cutsAfterBytes()
    // counts those done.
    void cutAfterBytesToClients(long long bytes) { armedBytes_ = bytes; }
    int cutsAfterBytes() const { return armedCutsDone_; }
    // Connections open now, and accepted so far.
    int openConnections() const { return open_; }
    int acceptedConnections() const { return accepted_; }

private:
    void run();
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    int targetPort_;
    int wake_[2] = {-1, -1};  // a pipe that wakes the thread for a cut or the end
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0}, accepted_{0};
    std::atomic<long long> armedBytes_{-1};  // bytes to clients left before an armed cut
    std::atomic<int> armedCutsDone_{0};
    std::mutex mutex_;
    std::condition_variable cutDone_;
    int cutsAsked_ = 0, cutsDone_ = 0, lastCut_ = 0;
    std::thread thread_;
};

}  // namespace kqtest
