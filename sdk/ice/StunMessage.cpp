/*
 * Turns STUN datagrams into Message values and builds such datagrams in the same layout. parse
 * gates its input through looksLikeStun, then walks the attributes once, filling a Message and
 * noting where MESSAGE-INTEGRITY sits. Because parse has no key, it does not verify that
 * attribute: a caller passes the same bytes and the Message to checkIntegrity. Builder goes the
 * other way, keeping the header length current after each attribute. Since the HMAC and the CRC
 * cover what precedes them, addIntegrity must follow the attributes it protects and addFingerprint
 * must come last.
 */
#include "ice/StunMessage.h"

#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <cstring>

namespace ice::stun {
namespace {

// XORed into the CRC on both sides, so Builder::addFingerprint and parse must use the same value.
constexpr std::uint32_t kFingerprintXor = 0x5354554e;
constexpr std::size_t kHmacSize = 20;
// RFC 5389 bounds: USERNAME < 513 bytes, REALM, NONCE, SOFTWARE and reason phrases < 763.
constexpr std::size_t kMaxUsername = 513;
constexpr std::size_t kMaxText = 763;

// These helpers read and write network byte order one byte at a time, so they work at unaligned
// offsets and on hosts of either endianness. None checks bounds; callers do that first.
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint64_t get64(const std::uint8_t* p) { return std::uint64_t{get32(p)} << 32 | get32(p + 4); }
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, static_cast<std::uint16_t>(v >> 16));
    put16(p + 2, static_cast<std::uint16_t>(v));
}

// The inner call with a null buffer returns zlib's starting value, which the outer call then runs
// over the bytes.
std::uint32_t crc(const std::uint8_t* p, std::size_t n) {
    return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n)));
}

// The XOR mask of an address: the cookie, then the transaction id.
std::array<std::uint8_t, 16> xorMask(const TransactionId& tid) {
    std::array<std::uint8_t, 16> mask{};
    put32(mask.data(), kMagicCookie);
    std::memcpy(mask.data() + 4, tid.data(), tid.size());
    return mask;
}

// The family byte and the length must agree: 8 bytes for IPv4 (4 fixed plus 4) or 20 for IPv6 (4
// plus 16). A null xorTid means the value is stored in the clear.
std::optional<Address> readAddress(const std::uint8_t* v, std::size_t len, const TransactionId* xorTid) {
    if (len < 4) return std::nullopt;
    Address a;
    std::size_t ipLen = 0;
    if (v[1] == 0x01 && len == 8) {
        a.family = AF_INET;
        ipLen = 4;
    } else if (v[1] == 0x02 && len == 20) {
        a.family = AF_INET6;
        ipLen = 16;
    } else {
        return std::nullopt;
    }
    a.port = get16(v + 2);
    std::memcpy(a.ip.data(), v + 4, ipLen);
    if (xorTid) {
        const auto mask = xorMask(*xorTid);
        a.port ^= static_cast<std::uint16_t>(kMagicCookie >> 16);
        // IPv4 reaches only the four cookie bytes of the mask; IPv6 uses the transaction id as
        // well.
        for (std::size_t i = 0; i < ipLen; ++i) a.ip[i] ^= mask[i];
    }
    return a;
}

bool knownAttribute(std::uint16_t t) {
    switch (t) {
    case attr::MappedAddress: case attr::Username: case attr::MessageIntegrity: case attr::ErrorCode:
    case attr::UnknownAttributes: case attr::Realm: case attr::Nonce: case attr::XorMappedAddress:
    case attr::Priority: case attr::UseCandidate:
        return true;
    default:
        return false;
    }
}

std::array<std::uint8_t, kHmacSize> hmac(std::span<const std::uint8_t> key, const std::uint8_t* data, std::size_t n) {
    std::array<std::uint8_t, kHmacSize> out{};
    unsigned int outLen = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data, n, out.data(), &outLen);
    return out;
}

}  // namespace

