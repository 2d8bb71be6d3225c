/*
 * Forwards TCP bytes between clients and a target port on loopback, from a single thread that
 * polls a wake pipe, the listening socket and both sockets of each pair. Bytes read from one side
 * wait in the pair's string until the other side takes them. cut() leaves a numbered request under
 * the mutex, wakes the thread through the pipe and waits for its answer; the counters and the
 * armed byte mark are atomics. The destructor joins the thread before closing the descriptors it
 * uses.
 */
#include "support/CuttableRelay.h"
#include "support/LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <string>
#include <vector>

namespace kqtest {

namespace {

// Bytes read from one side that wait for the other side to take them; reading stops past this.
constexpr std::size_t kMaxPending = 1 << 20;

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Closes with a reset instead of an orderly end.
void abortSocket(int fd) {
    // Linger on with a zero timeout makes close() drop unsent data and send a reset.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

struct Pair {
    int client = -1, server = -1;
    std::string toServer, toClient;  // pending bytes
    bool done = false;
};

// Writes what it can of `pending` to fd; false when the socket failed.
bool flush(int fd, std::string& pending) {
    while (!pending.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the test process.
        const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
        if (n > 0) {
            pending.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        // The socket buffer is full: the rest stays in `pending`, and run() asks for POLLOUT as
        // long as that is not empty.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

// Reads what is there into `into`; false at the end of the stream or on failure.
bool drainInto(int fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            // Keeps a fast sender from holding the loop; poll() reports the unread rest again. The
            // last read may carry the size past the limit.
            if (into.size() >= kMaxPending) return true;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace

CuttableRelay::CuttableRelay(int targetPort) : targetPort_(targetPort) {
    // Each early return leaves port_ at 0 and no thread running; cut() and the destructor check
    // for that.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return;
    }
    listenFd_ = fd;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
}

CuttableRelay::~CuttableRelay() {
    stop_ = true;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

int CuttableRelay::cut() {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) return 0;
    // One pass can answer several callers: with tickets 3 and 4 waiting, it sets cutsDone_ to 4
    // and both return the same lastCut_.
    const int ticket = ++cutsAsked_;
    (void)!::write(wake_[1], "c", 1);
    cutDone_.wait(lock, [&] { return cutsDone_ >= ticket; });
    return lastCut_;
}

void CuttableRelay::run() {
    std::list<Pair> pairs;
    auto closePair = [&](Pair& p, bool abort) {
        for (int fd : {p.client, p.server}) {
            if (fd < 0) continue;
            if (abort) abortSocket(fd);
            else ::close(fd);
        }
        p.client = p.server = -1;
        p.done = true;
        // The callers check `done` first, as a second call for the same pair would lower open_
        // twice.
        --open_;
    };
    while (!stop_) {
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        // Runs parallel to fds: the first two slots have no pair, and pair k, counted from 0, has
        // its client at 2 + 2k and its server at 3 + 2k.
        std::vector<Pair*> owners{nullptr, nullptr};
        for (auto& p : pairs) {
            short c = 0, s = 0;
            // A side is polled for reading only while the bytes waiting for the other side are
            // under the limit, so a slow reader holds back the sender.
            if (p.toClient.size() < kMaxPending) s |= POLLIN;
            if (p.toServer.size() < kMaxPending) c |= POLLIN;
            if (!p.toClient.empty()) c |= POLLOUT;
            if (!p.toServer.empty()) s |= POLLOUT;
            fds.push_back({p.client, c, 0});
            fds.push_back({p.server, s, 0});
            owners.push_back(&p);
            owners.push_back(&p);
        }
        if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;

        if (fds[0].revents & POLLIN) {
            char buffer[64];
            while (::read(wake_[0], buffer, sizeof buffer) > 0) {
            }
            std::lock_guard lock(mutex_);
            if (cutsDone_ < cutsAsked_) {
                int count = 0;
                for (auto& p : pairs) {
                    if (p.done) continue;
                    closePair(p, true);
                    ++count;
                }
                pairs.clear();
                lastCut_ = count;
                cutsDone_ = cutsAsked_;
                cutDone_.notify_all();
                continue;  // the pollfds name closed sockets now
            }
        }
        if (fds[1].revents & POLLIN) {
            for (;;) {
                const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (client < 0) break;
                const int server = connectToLoopback(targetPort_);
                if (server < 0) {
                    abortSocket(client);
                    continue;
                }
                // flush() and drainInto() loop until the socket would block; a blocking one would
                // stall the only thread.
                setNonBlocking(server);
                // A list keeps its elements in place, so the pointers in owners stay valid when
                // pairs are added here.
                pairs.push_back(Pair{client, server, {}, {}, false});
                ++open_;
                ++accepted_;
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            Pair& p = *owners[i];
            // The pair may have been closed through its other socket earlier in this loop.
            if (p.done || !fds[i].revents) continue;
            const bool isClient = fds[i].fd == p.client;
            std::string& inbound = isClient ? p.toServer : p.toClient;   // read from this side
            std::string& outbound = isClient ? p.toClient : p.toServer;  // written to this side
            bool ok = true;
            if (fds[i].revents & POLLOUT) ok = flush(fds[i].fd, outbound);
            if (ok && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                const std::size_t before = inbound.size();
                ok = drainInto(fds[i].fd, inbound);
                const long long armed = armedBytes_;
                if (!isClient && armed >= 0) {
                    const long long read = static_cast<long long>(inbound.size() - before);
                    // With 10 armed, 5 bytes already pending and 12 just read, inbound shrinks
                    // from 17 to 15 bytes; had 4 been read, 6 would stay armed.
                    if (read >= armed) {
                        // The mark: what comes before it goes on, then every connection is cut.
                        inbound.resize(before + static_cast<std::size_t>(armed));
                        flush(p.client, inbound);
                        armedBytes_ = -1;
                        for (auto& other : pairs)
                            if (!other.done) closePair(other, true);
                        ++armedCutsDone_;
                        break;
                    }
                    armedBytes_ = armed - read;
                }
                if (ok) ok = flush(isClient ? p.server : p.client, inbound);
            }
            if (!ok) {
                // One side ended: hand on what is left, then end the other side too.
                flush(isClient ? p.server : p.client, inbound);
                closePair(p, false);
            }
        }
        // Erased only now because owners pointed at these pairs during the loop above.
        pairs.remove_if([](const Pair& p) { return p.done; });
    }
    for (auto& p : pairs)
        if (!p.done) closePair(p, true);
}

}  // namespace kqtest
