/*
 * Checks the H.264 RTP code in both directions with hand-made bytes, so no encoder is involved.
 * Units from nalOf are split into payloads and compared with a table, then sent through a real
 * session to a UDP probe on loopback. For the way back, fu and packet build RTP packets that a
 * depacketizer turns into access units, and annexB spells out the expected output. The last part
 * writes parameter sets bit by bit and reads the picture size from them.
 */
#include <gtest/gtest.h>

#include <sys/uio.h>

#include <string>
#include <vector>

#include "UdpProbe.h"
#include "voice/videocodec/H264Rtp.h"
#include "voice/videocodec/rtp/rtp.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte i holds i * 7 modulo 256, so neighbouring bytes differ and a lost or repeated byte at a
// fragment boundary shows when the unit is joined again. The length must be at least 1, as the
// header is stored unconditionally.
Bytes nalOf(std::size_t length, std::uint8_t header) {
    Bytes n(length);
    n[0] = header;
    for (std::size_t i = 1; i < length; ++i) n[i] = static_cast<std::uint8_t>(i * 7);
    return n;
}

// What one payload must look like. The second byte is compared only when the unit was split, where
// it is the FU header.
struct Fragment {
    std::size_t size;
    std::uint8_t first, second;  // the first two payload bytes
    bool marker;
};

// Whole units up to 1400 bytes, FU-A fragments of 1400 beyond; the marker rules.
TEST(H264Packetiser, SplitsUnitsAndSetsMarkers) {
    // A split unit loses its header byte, and each fragment carries up to 1398 bytes behind two FU
    // bytes. So 1401 leaves 1400 = 1398 + 2, giving payloads of 1400 and 4; 2797 leaves exactly 2
    // * 1398, and 2798 needs a third payload of 3 bytes. The first FU byte keeps the top bits of
    // the header and adds type 28: 0x65 gives 0x60 | 0x1C = 0x7C. The second holds the type with
    // 0x80 on the first fragment and 0x40 on the last: 0x85, then 0x45.
    const struct {
        const char* what;
        std::size_t length;
        std::uint8_t header;
        bool last;
        std::vector<Fragment> expected;
    } cases[] = {
        {"1400 bytes whole", 1400, 0x41, true, {{1400, 0x41, 0x0E, true}}},
        {"1400 bytes, not last", 1400, 0x41, false, {{1400, 0x41, 0x0E, false}}},
        {"1401 bytes in two", 1401, 0x65, true, {{1400, 0x7C, 0x85, false}, {4, 0x7C, 0x45, true}}},
        {"2797 bytes in two", 2797, 0x41, true, {{1400, 0x5C, 0x81, false}, {1400, 0x5C, 0x41, true}}},
        {"2798 bytes in three, not last",
         2798,
         0x01,
         false,
         {{1400, 0x1C, 0x81, false}, {1400, 0x1C, 0x01, false}, {3, 0x1C, 0x41, false}}},
        {"SPS marked when not last", 20, 0x67, false, {{20, 0x67, 0, true}}},
        {"PPS marked when not last", 4, 0x68, false, {{4, 0x68, 0, true}}},
        {"a long SPS marks every fragment", 1500, 0x67, false, {{1400, 0x7C, 0x87, true}, {103, 0x7C, 0x47, true}}},
        {"another SPS header byte is not marked", 20, 0x27, false, {{20, 0x27, 0, false}}},
    };
    for (const auto& c : cases) {
        const Bytes nal = nalOf(c.length, c.header);
        const auto got = video::h264_payloads(nal.data(), nal.size(), c.last);
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        // The original header byte does not travel as such in fragments, so the joined unit starts
        // with it and takes each fragment from its third byte on.
        Bytes joined = {c.header};
        for (std::size_t i = 0; i < got.size(); ++i) {
            const auto& e = c.expected[i];
            EXPECT_EQ(got[i].bytes.size(), e.size) << c.what << " #" << i;
            EXPECT_EQ(got[i].marker, e.marker) << c.what << " #" << i;
            EXPECT_EQ(got[i].bytes[0], e.first) << c.what << " #" << i;
            if (got.size() > 1) {
                EXPECT_EQ(got[i].bytes[1], e.second) << c.what << " #" << i;
                joined.insert(joined.end(), got[i].bytes.begin() + 2, got[i].bytes.end());
            }
        }
        EXPECT_EQ(got.size() > 1 ? joined : got[0].bytes, nal) << c.what;
    }
}

