#include "support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kqtest {

using Clock = std::chrono::steady_clock;

LoopbackListener::LoopbackListener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
    // fd_ and port_ are set only once every step has worked.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
}

int LoopbackListener::accept(std::chrono::milliseconds limit, const std::atomic<bool>* stop) {
    if (fd_ < 0) return -1;
    const auto deadline = Clock::now() + limit;
    // Short polls so a stop or shutdown is seen soon.
    while (Clock::now() < deadline && !shutDown_ && !(stop && *stop)) {
        // With a limit of 120 ms and no client, the polls end near 50, 100 and 150 ms, so -1 can
        // come up to one slice late.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return -1;
}

// Sets only the flag; the socket listens on until destruction, so clients still get into the
// backlog.
void LoopbackListener::shutdown() { shutDown_ = true; }

std::uint16_t closedLoopbackPort() {
    LoopbackListener listener;
    return listener.port();  // closed again when the listener goes
}

int connectToLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
        // which would end the test program. send may take only part: if 4 of 10 bytes go, the next
        // round sends the other 6.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

RecordingRelay::RecordingRelay(int targetPort) {
    thread_ = std::thread([this, targetPort] { run(targetPort); });
}

RecordingRelay::~RecordingRelay() {
    // Must come before join, or an idle relay would hold it up.
    stop_ = true;
    thread_.join();
}

void RecordingRelay::run(int targetPort) {
    const int client = listener_.accept(std::chrono::seconds(60), &stop_);
    if (client < 0) return;
    const int server = connectToLoopback(targetPort);
    if (server < 0) {
        ::close(client);
        return;
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    bool open = true;
    while (open && !stop_) {
        if (::poll(fds, 2, 50) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
            // Hang-ups and errors go on to recv as well, whose result of 0 or less then ends the
            // relay.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[16384];
            const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
            if (n <= 0) {
                open = false;
                break;
            }
            {
                // Recorded before it is forwarded, so whatever the receiver has seen is already in
                // the record.
                std::lock_guard lock(mutex_);
                (i == 0 ? fromClient_ : fromServer_).append(buf, static_cast<std::size_t>(n));
            }
            if (!writeAll(fds[1 - i].fd, buf, static_cast<std::size_t>(n))) open = false;
        }
    }
    ::close(client);
    ::close(server);
}

std::string RecordingRelay::fromClient() const {
    std::lock_guard lock(mutex_);
    return fromClient_;
}

std::string RecordingRelay::fromServer() const {
    std::lock_guard lock(mutex_);
    return fromServer_;
}

// Makes one poll and at most one recv. False can mean a passed deadline or a closed connection;
// the callers tell them apart by closed_ and the clock. The mutex is taken only after recv, so
// received() does not block during the wait.
bool ScriptedXMPPServer::Connection::readSome(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    std::lock_guard lock(mutex_);
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    received_.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool ScriptedXMPPServer::Connection::readUntil(const std::string& text, std::chrono::milliseconds limit) {
    return readUntil([&text](const std::string& received) { return received.find(text) != std::string::npos; }, limit);
}

bool ScriptedXMPPServer::Connection::readUntil(const std::function<bool(const std::string&)>& done,
                                               std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // done runs with the mutex held, so it must not call received(). It is tested before
            // closed_, so text that arrived just before the close still counts.
            if (done(received_)) return true;
            if (closed_) return false;
        }
        if (!readSome(deadline) && Clock::now() >= deadline) return false;
    }
}

bool ScriptedXMPPServer::Connection::waitClosed(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return true;
        }
        if (!readSome(deadline) && Clock::now() >= deadline) return false;
    }
}

void ScriptedXMPPServer::Connection::write(const std::string& bytes) { writeAll(fd_, bytes.data(), bytes.size()); }

std::string ScriptedXMPPServer::Connection::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void ScriptedXMPPServer::serve(std::function<void(Connection&)> script) {
    thread_ = std::thread([this, script = std::move(script)] {
        const int fd = listener_.accept(kLoopbackSafetyLimit, &stop_);
        if (fd >= 0) {
            Connection connection(fd);
            {
                std::lock_guard lock(mutex_);
                current_ = &connection;
            }
            script(connection);
            {
                // The connection lives on this thread's stack, so its bytes are saved and current_
                // cleared in one locked step before it goes.
                std::lock_guard lock(mutex_);
                lastReceived_ = connection.received();
                current_ = nullptr;
            }
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
        finished_ = true;
    });
}

ScriptedXMPPServer::~ScriptedXMPPServer() {
    // Ends a pending accept but not a running script, which join waits for.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::string ScriptedXMPPServer::received() const {
    std::lock_guard lock(mutex_);
    // Locks the server's mutex and then the connection's, the same order as in serve.
    return current_ ? current_->received() : lastReceived_;
}

std::string ScriptedXMPPServer::header() {
    return "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
           "xmlns:stream='http://etherx.jabber.org/streams' id='f1' from='fake.test' version='1.0'>";
}

}  // namespace kqtest
