#pragma once
// A STUN server (coturn, STUN only) on a free loopback port, answering before start() returns.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "peers/messaging/Coturn.h"

namespace peers {

class StunServer {
public:
    // A server that exits at once (its port taken meanwhile) is started again on another port.
    bool start() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (startOnce()) return true;
            stop();
        }
        return false;
    }
    bool startOnce() {
        const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return false;
        port = ntohs(addr.sin_port);
        ::close(probe);
        return coturn.start("127.0.0.1", port) && answers();
    }
    void stop() { coturn.stop(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    std::string output() const { return coturn.log(); }
    int port = 0;

private:
    // A binding request answered, retried every 100 ms for up to 30 s.
    bool answers() {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        timeval wait{0, 100000};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        const unsigned char request[20] = {0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        bool ok = false;
        for (int i = 0; i < 300 && !ok && coturn.running(); ++i) {
            ::sendto(s, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            unsigned char answer[512];
            ok = ::recv(s, answer, sizeof answer, 0) >= 20;
        }
        ::close(s);
        return ok;
    }
    Coturn coturn;
};

}  // namespace peers