// Through a real session: consecutive sequence numbers, payload type 96, timestamp 0, and the
// fragments on the wire as the table above.
TEST(H264Packetiser, SendsFragmentsThroughTheSession) {
    videotest::UdpProbe peer;
    video::rtp* s = video::rtp_session_open("127.0.0.1", 0, peer.port(), 15, nullptr, nullptr, 100.0);
    ASSERT_NE(s, nullptr);
    // Read before sending, since the first packet has to carry this number.
    const std::uint16_t seq = video::rtp_next_seq(s);
    const Bytes nal = nalOf(3000, 0x65);
    // The 2999 bytes after the header split into 1398 + 1398 + 203, hence three packets. Each adds
    // 12 bytes of RTP header and 2 FU bytes, so the call returns 36 + 2999 + 6 = 3041.
    EXPECT_EQ(video::rtp_send_h264_nal(s, nal.data(), nal.size(), 0, true), 3 * 12 + 3000 - 1 + 3 * 2);
    for (int i = 0; i < 3; ++i) {
        auto got = peer.receive();
        ASSERT_TRUE(got);
        const Bytes& p = got->bytes;
        ASSERT_GE(p.size(), 14u);
        EXPECT_EQ(p[0], 0x80);
        EXPECT_EQ(p[1] & 0x7F, 96);
        EXPECT_EQ((p[1] & 0x80) != 0, i == 2);
        // Both sides are cut to 16 bits, so the check also holds when the numbers wrap from 65535
        // to 0.
        EXPECT_EQ(static_cast<std::uint16_t>(p[2] << 8 | p[3]), static_cast<std::uint16_t>(seq + i));
        EXPECT_EQ(Bytes(p.begin() + 4, p.begin() + 8), Bytes(4, 0));
        // The RTP header takes bytes 0 to 11 and the FU indicator byte 12, so byte 13 is the FU
        // header: start, middle, then end of a type 5 unit.
        EXPECT_EQ(p[13], i == 0 ? 0x85 : i == 2 ? 0x45 : 0x05);
    }
    video::rtp_session_done(s);
}

// RTP packets as a sender would make them.
struct Rtp {
    std::uint16_t seq;
    bool marker;
    Bytes payload;
    std::uint8_t pt = 96;
};

// Writes the fixed 12-byte header: version 2 without extension or contributing sources, the marker
// as the top bit of the second byte, the sequence number high byte first, timestamp 0 and SSRC 1 2
// 3 4. A marked packet of type 96 thus begins 80 E0.
Bytes packet(const Rtp& r) {
    Bytes p = {0x80, static_cast<std::uint8_t>((r.marker ? 0x80 : 0) | r.pt), static_cast<std::uint8_t>(r.seq >> 8),
               static_cast<std::uint8_t>(r.seq), 0, 0, 0, 0, 1, 2, 3, 4};
    p.insert(p.end(), r.payload.begin(), r.payload.end());
    return p;
}

