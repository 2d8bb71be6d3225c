#pragma once
// A scripted XMPP server on a loopback port for faults a real server does not give on
// demand. The script runs on its own thread with the accepted connection; every read has a
// real-time bound so a broken test fails instead of hanging.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class FakeXMPPServer {
public:
    class Connection {
    public:
        explicit Connection(int fd) : fd_(fd) {}
        // Reads until `text` has been received (since the connection began); false on close
        // or when `limit` passes.
        bool readUntil(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));
        // Reads until the client closes; false when `limit` passes first.
        bool waitClosed(std::chrono::milliseconds limit = std::chrono::seconds(10));
        void write(const std::string& text);
        std::string received() const;

    private:
        bool readSome(std::chrono::steady_clock::time_point deadline);
        int fd_;
        mutable std::mutex mutex_;
        std::string received_;
        bool closed_ = false;
    };

    FakeXMPPServer();
    ~FakeXMPPServer();
    FakeXMPPServer(const FakeXMPPServer&) = delete;
    FakeXMPPServer& operator=(const FakeXMPPServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Accepts one connection and runs the script with it.
    void serve(std::function<void(Connection&)> script);
    // True once the script returned.
    bool finished() const { return finished_; }
    // What the connection received (after the script ran or while it runs).
    std::string received() const;

    // The usual opening: the header and features the script gives.
    static std::string header();

private:
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    mutable std::mutex mutex_;
    Connection* current_ = nullptr;
    std::string lastReceived_;
};
