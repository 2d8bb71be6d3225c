/*
 * Turns the conference ICE library's JSON into values and back, with two levels of strictness. The
 * read helpers take a log sink and replace a missing or mistyped member with a default, while
 * parseContent goes through wholeNumber for a peer's candidate numbers and refuses the whole
 * content when one is bad. read() is the single parser behind parseContent and forLog, so its
 * nesting limit holds for both. Nothing is shared between calls; results go out by return value or
 * through the caller's `out`.
 */
#include "voice/pj/eice/EiceContent.h"

#include <cstdio>
#include <memory>
#include <optional>

namespace eicejson {
namespace {

std::string format(const char* fmt, const char* a) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, a);
    return buf;
}

// Edits the tree in place. A member named "pwd" or "rcode" is replaced whatever its type, so
// {"a":[{"pwd":"x"}]} becomes {"a":[{"pwd":"***"}]}. The depth limit bounds the recursion and
// matches the nesting limit in read().
void maskSecrets(Json::Value& v, int depth) {
    if (depth > 64) return;
    if (v.isObject()) {
        for (const auto& key : v.getMemberNames()) {
            if (key == "pwd" || key == "rcode") v[key] = "***";
            else maskSecrets(v[key], depth + 1);
        }
    } else if (v.isArray()) {
        for (auto& e : v) maskSecrets(e, depth + 1);
    }
}

// A member that is a whole number in [low, high]; nothing when it is missing, of another type
// (text, fraction, negative) or out of that range.
std::optional<unsigned> wholeNumber(const Json::Value& v, const char* key, unsigned low, unsigned high) {
    // isUInt() also accepts a real without a fraction, so 5.0 passes as 5 while 5.5 and "5" give
    // nothing. The object test comes first because JsonCpp does not allow member lookups on a
    // number or a text.
    if (!v.isObject() || !v.isMember(key) || !v[key].isUInt()) return std::nullopt;
    const unsigned n = v[key].asUInt();
    if (n < low || n > high) return std::nullopt;
    return n;
}

// A member as the peer sent it, for the log (bounded).
std::string numberText(const Json::Value& v, const char* key) {
    if (!v.isObject() || !v.isMember(key)) return "(none)";
    // write() ends its text with a newline, which is dropped here. What remains is cut to 40
    // characters plus "...", so a peer's value takes at most 43 in the log line.
    auto text = write(v[key]);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text.size() > 40 ? text.substr(0, 40) + "..." : text;
}

}  // namespace

bool read(const char* text, std::size_t len, Json::Value& out) {
    if (!text) return false;
    Json::CharReaderBuilder b;
    b["collectComments"] = false;
    b["stackLimit"] = 64;  // peer input: bounded nesting
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    std::string errors;
    // JsonCpp reports bad syntax by returning false but throws when the nesting passes stackLimit,
    // so both paths have to end in false.
    try {
        return reader->parse(text, text + len, &out, &errors);
    } catch (const Json::Exception&) {  // nesting beyond the limit
        return false;
    }
}

std::string write(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return Json::writeString(b, v) + "\n";
}

std::string writeIndented(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "  ";
    b["emitUTF8"] = true;
    return Json::writeString(b, v);
}

std::string forLog(const char* text, std::size_t len) {
    Json::Value v;
    // Text that does not parse cannot be masked, so only its length reaches the log.
    if (!read(text, len, v)) return "(not JSON, " + std::to_string(len) + " bytes)";
    maskSecrets(v, 0);
    return write(v);
}

std::string readString(const Log& log, const Json::Value& v, const char* key, const std::string& def) {
    if (!v.isObject() || !v.isMember(key)) {
        log(4, format("name %s NOT found in json!!!", key));
        return def;
    }
    if (!v[key].isString()) {
        log(4, format("name %s is NOT string in json!!!", key));
        return def;
    }
    return v[key].asString();
}

// A negative number, a fraction or a text counts as mistyped and yields `def`: -1 with a default
// of 0 reads as 0. Where such a value must be refused instead, parseContent uses wholeNumber.
unsigned readUInt(const Log& log, const Json::Value& v, const char* key, unsigned def) {
    if (!v.isObject() || !v.isMember(key)) {
        log(4, format("name %s NOT found in json!!!", key));
        return def;
    }
    if (!v[key].isUInt()) {
        log(4, format("name %s is NOT UInt in json!!!", key));
        return def;
    }
    return v[key].asUInt();
}

Json::Value readArray(const Log& log, const Json::Value& v, const char* key) {
    if (!v.isObject() || !v.isMember(key)) {
        log(4, format("name %s NOT found in json!!!", key));
        return Json::Value(Json::arrayValue);
    }
    if (!v[key].isArray()) {
        log(4, format("name %s is NOT array in json!!!", key));
        return Json::Value(Json::arrayValue);
    }
    return v[key];
}