// One call stands for one access unit, with a four-byte start code before each unit in it. Two
// kSlice units therefore make 2 * (4 + 3) = 14 bytes in a single callback.
Bytes annexB(std::initializer_list<Bytes> units) {
    Bytes out;
    for (const auto& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E};
const Bytes kPps = {0x68, 0xCE, 0x38, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00};
const Bytes kSlice = {0x41, 0x9A, 0x02};

// Builds an FU-A payload; the caller supplies the start and end bits in the header. For example,
// fu(0x40, 0x81, {1, 2}) gives 5C 81 01 02, the start of a unit whose header is 0x41.
Bytes fu(std::uint8_t indicatorNri, std::uint8_t header, Bytes data) {
    data.insert(data.begin(), {static_cast<std::uint8_t>(indicatorNri | 28), header});
    return data;
}

// Access units rebuilt from packet sequences: what comes out, and what a loss holds back.
TEST(H264Depacketiser, RebuildsAccessUnitsAndWaitsForAKeyAfterALoss) {
    // In the row where an SPS follows a loss, number 2 is missing, so slices 3 and 4 are withheld.
    // SPS 5 comes out but does not lift the hold, and slice 6 stays back; in the next row IDR 4
    // lifts it and slice 5 follows. A unit broken by a loss is skipped through its marker, so a
    // marked IDR that ends it is discarded too. Ignored packets do not count as lost: slice 4
    // still comes out after the type 97 and aggregation packets.
    const struct {
        const char* what;
        std::vector<Rtp> packets;
        // One entry per callback, in order; an empty list means that nothing may come out.
        std::vector<Bytes> units;
    } cases[] = {
        {"parameter sets and an IDR",
         {{10, true, kSps}, {11, true, kPps}, {12, true, kIdr}, {13, true, kSlice}},
         {annexB({kSps}), annexB({kPps}), annexB({kIdr}), annexB({kSlice})}},
        {"slices before any key are held back", {{10, true, kSlice}, {11, true, kSlice}}, {}},
        {"two slices joined up to the marker",
         {{1, true, kIdr}, {2, false, kSlice}, {3, true, kSlice}},
         {annexB({kIdr}), annexB({kSlice, kSlice})}},
        {"a loss holds P slices back until an SPS",
         {{1, true, kIdr}, {3, true, kSlice}, {4, true, kSlice}, {5, true, kSps}, {6, true, kSlice}},
         {annexB({kIdr}), annexB({kSps})}},
        {"a loss then an IDR",
         {{1, true, kIdr}, {3, true, kSlice}, {4, true, kIdr}, {5, true, kSlice}},
         {annexB({kIdr}), annexB({kIdr}), annexB({kSlice})}},
        {"a loss mid-unit drops the unit",
         {{1, true, kIdr}, {2, false, kSlice}, {4, true, kSlice}},
         {annexB({kIdr})}},
        {"FU-A joined",
         {{1, true, kIdr},
          {2, false, fu(0x40, 0x81, {1, 2})},
          {3, false, fu(0x40, 0x01, {3})},
          {4, true, fu(0x40, 0x41, {4, 5})}},
         {annexB({kIdr}), annexB({{0x41, 1, 2, 3, 4, 5}})}},
        {"an IDR in fragments is a key",
         {{7, false, fu(0x60, 0x85, {1})}, {8, true, fu(0x60, 0x45, {2})}},
         {annexB({{0x65, 1, 2}})}},
        {"a loss inside an IDR unit skips the rest of it",
         {{1, true, kSps}, {2, true, kPps}, {3, false, kIdr}, {5, false, kIdr}, {6, true, kIdr}, {7, true, kSlice}},
         {annexB({kSps}), annexB({kPps})}},
        {"a loss inside a fragmented IDR skips up to its marker",
         {{1, true, kSps},
          {2, false, fu(0x60, 0x85, {1})},
          {4, false, fu(0x60, 0x85, {3})},
          {5, true, fu(0x60, 0x45, {4})},
          {6, true, kIdr},
          {7, true, kSlice}},
         {annexB({kSps}), annexB({kIdr}), annexB({kSlice})}},
        {"a parameter set after a loss starts afresh",
         {{1, true, kIdr}, {3, false, kSlice}, {4, true, kSps}, {5, true, kPps}, {6, true, kIdr}},
         {annexB({kIdr}), annexB({kSps}), annexB({kPps}), annexB({kIdr})}},
        {"a fragment without its start empties the buffer",
         {{1, true, kIdr}, {2, false, kSlice}, {3, true, fu(0x40, 0x41, {4, 5})}},
         {annexB({kIdr})}},
        {"an end fragment without marker waits for a marker",
         {{1, true, kIdr}, {2, false, fu(0x40, 0x81, {1})}, {3, false, fu(0x40, 0x41, {2})}, {4, true, kSlice}},
         {annexB({kIdr}), annexB({{0x41, 1, 2}, kSlice})}},
        {"other payload types and aggregation packets are ignored",
         {{1, true, kIdr}, {2, true, kSlice, 97}, {3, true, {24, 0, 2, 0x41, 0}}, {4, true, kSlice}},
         {annexB({kIdr}), annexB({kSlice})}},
        {"parameter sets and IDR slices in one unit, then P slices",
         {{1, false, kSps}, {2, false, kPps}, {3, false, kIdr}, {4, true, kIdr}, {5, true, kSlice}},
         {annexB({kSps, kPps, kIdr, kIdr}), annexB({kSlice})}},
        {"a fragment cut by a sequence jump is not continued by the next number",
         {{1, false, fu(0x60, 0x85, {1})}, {1, true, kSlice}, {2, false, fu(0x60, 0x05, {2})}, {3, true, kSps}},
         {annexB({kSps})}},
        {"sequence numbers wrap", {{65535, true, kIdr}, {0, true, kSlice}}, {annexB({kIdr}), annexB({kSlice})}},
    };
    for (const auto& c : cases) {
        std::vector<Bytes> out;
        // A new depacketizer for each row starts without a key and without a previous sequence
        // number, so rows may begin at 10 or 65535 and cannot influence each other.
        video::H264Depacketizer d([&](const std::uint8_t* u, std::size_t n, int) { out.emplace_back(u, u + n); });
        for (const auto& r : c.packets) {
            const Bytes p = packet(r);
            d.OnRtpPacket(p.data(), p.size());
        }
        EXPECT_EQ(out, c.units) << c.what;
    }
}

TEST(H264Depacketiser, RefusesShortPacketsAndUnitsBeyondItsBuffer) {
    std::vector<std::size_t> out;
    video::H264Depacketizer d([&](const std::uint8_t*, std::size_t n, int) { out.push_back(n); });
    // Twelve bytes are a bare header with no payload. The call after it passes a null pointer with
    // a non-zero length, which has to be refused before any byte is read.
    const Bytes twelve(12, 0x80);
    d.OnRtpPacket(twelve.data(), twelve.size());
    d.OnRtpPacket(nullptr, 100);
    // An IDR unit of 50 fragments of 1400 bytes outgrows the 65536-byte buffer: dropped whole,
    // and what follows waits for the next key.
    std::uint16_t seq = 100;
    for (int i = 0; i < 50; ++i) {
        // Gives 0x85 for the first fragment, 0x05 for the middle ones and 0x45 for the last.
        // Together they carry 50 * 1398 = 69900 bytes, more than the buffer takes.
        const std::uint8_t h = static_cast<std::uint8_t>(0x05 | (i == 0 ? 0x80 : 0) | (i == 49 ? 0x40 : 0));
        const Bytes p = packet({seq++, i == 49, fu(0x60, h, Bytes(1398, 0xAB))});
        d.OnRtpPacket(p.data(), p.size());
    }
    // Follows the last fragment without a gap in the numbers, so only the dropped unit can be the
    // reason it is held back.
    const Bytes slice = packet({seq++, true, kSlice});
    d.OnRtpPacket(slice.data(), slice.size());
    EXPECT_TRUE(out.empty());
    const Bytes idr = packet({seq++, true, kIdr});
    d.OnRtpPacket(idr.data(), idr.size());
    // A four-byte start code plus the four bytes of kIdr. A single entry also shows that no part
    // of the oversized unit got out.
    EXPECT_EQ(out, std::vector<std::size_t>{8});
}

// SPS bits written by hand: Exp-Golomb fields after the three fixed bytes.
class Bits {
public:
    // Fills each byte from its top bit down; a zero byte is appended whenever the previous one is
    // full, so unwritten bits at the end stay 0.
    void bit(int b) {
        if (n_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (n_ % 8));
        ++n_;
    }
    void bits(std::uint32_t v, int count) {
        for (int i = count - 1; i >= 0; --i) bit((v >> i) & 1);
    }
    // Writes v + 1 in binary, preceded by one zero for each bit after its leading 1. For 29 that
    // is 30 = 11110 with four zeros in front, 000011110; for 0 it is the single bit 1. The largest
    // 32-bit value would wrap to 0 and must not be passed.
    void ue(std::uint32_t v) {
        const std::uint32_t x = v + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        bits(0, len);
        bits(x, len + 1);
    }
    // Call it once, after the last field, since each call appends another stop bit.
    Bytes done() {
        bit(1);  // stop bit
        return bytes_;
    }

private:
    Bytes bytes_;
    int n_ = 0;
};

// wMbs and hMbs are macroblock counts minus one, so 29 and 39 mean 30 * 16 = 480 by 40 * 16 = 640.
// The fields have no separators: one bit too many or too few before the size shifts everything
// after it. Nothing is written past frame_mbs_only_flag except the stop bit.
Bytes sps(std::uint8_t profile, std::uint32_t pocType, std::uint32_t wMbs, std::uint32_t hMbs, bool chroma444 = false,
          bool scaling = false) {
    Bits b;
    b.bits(0x67, 8);
    b.bits(profile, 8);
    b.bits(0, 8);
    b.bits(30, 8);
    b.ue(0);
    if (profile == 100) {
        b.ue(chroma444 ? 3 : 1);
        // This flag exists only for chroma format 3, so the other format must not write it.
        if (chroma444) b.bit(0);
        b.ue(0);
        b.ue(0);
        b.bit(0);
        b.bit(scaling);
        if (scaling) b.bits(0, 8);
    }
    b.ue(0);
    b.ue(pocType);
    if (pocType == 0) b.ue(2);
    if (pocType == 1) {
        b.bit(0);
        b.ue(3);
        b.ue(4);
        b.ue(3);
        // Must write as many entries as the count of 3 just before it announces, or the reader
        // would take leftovers for the size.
        for (int i = 0; i < 3; ++i) b.ue(7);
    }
    b.ue(1);
    b.bit(0);
    b.ue(wMbs);
    b.ue(hMbs);
    b.bit(1);  // frame_mbs_only_flag
    return b.done();
}

TEST(H264Sps, ReadsThePictureSize) {
    // Most rows vary the fields ahead of the size, which the reader must step over correctly to
    // reach it. With only the header byte the counts read as 0, giving 16x16, while 5000 would
    // mean a width of 5001 * 16 = 80016 and is refused.
    const struct {
        const char* what;
        Bytes unit;
        bool ok;
        int width, height;
    } cases[] = {
        {"baseline 480x640", sps(66, 0, 29, 39), true, 480, 640},
        {"high 288x352, poc type 2", sps(100, 2, 17, 21), true, 288, 352},
        {"high 4:4:4 with scaling flag", sps(100, 0, 29, 39, true, true), true, 480, 640},
        {"poc type 1 with a cycle", sps(77, 1, 39, 29), true, 640, 480},
        {"a PPS is refused", {0x68, 0xCE, 0x38, 0x80}, false, 0, 0},
        {"empty", {}, false, 0, 0},
        {"header only reads zeros", {0x67}, true, 16, 16},
        {"a size no level allows", sps(66, 0, 5000, 39), false, 0, 0},
    };
    for (const auto& c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(video::h264_parse_sps(c.unit.data(), c.unit.size(), &w, &h), c.ok) << c.what;
        // The size is compared only on success; a refusal promises nothing about w and h.
        if (c.ok) {
            EXPECT_EQ(w, c.width) << c.what;
            EXPECT_EQ(h, c.height) << c.what;
        }
    }
}

}  // namespace
