#pragma once
// Small blocking loopback helpers for the launcher: free ports, a TCP exchange with a time
// limit, and a minimal HTTP/1.1 request. Not for the client: it has its own stack.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace peers {

// Ports free on 127.0.0.1 at the time of the call, all distinct, outside the ephemeral range.
std::vector<int> freeLoopbackPorts(int count);

// Connects to 127.0.0.1:port, sends `request` and reads until `untilText` appears in the
// answer, the peer closes, or `limit` passes. nullopt when the connection fails.
std::optional<std::string> loopbackExchange(int port, const std::string& request,
                                            const std::string& untilText,
                                            std::chrono::milliseconds limit);

struct HttpAnswer {
    int status = 0;
    std::string body;
};

// One HTTP/1.1 request to 127.0.0.1:port ("Connection: close"). nullopt on a transport failure
// or an unreadable answer.
std::optional<HttpAnswer> loopbackHttp(int port, const std::string& method,
                                       const std::string& path,
                                       const std::vector<std::string>& headers,
                                       const std::string& body, std::chrono::milliseconds limit);

}  // namespace peers
