#pragma once
// An HTTP(S) server on a free loopback port for in-test fakes: register handlers on
// server(), then start(). Suites using it list "cpp-httplib" in their LIBS file.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace kqtest {

class FakeHTTPServer {
public:
    FakeHTTPServer() : server_(std::make_unique<httplib::Server>()) {}
    // HTTPS with the given PEM certificate chain and key.
    FakeHTTPServer(const std::string& certPath, const std::string& keyPath)
        : server_(std::make_unique<httplib::SSLServer>(certPath.c_str(), keyPath.c_str())),
          https_(true) {}
    ~FakeHTTPServer() { stop(); }
    FakeHTTPServer(const FakeHTTPServer&) = delete;
    FakeHTTPServer& operator=(const FakeHTTPServer&) = delete;

    httplib::Server& server() { return *server_; }

    // Binds a free port (the socket listens from here on) and serves on a thread.
    void start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // stop() is ignored until the server runs: wait for that state, not for a time.
        while (!server_->is_running()) std::this_thread::yield();
    }
    void stop() {
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }
    int port() const { return port_; }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string baseURL() const { return (https_ ? "https://" : "http://") + hostPort(); }

private:
    std::unique_ptr<httplib::Server> server_;
    bool https_ = false;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace kqtest
