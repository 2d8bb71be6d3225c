#include "peers/messaging/LoopbackSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace peers {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Socket-level waits are kernel waits on a loopback peer: they use the real clock so that a
// test holding a manual clock still cannot stall them.
int remainingMs(SteadyClock::time_point end) {
    // The cast drops fractions of a millisecond, so a last 0.9 ms counts as 0. Zero makes poll
    // look once without waiting, where a negative value would make it wait for ever.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Closes the socket on each way out of exchange(). Copying is off because two owners would close
// the same descriptor twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// True also covers an error or hang-up on the socket, so the caller learns the outcome from its
// next socket call. After a signal the poll resumes with the time still left, not with the full
// limit.
bool waitFor(int fd, short events, SteadyClock::time_point end) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, remainingMs(end));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

std::optional<std::string> exchange(int port, const std::string& request,
                                    const std::string& untilText, std::chrono::milliseconds limit) {
    const auto end = SteadyClock::now() + limit;
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return std::nullopt;
    const sockaddr_in addr = loopback(port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // A non-blocking connect turns writable on success and on refusal alike; SO_ERROR below
        // tells which it was.
        if (errno != EINPROGRESS || !waitFor(fd.get(), POLLOUT, end)) return std::nullopt;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            return std::nullopt;
    }
    size_t sent = 0;
    // send may take only part of a request, so the loop goes on after the bytes already taken.
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE.
    while (sent < request.size()) {
        const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(fd.get(), POLLOUT, end)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    std::string answer;
    char buf[4096];
    // With an empty untilText only the peer's close, an error or the deadline ends the reading.
    // These return whatever has arrived, possibly nothing; nullopt is kept for failures to connect
    // or send.
    while (untilText.empty() || answer.find(untilText) == std::string::npos) {
        if (!waitFor(fd.get(), POLLIN, end)) break;
        const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
        if (n > 0) {
            answer.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        } else {
            break;
        }
    }
    return answer;
}

}  // namespace

std::vector<int> freeLoopbackPorts(int count) {
    // Chosen below the kernel's ephemeral range, so that the local ends of outgoing
    // connections (which come from that range) cannot take a port between this check and
    // the server's bind. Held open until all are found, so they are distinct.
    int low = 32768;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        int a = 0, b = 0;
        if (std::fscanf(f, "%d %d", &a, &b) == 2 && a > 1024) low = a;
        std::fclose(f);
    }
    // With low at 32768, first is 10000 and span 22768, which gives ports 10000 to 32767.
    const int first = low > 12000 ? 10000 : 1025;
    const int span = low - first;
    std::random_device seed;
    std::mt19937 random(seed());
    std::vector<int> ports;
    std::vector<int> fds;
    // A port already held in fds cannot be bound again, which rules out duplicates. The 200 tries
    // bound the search when few ports are free.
    for (int attempt = 0; attempt < 200 && static_cast<int>(ports.size()) < count; ++attempt) {
        const int port = first + static_cast<int>(random() % static_cast<unsigned>(span));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        sockaddr_in addr = loopback(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            fds.push_back(fd);
            ports.push_back(port);
        } else {
            ::close(fd);
        }
    }
    for (int fd : fds) ::close(fd);
    if (static_cast<int>(ports.size()) != count) ports.clear();
    return ports;
}

std::optional<std::string> loopbackExchange(int port, const std::string& request,
                                            const std::string& untilText,
                                            std::chrono::milliseconds limit) {
    return exchange(port, request, untilText, limit);
}

std::optional<HttpAnswer> loopbackHttp(int port, const std::string& method,
                                       const std::string& path,
                                       const std::vector<std::string>& headers,
                                       const std::string& body, std::chrono::milliseconds limit) {
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(port) + "\r\nConnection: close\r\n";
    for (const auto& h : headers) request += h + "\r\n";
    // A POST or PUT states its length even when the body is empty, so the server need not guess
    // whether one follows.
    if (!body.empty() || method == "POST" || method == "PUT")
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    // Read to the end: the server closes after the answer.
    auto raw = exchange(port, request, std::string(), limit);
    if (!raw) return std::nullopt;
    const auto headEnd = raw->find("\r\n\r\n");
    if (raw->rfind("HTTP/1.", 0) != 0 || headEnd == std::string::npos) return std::nullopt;
    HttpAnswer answer;
    const auto space = raw->find(' ');
    if (space == std::string::npos || space + 4 > raw->size()) return std::nullopt;
    // In "HTTP/1.1 200 OK" the space is at 8 and the number is read from 9; the check above
    // ensures that three characters follow the space.
    answer.status = std::atoi(raw->c_str() + space + 1);
    answer.body = raw->substr(headEnd + 4);
    return answer;
}

}  // namespace peers
