#pragma once
// The life of a peer program that PeerProgram starts: it blocks the end signals before any
// thread exists, serves on a free loopback port and prints "port=N" once it listens, and
// ends on a signal or when its launcher's end of stdin closes.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

namespace peers {

// Blocks SIGTERM, SIGINT and SIGHUP (taken by serveOnLoopback) and ignores SIGPIPE; call it
// before any thread starts.
inline sigset_t blockEndSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return signals;
}

// Serves `server` (an httplib server) until the end; `beforeStop` runs first at the end. The
// program's exit status.
template <class Server>
int serveOnLoopback(Server& server, const sigset_t& signals, const char* program,
                    const std::function<void()>& beforeStop = {}) {
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "%s: cannot bind a loopback port\n", program);
        return 1;
    }
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    std::cout << "port=" << port << std::endl;

    std::thread stdinWatch([] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        kill(getpid(), SIGTERM);
    });
    stdinWatch.detach();
    int signal = 0;
    sigwait(&signals, &signal);
    if (beforeStop) beforeStop();
    server.stop();
    listener.join();
    return 0;
}

}  // namespace peers
