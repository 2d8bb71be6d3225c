/*
 * Listens on a loopback port, accepts one client and hands it to a test's script on a background
 * thread. Reads append to one growing buffer and readUntil searches all of it, so text that
 * matched once matches again in later calls. A mutex in the connection guards the buffer and the
 * closed flag, so the test thread can ask for the text while the script reads. A second mutex in
 * the server guards the pointer to the live connection, which is swapped for a saved copy of the
 * text when the script ends.
 */
#include "FakeXMPPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

// Does one poll and at most one recv of up to 4096 bytes. False stands for a passed deadline, a
// poll error or a close, so callers look at closed_ and the clock to tell them apart.
bool FakeXMPPServer::Connection::readSome(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    // Taken only after poll and recv have returned, so received() on another thread never waits
    // for the network.
    std::lock_guard lock(mutex_);
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    received_.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool FakeXMPPServer::Connection::readUntil(const std::string& text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (received_.find(text) != std::string::npos) return true;
            if (closed_) return false;
        }
        if (!readSome(deadline)) {
            std::lock_guard lock(mutex_);
            if (received_.find(text) != std::string::npos) return true;
            // A poll cut short by a signal also lands here with time left; the loop then tries
            // again instead of failing the read.
            if (closed_ || std::chrono::steady_clock::now() >= deadline) return false;
        }
    }
}

bool FakeXMPPServer::Connection::waitClosed(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return true;
        }
        if (!readSome(deadline)) {
            std::lock_guard lock(mutex_);
            if (closed_) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
    }
}

void FakeXMPPServer::Connection::write(const std::string& text) {
    std::size_t off = 0;
    while (off < text.size()) {
        // MSG_NOSIGNAL makes a vanished client an error return here, where SIGPIPE would end the
        // whole test program.
        ssize_t n = ::send(fd_, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

std::string FakeXMPPServer::Connection::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

FakeXMPPServer::FakeXMPPServer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back for port().
    addr.sin_port = 0;
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(listenFd_, 4);
    socklen_t len = sizeof(addr);
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

FakeXMPPServer::~FakeXMPPServer() {
    ::shutdown(listenFd_, SHUT_RDWR);
    ::close(listenFd_);
    // Joined after the shutdown, which wakes a thread still waiting for a client; a script already
    // running is waited for to its end.
    if (thread_.joinable()) thread_.join();
}

void FakeXMPPServer::serve(std::function<void(Connection&)> script) {
    thread_ = std::thread([this, script = std::move(script)] {
        pollfd p{listenFd_, POLLIN, 0};
        // Without a client within ten seconds the script never runs, yet finished_ still turns
        // true.
        if (::poll(&p, 1, 10000) <= 0) {
            finished_ = true;
            return;
        }
        int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) {
            finished_ = true;
            return;
        }
        Connection connection(fd);
        {
            std::lock_guard lock(mutex_);
            current_ = &connection;
        }
        script(connection);
        {
            // Saving the text and clearing the pointer under one lock means received() finds
            // either the live connection or its final text, never a pointer to a destroyed local.
            std::lock_guard lock(mutex_);
            lastReceived_ = connection.received();
            current_ = nullptr;
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        finished_ = true;
    });
}

std::string FakeXMPPServer::received() const {
    std::lock_guard lock(mutex_);
    return current_ ? current_->received() : lastReceived_;
}

std::string FakeXMPPServer::header() {
    // The stream tag stays open, so what the script writes next is read as its children.
    return "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
           "xmlns:stream='http://etherx.jabber.org/streams' id='f1' from='fake.test' version='1.0'>";
}
