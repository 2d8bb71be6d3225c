/*
 * Sends RTP data packets over one UDP socket, keeps copies of recent ones for resending, and
 * tracks the other participants from the RTCP fed into it. rtp_session_open makes both sockets and
 * the session; rtp_send_packet builds the header, stores the packet in the history and sends it;
 * rtp_process_rtcp checks a whole compound packet before it touches the source and report tables.
 * rtp_session_update, called regularly, turns silence into timeouts. To leave,
 * rtp_send_bye_reconsidered comes first, then rtp_session_done, which frees the session. Callbacks
 * run inside these calls while table references are held, so a callback must not end the session.
 */
#include "voice/videocodec/rtp/rtp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "voice/videocodec/rtp/net_udp.h"
#include "voice/videocodec/rtp/rtp_log.h"

namespace video {

namespace {

constexpr std::uint32_t kSessionMagic = 0xfeedface;
constexpr std::uint32_t kSourceMagic = 0xc001babe;
constexpr double kRtcpMinTime = 5.0;
constexpr double kCompensation = 2.71828 - 1.5;
constexpr int kRtcpSR = 200, kRtcpRR = 201, kRtcpSDES = 202, kRtcpBYE = 203, kRtcpAPP = 204;

double nowSeconds() {
    return std::chrono::duration<double>(platform::Clock::current()->now().time_since_epoch()).count();
}

// Only prints to stderr when the mark differs; the caller carries on either way, so this is a
// diagnostic and not a guard.
void checkMark(std::uint32_t mark, std::uint32_t expected, int line) {
    if (mark != expected) std::fprintf(stderr, "%s:%u: failed assertion\n", "voice/videocodec_ios/rtp/rtp", line);
}

// Two draws are combined because one rand() may give as few as 15 random bits. The result lies
// between 0 and 1, both included.
double randomUnit() {
    const auto r = static_cast<std::uint32_t>(std::rand()) | (static_cast<std::uint32_t>(std::rand()) << 16);
    return static_cast<double>(r) / 4294967295.0;
}

}  // namespace

// RFC 3550 state of one source.
struct RtpSource {
    std::uint32_t magic = kSourceMagic;
    std::uint32_t ssrc = 0;
    bool sender = false;
    bool gotBye = false;
    double byeTime = 0;
    double lastActive = 0;
    std::string cname;
};

// A reception report received.
struct RtpReport {
    double received = 0;
};

// The history alone takes about 2 MB (1024 slots of a little over 2048 bytes), so a session
// belongs on the heap, as rtp_session_open puts it.
struct rtp {
    std::uint32_t magic = kSessionMagic;
    RtpHistorySlot history[kRtpHistorySlots];
    socket_udp* data = nullptr;
    socket_udp* control = nullptr;
    std::string address;
    std::uint16_t rxPort = 0, txPort = 0;
    int ttl = 0;
    void* userdata = nullptr;
    std::uint32_t ssrc = 0;
    std::map<std::uint32_t, RtpSource> sources;
    std::map<std::pair<std::uint32_t, std::uint32_t>, RtpReport> reports;  // (reporter, reportee)
    // members is the size of the source table, our own entry included; createSource and
    // deleteSource keep the two in step. byeCount replaces it in interval() while a goodbye is
    // pending.
    int members = 0, senders = 0, byeCount = 0;
    bool initial = true, sendingBye = false, weSent = false;
    // Negative means that no RTCP packet has been measured yet; process() then takes the first
    // size as it is instead of averaging it in.
    double avgRtcpSize = -1.0;
    // In bytes per second: interval() divides a size in bytes by it to get seconds. Zero or less
    // makes interval() fall back to the minimum time.
    double rtcpBw = 0;
    double rtcpInterval = 0;
    double lastUpdate = 0, lastRtcpSend = 0, nextRtcpSend = 0, lastRtpSend = 0;
    std::uint16_t seq = 0;
    std::uint32_t packetsSent = 0, bytesSent = 0;
    int invalidRtcp = 0;
    rtp_callback callback;
    std::string cname;
};

namespace {

void raise(rtp* s, RtpEventType type, std::uint32_t ssrc) {
    if (s->callback) s->callback(s, RtpEvent{type, ssrc});
}

// Finds or adds a source. The reference stays valid while other sources come and go, since
// std::map does not move its entries. For a new one the SourceCreated event fires before the
// caller has filled in anything more, such as the sender flag.
RtpSource& createSource(rtp* s, std::uint32_t ssrc) {
    auto [it, fresh] = s->sources.try_emplace(ssrc);
    if (fresh) {
        it->second.ssrc = ssrc;
        it->second.lastActive = nowSeconds();
        ++s->members;
        raise(s, RtpEventType::SourceCreated, ssrc);
    }
    return it->second;
}

// Removes a source together with the reports it made and the reports about it, so none outlives
// its source. The event comes last, when the entry is gone and the counts are already right. An
// unknown ssrc is ignored.
void deleteSource(rtp* s, std::uint32_t ssrc) {
    auto it = s->sources.find(ssrc);
    if (it == s->sources.end()) return;
    checkMark(it->second.magic, kSourceMagic, __LINE__);
    if (it->second.sender) --s->senders;
    --s->members;
    for (auto r = s->reports.begin(); r != s->reports.end();) {
        if (r->first.first == ssrc || r->first.second == ssrc)
            r = s->reports.erase(r);
        else
            ++r;
    }
    s->sources.erase(it);
    raise(s, RtpEventType::SourceDeleted, ssrc);
}

// Seconds between RTCP packets: average size times the number of participants sharing the
// bandwidth, divided by that bandwidth, but never under the minimum. When senders are under a
// quarter of the members, they share 25% of the bandwidth and the rest share 75%. Example: 8
// members, 1 sender, we are not sending, average 98 bytes, 100 bytes/s: 98 * 7 / 75 gives about
// 9.1 s.
double interval(const rtp* s, bool drawn) {
    const double minTime = s->initial ? kRtcpMinTime / 2 : kRtcpMinTime;
    double bw = s->rtcpBw;
    double n = s->sendingBye ? s->byeCount : s->members;
    if (s->senders < s->members * 0.25) {
        if (s->weSent) {
            bw *= 0.25;
            n = s->senders;
        } else {
            bw *= 0.75;
            n -= s->senders;
        }
    }
    double t = bw > 0 ? s->avgRtcpSize * n / bw : minTime;
    if (t < minTime) t = minTime;
    if (!drawn) return t;
    // Spreads the result between about 0.41 and 1.23 times t (0.5 / 1.21828 and 1.5 / 1.21828), so
    // that participants do not all send at the same moment.
    return t * (randomUnit() + 0.5) / kCompensation;
}

// Seeds rand() once for the whole process; later sessions continue the same sequence. The hash
// runs in 32-bit unsigned arithmetic and may wrap: "ab" gives (0 + 97) * 31 + 1 = 3008, then (3008
// + 98) * 31 + 1 = 96287. The process id is added so that two processes on one host differ.
void seedOnce(const std::string& host) {
    static std::once_flag once;
    std::call_once(once, [&] {
        const std::string text = host.empty() ? "ARANDOMSTRINGSOWEDONTCOREDUMP" : host;
        std::uint32_t h = 0;
        for (unsigned char b : text) h = (h + b) * 31u + 1u;
        std::srand(static_cast<unsigned>(static_cast<std::uint32_t>(::getpid()) + 31u * h + 1u));
    });
}

// The casts come before the product so that it wraps modulo 2^32; multiplying two large ints would
// be undefined behaviour.
std::uint32_t rand32() {
    return static_cast<std::uint32_t>(std::rand()) * static_cast<std::uint32_t>(std::rand());
}

std::uint32_t word(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void putWord(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

// Walks the compound packet by its length fields without changing the session, so that process()
// can then step through it without bounds checks on the sub-packet sizes.
bool validate(rtp* s, const std::uint8_t* p, std::size_t length) {
    auto bogus = [&](const char* text) {
        rtp_log(2, "%s", text);
        return false;
    };
    if (length < 4 || length % 4 != 0) return bogus("Bogus RTCP packet: not a compound packet");
    if ((p[0] >> 6) != 2) return bogus("Bogus RTCP packet: version number != 2 in the first sub-packet");
    if (p[0] & 0x20) return bogus("Bogus RTCP packet: padding bit is set on first packet in compound");
    if (p[1] != kRtcpSR && p[1] != kRtcpRR) return bogus("Bogus RTCP packet: compund packet does not start with SR or RR");
    std::size_t at = 0;
    int index = 0;
    while (at + 4 <= length) {
        const std::uint8_t* q = p + at;
        if ((q[0] >> 6) != 2) {
            rtp_log(2, "Bogus RTCP packet: version number != 2 in sub-packet %d", index);
            return false;
        }
        const std::size_t words = (std::size_t(q[2]) << 8) | q[3];
        // The length field counts 32-bit words less one: 6 means (6 + 1) * 4 = 28 bytes. The step
        // is therefore at least 4 bytes and the walk always ends.
        const std::size_t next = at + (words + 1) * 4;
        if ((q[0] & 0x20) && next < length) {
            rtp_log(2, "Bogus RTCP packet: padding bit set before last in compound (sub-packet %d)", index);
            return false;
        }
        at = next;
        ++index;
    }
    // A last sub-packet that claims too much carries the position past the end and is caught here:
    // a 28-byte packet whose field says 7 words ends at 32.
    if (at != length) {
        rtp_log(2, "Bogus RTCP packet: RTCP packet length does not match UDP packet length (%d != %d)",
                static_cast<int>(at), static_cast<int>(length));
        return false;
    }
    (void)s;
    return true;
}

// Each report block is 24 bytes and begins with the ssrc it is about. Only the time is kept: a
// repeated pair refreshes its entry, which rtp_session_update later expires. The caller has
// checked that count blocks fit.
void applyReports(rtp* s, std::uint32_t reporter, const std::uint8_t* blocks, int count, double now) {
    for (int i = 0; i < count; ++i) {
        const std::uint32_t reportee = word(blocks + i * 24);
        s->reports[{reporter, reportee}].received = now;
    }
}

// Applies a packet that validate() accepted. A sub-packet too short for the count it states is
// skipped, but the walk still moves on by its size, so the ones after it are applied.
void process(rtp* s, const std::uint8_t* p, std::size_t length) {
    const double now = nowSeconds();
    // Every sub-packet's length was checked against the whole by validate().
    for (std::size_t at = 0; at + 4 <= length;) {
        const std::uint8_t* q = p + at;
        const std::size_t size = ((std::size_t(q[2]) << 8 | q[3]) + 1) * 4;
        const int count = q[0] & 0x1F;
        switch (q[1]) {
        case kRtcpSR:
            // The sender report has 28 bytes before its blocks and the receiver report 8, so the
            // blocks begin at different offsets. With 2 blocks a sender report needs 28 + 48 = 76
            // bytes.
            if (size >= 28 && size >= 28 + std::size_t(count) * 24) {
                RtpSource& src = createSource(s, word(q + 4));
                src.lastActive = now;
                if (!src.sender) {
                    src.sender = true;
                    ++s->senders;
                }
                raise(s, RtpEventType::SR, src.ssrc);
                applyReports(s, src.ssrc, q + 28, count, now);
                if (count) raise(s, RtpEventType::RR, src.ssrc);
            }
            break;
        case kRtcpRR:
            if (size >= 8 && size >= 8 + std::size_t(count) * 24) {
                RtpSource& src = createSource(s, word(q + 4));
                src.lastActive = now;
                applyReports(s, src.ssrc, q + 8, count, now);
                raise(s, RtpEventType::RR, src.ssrc);
            }
            break;
        case kRtcpSDES:
            if (count && size >= 8) {
                RtpSource& src = createSource(s, word(q + 4));
                src.lastActive = now;
                raise(s, RtpEventType::SDES, src.ssrc);
            }
            break;
        case kRtcpBYE:
            for (int i = 0; i < count && 4 + std::size_t(i + 1) * 4 <= size; ++i) {
                const std::uint32_t ssrc = word(q + 4 + i * 4);
                auto it = s->sources.find(ssrc);
                if (it == s->sources.end()) continue;
                // The source is only marked here; rtp_session_update removes it more than 2
                // seconds later, so packets that arrive just behind the BYE do not create it
                // again.
                it->second.gotBye = true;
                it->second.byeTime = now;
                // While our own goodbye waits, each BYE heard raises the count that interval()
                // uses, which lengthens our delay when many leave at once.
                if (s->sendingBye) ++s->byeCount;
                raise(s, RtpEventType::BYE, ssrc);
            }
            break;
        case kRtcpAPP:
            if (size >= 12) raise(s, RtpEventType::APP, word(q + 4));
            break;
        default:
            rtp_log(2, "RTCP packet with unknown type (%d) ignored.", q[1]);
        }
        at += size;
    }
    const double sized = static_cast<double>(length) + 28;
    // A running average in which the new packet weighs one sixteenth. A first packet of 72 bytes
    // gives 100; a second of 132 counts as 160 and gives 160 / 16 + 100 * 15 / 16 = 103.75.
    s->avgRtcpSize = s->avgRtcpSize < 0 ? sized : sized / 16 + s->avgRtcpSize * 15 / 16;
}

// Builds a receiver report followed by a BYE, because a compound packet has to start with a
// report. At most 31 sources are listed, as the count field has 5 bits. With 2 of them the length
// field is 1 + 2 * 6 = 13, so the report takes 56 bytes and the whole packet 64.
std::vector<std::uint8_t> buildGoodbye(rtp* s) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint32_t> reportees;
    for (const auto& [ssrc, src] : s->sources)
        if (src.sender && ssrc != s->ssrc && reportees.size() < 31) reportees.push_back(ssrc);
    out.push_back(std::uint8_t(0x80 | reportees.size()));
    out.push_back(kRtcpRR);
    const std::uint16_t words = static_cast<std::uint16_t>(1 + reportees.size() * 6);
    out.push_back(std::uint8_t(words >> 8));
    out.push_back(std::uint8_t(words));
    putWord(out, s->ssrc);
    // Nothing is received on this session, so each block reports no reception.
    for (std::uint32_t r : reportees) {
        putWord(out, r);
        for (int i = 0; i < 5; ++i) putWord(out, 0);
    }
    const std::uint8_t bye[] = {0x81, kRtcpBYE, 0x00, 0x01};
    out.insert(out.end(), bye, bye + 4);
    putWord(out, s->ssrc);
    return out;
}

}  // namespace

rtp* rtp_session_open(const char* address, std::uint16_t rx_port, std::uint16_t tx_port, int ttl,
                      rtp_callback callback, void* userdata, double rtcp_bw) {
    if (ttl < 0) {
        rtp_log(1, "ttl must be greater than zero");
        return nullptr;
    }
    if (ttl > 127) ttl = 127;
    if (!address) return nullptr;
    socket_udp* data = udp_init(address, rx_port, tx_port, ttl);
    if (!data) return nullptr;
    // The control socket takes an ephemeral local port (a fixed low port needs privileges the
    // app does not have); it sends to the remote data port + 1.
    socket_udp* control = udp_init(address, 0, static_cast<std::uint16_t>(tx_port + 1), ttl);
    if (!control) {
        udp_exit(data);
        return nullptr;
    }
    auto s = std::make_unique<rtp>();
    s->data = data;
    s->control = control;
    s->address = address;
    s->rxPort = rx_port;
    s->txPort = tx_port;
    s->ttl = ttl;
    s->userdata = userdata;
    s->callback = std::move(callback);
    s->rtcpBw = rtcp_bw;
    const std::string host = udp_host_addr(data);
    rtp_log(3, "hname:%s in function %s\n", host.c_str(), "rtp_init_if");
    // Must come before the rand32() calls below, or the ssrc and first sequence number would come
    // from the unseeded sequence.
    seedOnce(host);
    s->ssrc = rand32();
    s->seq = static_cast<std::uint16_t>(rand32());
    const double now = nowSeconds();
    s->lastUpdate = s->lastRtcpSend = s->lastRtpSend = now;
    s->rtcpInterval = interval(s.get(), false);
    s->nextRtcpSend = now + interval(s.get(), true);
    const passwd* user = ::getpwuid(::getuid());
    s->cname = std::string(user && user->pw_name ? user->pw_name : "") + "@" + (host.empty() ? "127.0.0.1" : host);
    rtp_log(3, "\ncname:%s in function %s\n", s->cname.c_str(), "rtp_init_if");
    // Fires SourceCreated for our own ssrc, so the callback sees the session pointer before this
    // function has returned it to the caller.
    RtpSource& own = createSource(s.get(), s->ssrc);
    own.cname = s->cname;
    return s.release();
}

// All refusals come before the sequence number advances, so a refused packet leaves no gap for the
// receiver. Once past them, the packet enters the history and the counters even when the socket
// then fails to send it.
int rtp_send_packet(rtp* s, std::uint32_t timestamp, std::uint8_t pt, int marker, int cc, const std::uint32_t* csrc,
                    const iovec* pieces, int count, const RtpExtension* extension) {
    checkMark(s->magic, kSessionMagic, __LINE__);
    if (s->sendingBye) return -1;
    if (cc < 0 || cc > 15 || count < 0) return -1;
    std::uint8_t header[12 + 15 * 4 + 4 + 4 * 64];
    std::size_t h = 0;
    // An extension of more than 64 words would overflow the header buffer; the packet then goes
    // out without any extension.
    const bool ext = extension && extension->count <= 64;
    // Version 2 in the top two bits, the extension bit, and the CSRC count in the low four: an
    // extension and 2 sources give 0x80 | 0x10 | 2 = 0x92.
    header[h++] = static_cast<std::uint8_t>(0x80 | (ext ? 0x10 : 0) | cc);
    header[h++] = static_cast<std::uint8_t>((marker ? 0x80 : 0) | (pt & 0x7F));
    const std::uint16_t seq = s->seq;
    header[h++] = std::uint8_t(seq >> 8);
    header[h++] = std::uint8_t(seq);
    auto put = [&](std::uint32_t v) {
        header[h++] = std::uint8_t(v >> 24);
        header[h++] = std::uint8_t(v >> 16);
        header[h++] = std::uint8_t(v >> 8);
        header[h++] = std::uint8_t(v);
    };
    put(timestamp);
    put(s->ssrc);
    for (int i = 0; i < cc; ++i) put(csrc[i]);
    if (ext) {
        put((std::uint32_t(extension->profile) << 16) | extension->count);
        for (int i = 0; i < extension->count; ++i) put(extension->words[i]);
    }
    std::size_t total = h;
    for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
    // A packet that the history slot cannot hold is refused rather than kept cut short.
    if (total > kRtpHistoryPacketSize) return -1;
    s->seq = static_cast<std::uint16_t>(seq + 1);
    // 65536 is a multiple of 1024, so the slots stay in order when the sequence number wraps:
    // 65535 uses slot 1023 and the following 0 uses slot 0.
    RtpHistorySlot& slot = s->history[seq % kRtpHistorySlots];
    slot.used = true;
    slot.seq = seq;
    std::memcpy(slot.packet, header, h);
    std::size_t at = h;
    for (int i = 0; i < count; ++i) {
        if (pieces[i].iov_len) std::memcpy(slot.packet + at, pieces[i].iov_base, pieces[i].iov_len);
        at += pieces[i].iov_len;
    }
    slot.length = static_cast<std::uint16_t>(total);
    std::vector<iovec> gather(static_cast<std::size_t>(count) + 1);
    gather[0] = iovec{header, h};
    for (int i = 0; i < count; ++i) gather[std::size_t(i) + 1] = pieces[i];
    const int sent = udp_sendv(s->data, gather.data(), count + 1);
    s->weSent = true;
    s->lastRtpSend = nowSeconds();
    ++s->packetsSent;
    s->bytesSent += static_cast<std::uint32_t>(total);
    return sent < 0 ? -errno : sent;
}

// Does its work at most once a second, so it may be called as often as is convenient. With an
// interval of 2.5 s a silent sender loses that state after 5 s, a report expires after 7.5 s and a
// silent source goes after 12.5 s.
void rtp_session_update(rtp* s) {
    checkMark(s->magic, kSessionMagic, __LINE__);
    const double now = nowSeconds();
    if (now - s->lastUpdate < 1.0) return;
    s->lastUpdate = now;
    if (s->weSent && now - s->lastRtpSend >= 2 * interval(s, true)) s->weSent = false;
    s->rtcpInterval = interval(s, false);
    // Collected first and deleted after the loop, since deleteSource erases from the map being
    // walked.
    std::vector<std::uint32_t> doomed;
    for (auto& [ssrc, src] : s->sources) {
        checkMark(src.magic, kSourceMagic, __LINE__);
        if (ssrc == s->ssrc) continue;
        if (src.gotBye) {
            if (now - src.byeTime > 2.0) {
                rtp_log(3, "Deleting source 0x%08x due to reception of BYE %f seconds ago...", ssrc, now - src.byeTime);
                doomed.push_back(ssrc);
            }
            continue;
        }
        const double silent = now - src.lastActive;
        if (src.sender && silent > 2 * s->rtcpInterval) {
            src.sender = false;
            --s->senders;
        }
        if (silent > 5 * s->rtcpInterval) {
            rtp_log(3, "Deleting source 0x%08x due to timeout...", ssrc);
            doomed.push_back(ssrc);
        }
    }
    for (std::uint32_t ssrc : doomed) deleteSource(s, ssrc);
    for (auto r = s->reports.begin(); r != s->reports.end();) {
        if (now - r->second.received > 3 * s->rtcpInterval) {
            // Copied before the erase, which destroys the key. The event follows while the next
            // entry is held, so the callback must not remove reports.
            const std::uint32_t reporter = r->first.first;
            r = s->reports.erase(r);
            raise(s, RtpEventType::RRTimeout, reporter);
        } else {
            ++r;
        }
    }
}

// Leaves the session. With fewer than 50 members the goodbye goes out at once; with more, this
// blocks the calling thread for a random delay that grows as others are heard leaving. A session
// that never sent a packet leaves silently.
void rtp_send_bye_reconsidered(rtp* s) {
    checkMark(s->magic, kSessionMagic, __LINE__);
    if (s->packetsSent == 0 && s->initial) {
        rtp_log(3, "Silent BYE");
        return;
    }
    if (s->members >= 50 && s->control) {
        rtp_log(3, "Preparing to send BYE...");
        // From here on rtp_send_packet refuses, and interval() counts departures, starting with
        // our own, instead of members.
        s->sendingBye = true;
        s->byeCount = 1;
        s->initial = true;
        s->weSent = false;
        s->senders = 0;
        s->avgRtcpSize = 98;
        const double start = nowSeconds();
        double when = start + interval(s, true);
        std::uint8_t buffer[2048];
        for (;;) {
            const double now = nowSeconds();
            if (now >= when) break;
            pollfd p{udp_fd(s->control), POLLIN, 0};
            // Rounded up by a millisecond: with 0.4 ms left the cast gives 0, and poll would
            // return at once and spin.
            const int ms = static_cast<int>((when - now) * 1000) + 1;
            if (::poll(&p, 1, ms) > 0) {
                const int n = udp_recv(s->control, buffer, sizeof buffer);
                if (n > 0) rtp_process_rtcp(s, buffer, static_cast<std::size_t>(n));
                // Measured again from the start, not from now, so waiting time already spent still
                // counts.
                when = start + interval(s, true);
            }
            rtp_session_update(s);
        }
        rtp_log(3, "Reconsidered sending BYE... delay = %f", nowSeconds() - start);
    }
    const auto packet = buildGoodbye(s);
    udp_send(s->control, packet.data(), packet.size());
    rtp_log(3, "Sent BYE...");
    // Our own goodbye goes through the normal path, so the callback gets RR and BYE for our ssrc.
    // rtp_session_update skips our entry; only rtp_session_done removes it.
    rtp_process_rtcp(s, packet.data(), packet.size());
}

// Sends nothing itself. The other sources go first and ours last, each with its event, while the
// sockets are still open; the pointer is dead afterwards. Null is accepted.
void rtp_session_done(rtp* s) {
    if (!s) return;
    checkMark(s->magic, kSessionMagic, __LINE__);
    std::vector<std::uint32_t> others;
    for (const auto& [ssrc, src] : s->sources)
        if (ssrc != s->ssrc) others.push_back(ssrc);
    for (std::uint32_t ssrc : others) deleteSource(s, ssrc);
    deleteSource(s, s->ssrc);
    udp_exit(s->data);
    udp_exit(s->control);
    s->magic = 0;
    delete s;
}

socket_udp* rtp_get_data_socket(rtp* s) { return s->data; }
socket_udp* rtp_get_control_socket(rtp* s) { return s->control; }

int rtp_resend_from_history(rtp* s, std::uint16_t first, std::uint16_t last) {
    if (first > last) return 0;
    int resent = 0;
    // The counter is wider than the sequence number so that the loop ends when last is 65535.
    for (std::uint32_t seq = first; seq <= last; ++seq) {
        const RtpHistorySlot& slot = s->history[seq % kRtpHistorySlots];
        // A later packet may have taken the slot: after 0 to 1499 have been sent, slot 100 holds
        // 1124, and a request for 100 is skipped.
        if (!slot.used || slot.seq != seq) continue;
        if (udp_send(s->data, slot.packet, slot.length) >= 0) ++resent;
    }
    return resent;
}

// The slot may be unused or hold another packet; compare used and seq before relying on it.
const RtpHistorySlot& rtp_history_slot(const rtp* s, std::uint16_t seq) { return s->history[seq % kRtpHistorySlots]; }

std::uint32_t rtp_my_ssrc(const rtp* s) { return s->ssrc; }
std::uint16_t rtp_next_seq(const rtp* s) { return s->seq; }
int rtp_ttl(const rtp* s) { return s->ttl; }
void* rtp_get_userdata(const rtp* s) { return s->userdata; }
std::string rtp_cname(const rtp* s) { return s->cname; }
std::uint32_t rtp_packets_sent(const rtp* s) { return s->packetsSent; }
std::uint32_t rtp_bytes_sent(const rtp* s) { return s->bytesSent; }
bool rtp_we_sent(const rtp* s) { return s->weSent; }
int rtp_members(const rtp* s) { return s->members; }
int rtp_invalid_rtcp_count(const rtp* s) { return s->invalidRtcp; }
double rtp_avg_rtcp_size(const rtp* s) { return s->avgRtcpSize; }
double rtp_deterministic_interval(const rtp* s) { return interval(s, false); }

// All or nothing: a packet that fails any check changes only the invalid count.
bool rtp_process_rtcp(rtp* s, const std::uint8_t* packet, std::size_t length) {
    if (!validate(s, packet, length)) {
        rtp_log(2, "Invalid RTCP packet discarded");
        ++s->invalidRtcp;
        return false;
    }
    process(s, packet, length);
    return true;
}

}  // namespace video
