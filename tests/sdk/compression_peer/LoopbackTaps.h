#pragma once
// Loopback helpers of the compression tests: a relay that records both directions of one
// client connection to a real server, and a scripted server for faults a real server does
// not give on demand. Each waits with a real-time safety bound so a broken test fails
// instead of hanging; nothing sleeps.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace compressiontest {

// Listens on a free loopback port and forwards the first connection to `targetPort`.
class RecordingRelay {
public:
    explicit RecordingRelay(int targetPort);
    ~RecordingRelay();
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;

    std::uint16_t port() const { return port_; }
    // Raw bytes so far, client to server and server to client.
    std::string fromClient() const;
    std::string fromServer() const;

private:
    void run(int targetPort);
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string fromClient_, fromServer_;
    std::thread thread_;
};

// Accepts one connection and runs a script with it on its own thread.
class ScriptedServer {
public:
    class Connection {
    public:
        explicit Connection(int fd) : fd_(fd) {}
        // Reads until `text` has arrived since the connection began; false on close or limit.
        bool readUntil(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
        // Reads until `done` holds for everything received so far.
        bool readUntil(const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));
        // Reads until the client closes; false when the limit passes first.
        bool waitClosed(std::chrono::milliseconds limit = std::chrono::seconds(20));
        void write(const std::string& bytes);
        std::string received() const;

    private:
        bool readSome(std::chrono::steady_clock::time_point deadline);
        int fd_;
        mutable std::mutex mutex_;
        std::string received_;
        bool closed_ = false;
    };

    explicit ScriptedServer(std::function<void(Connection&)> script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }
    bool finished() const { return finished_; }

private:
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace compressiontest