std::vector<std::pair<std::string, int>> readServers(const Log& log, const Json::Value& array) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& e : array) {
        if (static_cast<int>(out.size()) >= kMaxServers) break;
        // An entry without a usable port gets 3478. An entry without a host is still kept, with
        // readString's default.
        out.emplace_back(readString(log, e, "host"), static_cast<int>(readUInt(log, e, "port", 3478)));
    }
    return out;
}

// `out` is filled as the parse goes and is not cleared on -1, so it can hold the credentials and
// the candidates accepted before the bad one. Pass a fresh object: the limit of 8 also counts
// candidates already in it. `log` and `addressText` are called without a test and must be set.
int parseContent(const char* text, int len, int componentCount,
                 const std::function<std::string(const std::string&)>& addressText, const Log& log,
                 RemoteContent& out) {
    Json::Value v;
    if (!text || len < 0 || !read(text, static_cast<std::size_t>(len), v) || !v.isObject()) {
        log(1, "parse content JSON fail!!!\n");
        return -1;
    }
    out.ufrag = readString(log, v, "ufrag");
    out.pwd = readString(log, v, "pwd");
    if (out.pwd.empty()) log(1, "pwd empty !!!\n");
    const auto cands = readArray(log, v, "candidates");
    // Without a ufrag the candidates are skipped, neither checked nor refused, and the rest of the
    // content is still read.
    if (!out.ufrag.empty()) {
        for (const auto& c : cands) {
            if (static_cast<int>(out.candidates.size()) >= kMaxRemoteCandidates) break;  // the table holds 8
            ice::Candidate rc;
            // Every number a peer sends is an integer in its range, or the content is refused:
            // a negative, fractional or textual value is never read as a default or cut short.
            const auto component = wholeNumber(c, "component", 1, static_cast<unsigned>(componentCount));
            if (!component) {
                log(1, "error comp_id " + numberText(c, "component"));
                log(1, "parse remote content fail !!!");
                return -1;
            }
            rc.component = static_cast<int>(*component);
            rc.foundation = readString(log, c, "foundation");
            const auto priority = wholeNumber(c, "priority", 1, 0xFFFFFFFFu);
            const auto portValue = wholeNumber(c, "port", 1, 65535);
            const bool hasRelPort = c.isObject() && c.isMember("rel-port");
            // Absent means 0, but a member that is present must pass the check: a "rel-port" of
            // null or 70000 refuses the content.
            const auto relPortValue = hasRelPort ? wholeNumber(c, "rel-port", 0, 65535) : std::optional<unsigned>(0);
            if (!priority || !portValue || !relPortValue) {
                log(1, "candidate number out of range: priority " + numberText(c, "priority") + ", port " +
                           numberText(c, "port") + ", rel-port " + numberText(c, "rel-port"));
                log(1, "parse remote content fail !!!");
                return -1;
            }
            rc.priority = *priority;
            const auto type = readString(log, c, "type");
            if (type == "host") rc.type = ice::CandidateType::Host;
            else if (type == "srflx") rc.type = ice::CandidateType::ServerReflexive;
            else if (type == "relay") rc.type = ice::CandidateType::Relayed;
            else {
                log(1, format("unknown candidate type: %s", type.c_str()));
                log(1, "parse remote content fail !!!");
                return -1;
            }
            const auto ip = addressText(readString(log, c, "ip"));
            const auto port = static_cast<std::uint16_t>(*portValue);
            const auto relIp = addressText(readString(log, c, "rel-addr"));
            const auto relPort = static_cast<std::uint16_t>(*relPortValue);
            auto address = ice::Address::fromText(ip, port);
            if (!address) {  // not an IP literal: never resolved
                log(1, "parse remote content fail !!!");
                return -1;
            }
            rc.address = *address;
            // Unlike the main address, a related address that is not an IP literal does not refuse
            // the candidate; `related` just keeps its initial value.
            if (auto rel = ice::Address::fromText(relIp, relPort)) rc.related = *rel;
            char line[512];
            std::snprintf(line, sizeof line, "%s: comp_id=%d, foundation=%s, prio=%d, typ=%s, addr=%s:%d, rel-addr=%s:%d",
                          "remote cand", rc.component, rc.foundation.c_str(), static_cast<int>(rc.priority),
                          type.c_str(), ip.c_str(), port, relIp.c_str(), relPort);
            log(4, line);
            out.candidates.push_back(rc);
        }
    }
    if (v.isMember("relayMS")) out.relayMS = v["relayMS"];
    out.forceRelay = readUInt(log, v, "forceRelay", 0) != 0;
    if (v.isMember("turnAddrs")) {
        out.hasTurnAddrs = true;
        out.turnAddrs = v["turnAddrs"];
    }
    return 0;
}

}  // namespace eicejson