MessageClass messageClass(std::uint16_t type) {
    // The class is split over bits 4 and 8, with method bits on both sides. Type 0x0111 masks to
    // 0x0110, which falls to the default, Error.
    switch (type & 0x0110) {
    case 0x0000: return MessageClass::Request;
    case 0x0010: return MessageClass::Indication;
    case 0x0100: return MessageClass::Success;
    default: return MessageClass::Error;
    }
}

std::uint16_t messageMethod(std::uint16_t type) {
    // Closes the gaps left by the two class bits. For 0x0121 the low nibble gives 1 and 0x0020
    // shifts to 0x10, so the method is 0x11.
    return static_cast<std::uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
}

bool looksLikeStun(std::span<const std::uint8_t> data) {
    if (data.size() < kHeaderSize || data.size() > kMaxMessageSize) return false;
    // The top two bits of a STUN message are zero, which separates it from RTP, whose version 2
    // puts 10 there.
    if ((data[0] & 0xC0) != 0) return false;
    const std::size_t length = get16(data.data() + 2);
    // The length field leaves out the header and must account for the whole datagram, so trailing
    // bytes are refused as well as truncation. The size check above makes these reads stay in
    // bounds.
    return length % 4 == 0 && length + kHeaderSize == data.size() && get32(data.data() + 4) == kMagicCookie;
}

std::optional<Message> parse(std::span<const std::uint8_t> data) {
    if (!looksLikeStun(data)) return std::nullopt;
    Message m;
    m.type = get16(data.data());
    std::memcpy(m.transactionId.data(), data.data() + 8, m.transactionId.size());
    const std::uint8_t* base = data.data();
    std::size_t pos = kHeaderSize;
    const std::size_t end = data.size();
    bool afterIntegrity = false;
    auto text = [](const std::uint8_t* v, std::size_t len) { return std::string(reinterpret_cast<const char*>(v), len); };
    while (pos < end) {
        if (m.hasFingerprint) return std::nullopt;  // nothing may follow FINGERPRINT
        // Each step first needs room for the 4-byte type and length. The loop condition keeps this
        // subtraction from wrapping.
        if (end - pos < 4) return std::nullopt;
        const std::uint16_t type = get16(base + pos);
        const std::size_t len = get16(base + pos + 2);
        // Values are padded to a multiple of 4 while len keeps the real size: a len of 5 occupies
        // 8 bytes.
        const std::size_t padded = (len + 3) & ~std::size_t{3};
        if (end - pos - 4 < padded) return std::nullopt;
        const std::uint8_t* v = base + pos + 4;
        if (type == attr::Fingerprint) {
            // The CRC covers everything before this attribute, including a header length that
            // already counts it. That holds because FINGERPRINT has to be the last attribute.
            if (len != 4 || get32(v) != (crc(base, pos) ^ kFingerprintXor)) return std::nullopt;
            m.hasFingerprint = true;
        } else if (afterIntegrity) {
            // Attributes between MESSAGE-INTEGRITY and FINGERPRINT are ignored.
        } else {
            // For repeated attributes the first value is kept, but later copies are still
            // validated, so a malformed duplicate rejects the whole message.
            switch (type) {
            case attr::MessageIntegrity:
                if (len != kHmacSize) return std::nullopt;
                // Points at the attribute header, not its value, because that is where the HMAC
                // input stops. It is set at most once, as later attributes skip this switch.
                m.integrityOffset = pos;
                afterIntegrity = true;
                break;
            case attr::Username:
                if (len > kMaxUsername) return std::nullopt;
                if (!m.username) m.username = text(v, len);
                break;
            case attr::Realm:
            case attr::Nonce:
            case attr::Software: {
                if (len >= kMaxText) return std::nullopt;
                auto& field = type == attr::Realm ? m.realm : type == attr::Nonce ? m.nonce : m.software;
                if (!field) field = text(v, len);
                break;
            }
            case attr::MappedAddress:
            case attr::XorMappedAddress: {
                // The transaction id was copied before the loop, so it is ready for unmasking
                // here.
                auto address = readAddress(v, len, type == attr::XorMappedAddress ? &m.transactionId : nullptr);
                if (!address) return std::nullopt;
                auto& field = type == attr::XorMappedAddress ? m.xorMappedAddress : m.mappedAddress;
                if (!field) field = address;
                break;
            }
            case attr::Priority:
                if (len != 4) return std::nullopt;
                if (!m.priority) m.priority = get32(v);
                break;
            case attr::UseCandidate:
                if (len != 0) return std::nullopt;
                m.useCandidate = true;
                break;
            case attr::IceControlling:
            case attr::IceControlled: {
                if (len != 8) return std::nullopt;
                auto& field = type == attr::IceControlling ? m.iceControlling : m.iceControlled;
                if (!field) field = get64(v);
                break;
            }
            case attr::ErrorCode: {
                if (len < 4 || len - 4 >= kMaxText) return std::nullopt;
                // The hundreds digit sits in the low three bits of the third byte and the rest in
                // the fourth: 4 and 1 give 401. The limits keep the code within 300..699.
                const int cls = v[2] & 0x07;
                const int number = v[3];
                if (cls < 3 || cls > 6 || number > 99) return std::nullopt;
                if (!m.error) m.error = ErrorValue{cls * 100 + number, text(v + 4, len - 4)};
                break;
            }
            case attr::UnknownAttributes:
                break;
            default:
                // Types below 0x8000 are comprehension-required, so they are reported to the
                // caller instead of failing the parse. Higher ones are passed over.
                if (type < 0x8000 && !knownAttribute(type)) m.unknownRequired.push_back(type);
                break;
            }
        }
        // Skips the padding too; its bytes are not examined.
        pos += 4 + padded;
    }
    return m;
}

