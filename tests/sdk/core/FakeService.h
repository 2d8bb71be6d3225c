/*
 * Gives tests an HTTP server with scripted replies and a TCP port that hangs up on its callers.
 * Both take requests on other threads than the test's, so their state is kept behind a mutex or in
 * atomics. A test scripts the replies for a path, points the client at hostPort() and then checks
 * the counts or the recorded requests.
 */
#pragma once
// In-test stand-ins for the messaging service's HTTP side: a scripted HTTP server that counts
// requests per path, and a TCP port that accepts and closes at once (no reply at all).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "support/FakeHTTPServer.h"

namespace kqtest {

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

// Answers each path from a queue of replies (the last one repeats) and records requests.
class ScriptedServer {
public:
    ScriptedServer() {
        // The request is recorded and its reply picked under one lock, so concurrent requests each
        // take their own entry. With replies 503 and 200 queued, the first request gets 503 and
        // all later ones 200, as the last entry is not removed.
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            Reply r;
            {
                std::lock_guard lock(mutex_);
                ++counts_[req.path];
                requests_.push_back(req);
                auto& q = script_[req.path];
                if (q.empty()) {
                    r = {404, "{\"error\":\"no script\"}"};
                } else {
                    r = q.front();
                    if (q.size() > 1) q.pop_front();
                }
            }
            res.status = r.status;
            if (!r.body.empty()) res.set_content(r.body, r.contentType.c_str());
        };
        auto& s = server_.server();
        // One handler serves all four methods and looks at the path alone, so a GET and a POST to
        // the same path share a queue and a count.
        s.Get(".*", handler);
        s.Post(".*", handler);
        s.Put(".*", handler);
        s.Delete(".*", handler);
        server_.start();
    }
    // Replaces whatever was left of the path's queue; its count and recorded requests stay.
    void script(const std::string& path, std::deque<Reply> replies) {
        std::lock_guard lock(mutex_);
        script_[path] = std::move(replies);
    }
    int count(const std::string& path) {
        std::lock_guard lock(mutex_);
        return counts_[path];
    }
    // Searches from the newest request backwards and returns a copy, or a default request if the
    // path was not called.
    httplib::Request last(const std::string& path) {
        std::lock_guard lock(mutex_);
        for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
            if (it->path == path) return *it;
        return {};
    }
    std::string hostPort() const { return server_.hostPort(); }

private:
    FakeHTTPServer server_;
    std::mutex mutex_;
    std::map<std::string, std::deque<Reply>> script_;
    std::map<std::string, int> counts_;
    std::vector<httplib::Request> requests_;
};

// Accepts connections and closes them without a byte.
class SilentPort {
public:
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 16);
        thread_ = std::thread([this] {
            for (;;) {
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0 || stop_) {
                    if (c >= 0) ::close(c);
                    return;
                }
                // Counted before the close, so a client that has seen the hang-up is already
                // included.
                ++accepted_;
                ::close(c);
            }
        });
    }
    ~SilentPort() {
        // Set before the shutdown wakes the blocked accept, so a connection taken at that moment
        // is closed without being counted.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    int accepted() const { return accepted_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace kqtest
