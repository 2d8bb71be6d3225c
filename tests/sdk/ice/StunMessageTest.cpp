// The STUN codec against the RFC 5769 test vectors, its own round trips, and malformed input.
#include <gtest/gtest.h>
#include <openssl/md5.h>
#include <openssl/evp.h>

#include "ice/StunMessage.h"

using namespace ice;
using namespace ice::stun;

namespace {

// Turns spaced hex text into bytes by pairing digits: in "a4", hi becomes 10, then v = 4 completes
// the byte 0xa4. Anything outside 0-9 and a-f is skipped, uppercase letters included, so the
// spaces and the seams between adjacent literals do not matter. A leftover single digit at the end
// adds no byte.
Bytes hex(const char* text) {
    Bytes out;
    int hi = -1;
    for (const char* p = text; *p; ++p) {
        int v;
        if (*p >= '0' && *p <= '9') v = *p - '0';
        else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
        else continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

// RFC 5769 2.1: a request with SOFTWARE, PRIORITY, ICE-CONTROLLED, USERNAME, integrity and
// fingerprint (padding bytes are spaces, as in the RFC).
const Bytes kRequest = hex(
    "00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 10 53 54 55 4e 20 74 65 73 74 20 63 6c 69 65 6e 74"
    "00 24 00 04 6e 00 01 ff"
    "80 29 00 08 93 2f f9 b1 51 26 3b 36"
    "00 06 00 09 65 76 74 6a 3a 68 36 76 59 20 20 20"
    "00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49 c1 b5 71 a2"
    "80 28 00 04 e5 7a 3b cf");
// RFC 5769 2.2 and 2.3: responses with an IPv4 and an IPv6 XOR-MAPPED-ADDRESS.
const Bytes kResponse4 = hex(
    "01 01 00 3c 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
    "00 20 00 08 00 01 a1 47 e1 12 a6 43"
    "00 08 00 14 2b 91 f5 99 fd 9e 90 c3 8c 74 89 f9 2a f9 ba 53 f0 6b e7 d7"
    "80 28 00 04 c0 7d 4c 96");
// The IPv6 address is masked with the cookie followed by the transaction ID, where IPv4 needs just
// the cookie. The first group shows it: 01 13 a9 fa XOR 21 12 a4 42 gives 20 01 0d b8.
const Bytes kResponse6 = hex(
    "01 01 00 48 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
    "00 20 00 14 00 02 a1 47 01 13 a9 fa a5 d3 f1 79 bc 25 f4 b5 be d2 b9 d9"
    "00 08 00 14 a3 82 95 4e 4b e6 7b f1 17 84 c9 7c 82 92 c2 75 bf e3 ed 41"
    "80 28 00 04 c8 fb 0b 4c");
// RFC 5769 2.4: long-term credentials (the key is MD5 of user:realm:password).
const Bytes kLongTerm = hex(
    "00 01 00 60 21 12 a4 42 78 ad 34 33 c6 ad 72 c0 29 da 41 2e"
    "00 06 00 12 e3 83 9e e3 83 88 e3 83 aa e3 83 83 e3 82 af e3 82 b9 00 00"
    "00 15 00 1c 66 2f 2f 34 39 39 6b 39 35 34 64 36 4f 4c 33 34 6f 4c 39 46 53 54 76 79 36 34 73 41"
    "00 14 00 0b 65 78 61 6d 70 6c 65 2e 6f 72 67 00"
    "00 08 00 14 f6 70 24 65 6d d6 4a 3e 02 b8 e0 71 2e 85 c9 a2 8c a8 96 66");

const char* kPassword = "VOgYmcXo6WrTqBz/QlBxDz";
// Bytes 8 to 19 of the request and of both responses. The IPv6 mask depends on it, so a rebuilt
// attribute matches the vector only with this ID.
const TransactionId kTid = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

}  // namespace

TEST(StunVectors, RequestParsesWithIntegrityAndFingerprint) {
    auto m = parse(kRequest);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, kBindingRequest);
    EXPECT_EQ(m->transactionId, kTid);
    EXPECT_EQ(m->software, "STUN test client");
    EXPECT_EQ(m->priority, 0x6e0001ffu);
    EXPECT_EQ(m->iceControlled, 0x932ff9b151263b36ull);
    // The attribute's length is 9 but its value fills 12 bytes, so this also checks that the three
    // padding spaces stay out of the string.
    EXPECT_EQ(m->username, "evtj:h6vY");
    EXPECT_TRUE(m->hasFingerprint);
    EXPECT_TRUE(checkIntegrity(kRequest, *m, kPassword));
    // One changed final character must be enough to fail, which shows that the success above
    // depends on the password.
    EXPECT_FALSE(checkIntegrity(kRequest, *m, "VOkJxbRl1RmTxUk/WvJxBu"));
}

TEST(StunVectors, ResponsesGiveTheMappedAddress) {
    struct Case {
        const Bytes* bytes;
        const char* ip;
    } cases[] = {{&kResponse4, "192.0.2.1"}, {&kResponse6, "2001:db8:1234:5678:11:2233:4455:6677"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        auto m = parse(*c.bytes);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->cls(), MessageClass::Success);
        EXPECT_EQ(m->software, "test vector");
        ASSERT_TRUE(m->xorMappedAddress);
        // Both vectors carry port bytes a1 47; XOR with the cookie's upper half 0x2112 gives
        // 0x8055, which is 32853.
        EXPECT_EQ(*m->xorMappedAddress, *Address::fromText(c.ip, 32853));
        EXPECT_TRUE(m->hasFingerprint);
        EXPECT_TRUE(checkIntegrity(*c.bytes, *m, kPassword));
        // The builder writes the same XOR-encoded attribute.
        Builder b(kBindingSuccess, kTid);
        b.addXorAddress(attr::XorMappedAddress, *m->xorMappedAddress);
        // No other attribute has been added, so what follows the header is the encoded address
        // alone: 12 bytes for IPv4, 24 for IPv6.
        const Bytes attribute(b.bytes().begin() + kHeaderSize, b.bytes().end());
        // In both responses the address attribute starts at 36: 20 header bytes, 4 for the
        // SOFTWARE header, and its 11-byte text padded to 12.
        const Bytes expected(c.bytes->begin() + 36, c.bytes->begin() + 36 + static_cast<long>(attribute.size()));
        EXPECT_EQ(attribute, expected);
    }
}

TEST(StunVectors, LongTermCredentialsCheckWithTheMd5Key) {
    auto m = parse(kLongTerm);
    ASSERT_TRUE(m);
    // Six UTF-8 characters of three bytes make the 18 bytes the attribute declares; the two zero
    // bytes after them are padding and must not show up here.
    EXPECT_EQ(m->username, "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9");
    EXPECT_EQ(m->realm, "example.org");
    EXPECT_EQ(m->nonce, "f//499k954d6OL34oL9FSTvy64sA");
    const std::string keyText = *m->username + ":example.org:TheMatrIX";
    std::uint8_t key[16];
    unsigned int len = 0;
    EVP_Digest(keyText.data(), keyText.size(), key, &len, EVP_md5(), nullptr);
    // Passes the 16 digest bytes as a span, so they serve as the key directly instead of going
    // through the text password form used by the other vectors.
    EXPECT_TRUE(checkIntegrity(kLongTerm, *m, std::span<const std::uint8_t>(key, 16)));
}

// The mapped and XOR-mapped addresses differ on purpose, so reflexive() can show which one it
// prefers. Integrity and then fingerprint come last because parsing refuses an attribute placed
// after the fingerprint.
TEST(StunBuilder, RoundTripsEveryAttribute) {
    const auto v4 = *Address::fromText("203.0.113.9", 4242);
    const auto v6 = *Address::fromText("2001:db8::7", 65535);
    const auto tid = randomTransactionId();
    Builder b(kBindingRequest, tid);
    b.addString(attr::Username, "abcd:efgh")
        .addU32(attr::Priority, 0x7effffff)
        .addFlag(attr::UseCandidate)
        .addU64(attr::IceControlling, 0x0102030405060708ull)
        .addAddress(attr::MappedAddress, v6)
        .addXorAddress(attr::XorMappedAddress, v4)
        .addIntegrity("secret-password-of-24ch")
        .addFingerprint();
    auto m = parse(b.bytes());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->transactionId, tid);
    EXPECT_EQ(m->username, "abcd:efgh");
    EXPECT_EQ(m->priority, 0x7effffffu);
    EXPECT_TRUE(m->useCandidate);
    EXPECT_EQ(m->iceControlling, 0x0102030405060708ull);
    EXPECT_EQ(m->mappedAddress, v6);
    EXPECT_EQ(m->xorMappedAddress, v4);
    EXPECT_EQ(m->reflexive(), v4);  // XOR-MAPPED-ADDRESS wins
    EXPECT_TRUE(m->hasFingerprint);
    EXPECT_TRUE(checkIntegrity(b.bytes(), *m, "secret-password-of-24ch"));
    EXPECT_FALSE(checkIntegrity(b.bytes(), *m, "other"));

