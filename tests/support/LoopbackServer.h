#pragma once
// Loopback sockets of the tests: a listener on a free port, a relay that records what passes
// to a real server, and a scripted XMPP server for the faults a real server does not give on
// demand. Every wait has a real-time safety bound so a
// broken test fails instead of hanging; nothing sleeps.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kqtest {

// The bound on each wait of these helpers unless a test gives its own.
inline constexpr std::chrono::seconds kLoopbackSafetyLimit{20};

// A TCP socket listening on a free 127.0.0.1 port from construction on; closed on destruction.
// Connections nobody accepts wait in its backlog (a port that never answers).
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool isListening() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    // The next connection, or -1 once `limit` passes, `stop` is set, or the listener was shut down.
    int accept(std::chrono::milliseconds limit = kLoopbackSafetyLimit, const std::atomic<bool>* stop = nullptr);
    // Ends a pending or later accept.
    void shutdown();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> shutDown_{false};
};

// Listens on a free loopback port and forwards the first connection to `targetPort`.
class RecordingRelay {
public:
    explicit RecordingRelay(int targetPort);
    ~RecordingRelay();
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;

    std::uint16_t port() const { return listener_.port(); }
    // Raw bytes so far, client to server and server to client.
    std::string fromClient() const;
    std::string fromServer() const;

private:
    void run(int targetPort);
    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string fromClient_, fromServer_;
    std::thread thread_;
};

// A 127.0.0.1 port nobody listens on (free at the time of the call): connecting is refused.
std::uint16_t closedLoopbackPort();
// Connects to 127.0.0.1:port; the descriptor or -1.
int connectToLoopback(int port);
// Writes everything; false when the peer is gone.
bool writeAll(int fd, const char* data, std::size_t size);

// Accepts one connection and runs a script with it on its own thread.
class ScriptedXMPPServer {
public:
    class Connection {
    public:
        explicit Connection(int fd) : fd_(fd) {}
        // Reads until `text` has arrived since the connection began; false on close or limit.
        bool readUntil(const std::string& text, std::chrono::milliseconds limit = kLoopbackSafetyLimit);
        // Reads until `done` holds for everything received so far.
        bool readUntil(const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds limit = kLoopbackSafetyLimit);
        // Reads until the client closes; false when the limit passes first.
        bool waitClosed(std::chrono::milliseconds limit = kLoopbackSafetyLimit);
        void write(const std::string& bytes);
        std::string received() const;

    private:
        bool readSome(std::chrono::steady_clock::time_point deadline);
        int fd_;
        mutable std::mutex mutex_;
        std::string received_;
        bool closed_ = false;
    };

    ScriptedXMPPServer() = default;
    // Serves `script` at once.
    explicit ScriptedXMPPServer(std::function<void(Connection&)> script) { serve(std::move(script)); }
    ~ScriptedXMPPServer();
    ScriptedXMPPServer(const ScriptedXMPPServer&) = delete;
    ScriptedXMPPServer& operator=(const ScriptedXMPPServer&) = delete;

    std::uint16_t port() const { return listener_.port(); }
    // Accepts one connection and runs the script with it, then closes it.
    void serve(std::function<void(Connection&)> script);
    // True once the script returned (or no client came).
    bool finished() const { return finished_; }
    // What the connection received, while the script runs or after.
    std::string received() const;

    // A server's stream header, for scripts to write.
    static std::string header();

private:
    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    mutable std::mutex mutex_;
    Connection* current_ = nullptr;
    std::string lastReceived_;
    std::thread thread_;
};

}  // namespace kqtest
