/*
 * Provides two loopback servers for tests, one that records traffic while relaying it and one that
 * plays a script. Each opens its listening socket in the constructor, so its port is known at
 * once, and then serves a single connection on its own thread. Received bytes are collected under
 * a mutex, and readers get copies while the connection is still running. The destructors join the
 * thread before closing the listening socket, because the thread polls it.
 */
#include "LoopbackTaps.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace compressiontest {
namespace {

using Clock = std::chrono::steady_clock;
// Bounds the wait for a client to connect; reads on a scripted connection take their own limits.
constexpr auto kSafetyLimit = std::chrono::seconds(60);

// Binding with port 0 lets the system pick a free port, which getsockname then reports. On failure
// the result is -1 and port keeps its value.
int listenOnLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// The accepted connection, or -1 when `stop` is set or the limit passes.
int acceptOne(int listenFd, const std::atomic<bool>* stop) {
    const auto deadline = Clock::now() + kSafetyLimit;
    while (Clock::now() < deadline && !(stop && *stop)) {
        pollfd p{listenFd, POLLIN, 0};
        // Polling in slices of 50 ms lets a set stop flag end the wait soon. A negative descriptor
        // is ignored by poll, so the loop then runs until the flag or the limit ends it.
        if (::poll(&p, 1, 50) > 0) return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return -1;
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
        // send may take only part of the data: if 6000 of 10000 bytes go out, the next round sends
        // the other 4000. MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE
        // would otherwise end the test process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

RecordingRelay::RecordingRelay(int targetPort) {
    listenFd_ = listenOnLoopback(port_);
    thread_ = std::thread([this, targetPort] { run(targetPort); });
}

RecordingRelay::~RecordingRelay() {
    // The flag must be set before the join, or an idle relay would hold the destructor up.
    stop_ = true;
    thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
}

void RecordingRelay::run(int targetPort) {
    const int client = acceptOne(listenFd_, &stop_);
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
            // Hang-ups and errors go to recv as well, which reports them as zero or less once no
            // data is left, and that ends the relay for both sides.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[16384];
            const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
            if (n <= 0) {
                open = false;
                break;
            }
            {
                // Bytes are recorded before they are forwarded, so whatever the receiver has
                // reacted to is already in the recording.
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

// Does one read of up to 4096 bytes. False covers a timeout as well as a close, so callers tell
// them apart by closed_. The mutex is not held while waiting, so received() does not block
// meanwhile.
bool ScriptedServer::Connection::readSome(Clock::time_point deadline) {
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

bool ScriptedServer::Connection::readUntil(const std::string& text, std::chrono::milliseconds limit) {
    return readUntil([&text](const std::string& received) { return received.find(text) != std::string::npos; },
                     limit);
}

bool ScriptedServer::Connection::readUntil(const std::function<bool(const std::string&)>& done,
                                           std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // Tested before closed_, so text that arrived just before the client closed still
            // counts.
            if (done(received_)) return true;
            if (closed_) return false;
        }
        if (!readSome(deadline) && Clock::now() >= deadline) return false;
    }
}

bool ScriptedServer::Connection::waitClosed(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return true;
        }
        // A close also makes readSome return false, but before the deadline the loop goes round
        // again and finds closed_ set. Data that arrives meanwhile is kept in received_.
        if (!readSome(deadline) && Clock::now() >= deadline) return false;
    }
}

void ScriptedServer::Connection::write(const std::string& bytes) { writeAll(fd_, bytes.data(), bytes.size()); }

std::string ScriptedServer::Connection::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

ScriptedServer::ScriptedServer(std::function<void(Connection&)> script) {
    listenFd_ = listenOnLoopback(port_);
    thread_ = std::thread([this, script = std::move(script)] {
        // No stop flag is passed, so without a client the thread, and with it the destructor,
        // waits for the full limit.
        const int fd = acceptOne(listenFd_, nullptr);
        if (fd >= 0) {
            Connection connection(fd);
            script(connection);
            ::close(fd);
        }
        // Set after the script has returned and the connection is closed, and also when no client
        // came.
        finished_ = true;
    });
}

ScriptedServer::~ScriptedServer() {
    thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
}

}  // namespace compressiontest