// Expects the datagram that produced message, since the stored offset is only meaningful there. A
// message without the attribute fails, as does a wrong key.
bool checkIntegrity(std::span<const std::uint8_t> data, const Message& message, std::span<const std::uint8_t> key) {
    if (!message.integrityOffset) return false;
    const std::size_t offset = *message.integrityOffset;
    // Guarantees that the 20-byte MAC lies inside data and that the prefix fits the stack buffer
    // below.
    if (offset + 4 + kHmacSize > data.size() || offset > kMaxMessageSize) return false;
    // The HMAC covers the message up to the attribute, with the length counting up to its end.
    std::uint8_t copy[kMaxMessageSize];
    std::memcpy(copy, data.data(), offset);
    // The received length may also count a FINGERPRINT the sender added after hashing. With
    // integrity right after the header, offset is 20 and the hashed length is 24, though the
    // datagram says 32.
    put16(copy + 2, static_cast<std::uint16_t>(offset + 4 + kHmacSize - kHeaderSize));
    const auto expected = hmac(key, copy, offset);
    // Compares in constant time, so timing does not reveal how many leading bytes matched.
    return CRYPTO_memcmp(expected.data(), data.data() + offset + 4, kHmacSize) == 0;
}

TransactionId randomTransactionId() {
    TransactionId tid{};
    RAND_bytes(tid.data(), static_cast<int>(tid.size()));
    return tid;
}

// The vector starts zeroed, so the length field reads 0 until the first attribute is appended.
Builder::Builder(std::uint16_t type, const TransactionId& transactionId) : bytes_(kHeaderSize) {
    bytes_.reserve(128);
    put16(bytes_.data(), type);
    put32(bytes_.data() + 4, kMagicCookie);
    std::memcpy(bytes_.data() + 8, transactionId.data(), transactionId.size());
}

