#pragma once
// The JSON texts of the conference ICE library: reading members with their defaults (and the
// log lines for missing or mistyped ones), writing compact text, and reading a peer's content.
// Plain functions; no thread rules.
#include <json/json.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ice/IceCandidate.h"

namespace eicejson {

using Log = std::function<void(int level, const std::string& text)>;

inline constexpr int kMaxServers = 8;
inline constexpr int kMaxRemoteCandidates = 8;

// Parses with a bounded nesting depth; false when the text is not JSON.
bool read(const char* text, std::size_t len, Json::Value& out);
// Compact, members in ascending key order, one newline at the end.
std::string write(const Json::Value& v);
std::string writeIndented(const Json::Value& v);
// A text for the log: ICE passwords and relay codes masked.
std::string forLog(const char* text, std::size_t len);

std::string readString(const Log& log, const Json::Value& v, const char* key, const std::string& def = "");
unsigned readUInt(const Log& log, const Json::Value& v, const char* key, unsigned def);
Json::Value readArray(const Log& log, const Json::Value& v, const char* key);
// A "turnAddrs" array as (host, port), at most 8 entries.
std::vector<std::pair<std::string, int>> readServers(const Log& log, const Json::Value& array);

struct RemoteContent {
    std::string ufrag;
    std::string pwd;
    std::vector<ice::Candidate> candidates;  // at most 8
    Json::Value relayMS;                      // null when absent
    bool forceRelay = false;
    bool hasTurnAddrs = false;
    Json::Value turnAddrs;
};

// A peer's content. -1 when it is not a JSON object or a candidate is refused: a component,
// port, priority or rel-port that is not a whole number in its range (component 1 to
// `componentCount`, port 1 to 65535, priority 1 to 2^32-1, rel-port when present 0 to 65535),
// a type other than host, srflx or relay, an address that is not an IP literal. `addressText` turns an address text into the one to use (NAT64).
int parseContent(const char* text, int len, int componentCount,
                 const std::function<std::string(const std::string&)>& addressText, const Log& log,
                 RemoteContent& out);

}  // namespace eicejson