    Builder e(kBindingError, tid);
    // STUN stores an error code as a hundreds digit and a remainder, here 4 and 87, so getting 487
    // back checks both halves.
    e.addErrorCode(487, "Role Conflict").addFingerprint();
    auto em = parse(e.bytes());
    ASSERT_TRUE(em && em->error);
    EXPECT_EQ(em->error->code, 487);
    EXPECT_EQ(em->error->reason, "Role Conflict");
    EXPECT_EQ(em->cls(), MessageClass::Error);
}

TEST(StunParse, RefusesMalformedInput) {
    // Without a fingerprint, so each fault is the only one.
    Builder plainBuilder(kBindingSuccess, kTid);
    // The layout fixes the offsets used below: header 0-19, SOFTWARE 20-35, address attribute
    // 36-47. That makes byte 23 the SOFTWARE length, 39 the low byte of the address length and 41
    // the address family.
    plainBuilder.addString(attr::Software, "test vector").addXorAddress(attr::XorMappedAddress, *Address::fromText("192.0.2.1", 9));
    const Bytes plain = plainBuilder.bytes();
    // The unmodified message has to parse first, or the refusals below would prove nothing about
    // the bytes they change.
    ASSERT_TRUE(parse(plain));
    // Edits a fresh copy, so changes do not add up from one case to the next.
    auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = plain;
        b[at] = value;
        return b;
    };
    // Leaves 44 bytes while the header still promises 20 + 28 = 48.
    Bytes truncated(plain.begin(), plain.end() - 4);
    Bytes longAttribute = plain;
    // 0x40 is 64 bytes, but 24 remain from offset 24 to the end of the message.
    longAttribute[23] = 0x40;  // SOFTWARE claims more bytes than there are
    Bytes badFingerprint = kResponse4;
    // Flips one bit of the stored fingerprint value, 0x96 to 0x97, and leaves the content it
    // covers alone.
    badFingerprint.back() ^= 1;
    Bytes afterFingerprint = kResponse4;
    afterFingerprint.insert(afterFingerprint.end(), {0x80, 0x22, 0x00, 0x00});
    // The appended empty attribute is 4 bytes long, so the header length goes from 0x3c to 0x40 to
    // keep the total consistent.
    afterFingerprint[3] += 4;
    Bytes oversize(kMaxMessageSize + 4, 0);
    // The length is written big-endian over bytes 2 and 3 and the cookie is filled in, so the
    // header does not give the message away before its size does.
    oversize[2] = static_cast<std::uint8_t>((oversize.size() - kHeaderSize) >> 8);
    oversize[3] = static_cast<std::uint8_t>(oversize.size() - kHeaderSize);
    oversize[4] = 0x21, oversize[5] = 0x12, oversize[6] = 0xa4, oversize[7] = 0x42;
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"short header", Bytes(plain.begin(), plain.begin() + 19)},
        {"first bits set", with(0, 0xc1)},
        {"wrong cookie", with(4, 0x22)},
        {"length not a multiple of 4", with(3, 0x3d)},
        {"length beyond the datagram", truncated},
        {"attribute beyond the end", longAttribute},
        {"fingerprint mismatch", badFingerprint},
        {"attribute after the fingerprint", afterFingerprint},
        {"bad address family", with(41, 0x03)},
        {"IPv4 family with an IPv6 length", with(39, 0x14)},
        {"oversize", oversize},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse(c.bytes)) << c.what;
}

TEST(StunParse, ListsUnknownRequiredAttributesAndIgnoresOptionalOnes) {
    Builder b(kBindingRequest, randomTransactionId());
    // Attribute types below 0x8000 must be understood by the receiver, those from 0x8000 up may be
    // ignored. So 0x7777 is reported and 0xC001 is not, and parsing succeeds despite both.
    b.addU32(0x7777, 1).addU32(0xC001, 2).addFingerprint();
    auto m = parse(b.bytes());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->unknownRequired, std::vector<std::uint16_t>{0x7777});
}