// Adds the attribute header and zeroed, padded room for the value, then returns where the value
// goes. A length of 5 grows the buffer by 12 bytes while the attribute still states 5. The pointer
// is valid only until the next append, because resize may move the storage.
std::uint8_t* Builder::appendAttribute(std::uint16_t type, std::size_t length) {
    const std::size_t at = bytes_.size();
    const std::size_t padded = (length + 3) & ~std::size_t{3};
    bytes_.resize(at + 4 + padded, 0);
    put16(bytes_.data() + at, type);
    put16(bytes_.data() + at + 2, static_cast<std::uint16_t>(length));
    setLength(bytes_.size() - kHeaderSize);
    return bytes_.data() + at + 4;
}

void Builder::setLength(std::size_t bodyLength) { put16(bytes_.data() + 2, static_cast<std::uint16_t>(bodyLength)); }

Builder& Builder::addString(std::uint16_t type, std::string_view value) {
    std::memcpy(appendAttribute(type, value.size()), value.data(), value.size());
    return *this;
}

Builder& Builder::addU32(std::uint16_t type, std::uint32_t value) {
    put32(appendAttribute(type, 4), value);
    return *this;
}

Builder& Builder::addU64(std::uint16_t type, std::uint64_t value) {
    auto* p = appendAttribute(type, 8);
    put32(p, static_cast<std::uint32_t>(value >> 32));
    put32(p + 4, static_cast<std::uint32_t>(value));
    return *this;
}

Builder& Builder::addFlag(std::uint16_t type) {
    appendAttribute(type, 0);
    return *this;
}

Builder& Builder::addAddress(std::uint16_t type, const Address& address) {
    const std::size_t ipLen = address.ipSize();
    auto* p = appendAttribute(type, 4 + ipLen);
    // The byte before the family stays zero from the resize.
    p[1] = address.isV6() ? 0x02 : 0x01;
    put16(p + 2, address.port);
    std::memcpy(p + 4, address.ip.data(), ipLen);
    return *this;
}

Builder& Builder::addXorAddress(std::uint16_t type, const Address& address) {
    TransactionId tid;
    // The mask needs the transaction id, which is read back from the header the constructor wrote.
    std::memcpy(tid.data(), bytes_.data() + 8, tid.size());
    const auto mask = xorMask(tid);
    const std::size_t ipLen = address.ipSize();
    auto* p = appendAttribute(type, 4 + ipLen);
    p[1] = address.isV6() ? 0x02 : 0x01;
    // Only the upper half of the cookie masks the port: 0x1234 becomes 0x3326.
    put16(p + 2, static_cast<std::uint16_t>(address.port ^ (kMagicCookie >> 16)));
    for (std::size_t i = 0; i < ipLen; ++i) p[4 + i] = address.ip[i] ^ mask[i];
    return *this;
}

Builder& Builder::addErrorCode(int code, std::string_view reason) {
    auto* p = appendAttribute(attr::ErrorCode, 4 + reason.size());
    // Splits the code the way parse joins it: 401 is stored as 4 and 1.
    p[2] = static_cast<std::uint8_t>(code / 100);
    p[3] = static_cast<std::uint8_t>(code % 100);
    std::memcpy(p + 4, reason.data(), reason.size());
    return *this;
}

Builder& Builder::addIntegrity(std::span<const std::uint8_t> key) {
    const std::size_t at = bytes_.size();
    auto* p = appendAttribute(attr::MessageIntegrity, kHmacSize);  // length now counts it
    // Must run after the append, so that the hashed header length includes this attribute, yet it
    // stops at the attribute's start.
    const auto mac = hmac(key, bytes_.data(), at);
    p = bytes_.data() + at + 4;
    std::memcpy(p, mac.data(), kHmacSize);
    return *this;
}

Builder& Builder::addFingerprint() {
    const std::size_t at = bytes_.size();
    appendAttribute(attr::Fingerprint, 4);
    // As with the HMAC, the append comes first so the CRC sees the final header length.
    put32(bytes_.data() + at + 4, crc(bytes_.data(), at) ^ kFingerprintXor);
    return *this;
}

}  // namespace ice::stun
