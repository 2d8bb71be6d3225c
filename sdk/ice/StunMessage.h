#pragma once
// STUN messages (RFC 5389) with the ICE attributes (RFC 8445): parsing of peer datagrams,
// building with MESSAGE-INTEGRITY (HMAC-SHA1) and FINGERPRINT (CRC-32). Plain functions and
// values; no thread rules.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ice/IceAddress.h"

namespace ice::stun {

inline constexpr std::uint32_t kMagicCookie = 0x2112A442;
inline constexpr std::size_t kHeaderSize = 20;
// Datagrams larger than this are not taken as STUN.
inline constexpr std::size_t kMaxMessageSize = 1500;
inline constexpr std::uint16_t kBindingMethod = 0x0001;

enum class MessageClass { Request, Indication, Success, Error };

inline constexpr std::uint16_t kBindingRequest = 0x0001;
inline constexpr std::uint16_t kBindingIndication = 0x0011;
inline constexpr std::uint16_t kBindingSuccess = 0x0101;
inline constexpr std::uint16_t kBindingError = 0x0111;

MessageClass messageClass(std::uint16_t type);
std::uint16_t messageMethod(std::uint16_t type);

namespace attr {
inline constexpr std::uint16_t MappedAddress = 0x0001;
inline constexpr std::uint16_t Username = 0x0006;
inline constexpr std::uint16_t MessageIntegrity = 0x0008;
inline constexpr std::uint16_t ErrorCode = 0x0009;
inline constexpr std::uint16_t UnknownAttributes = 0x000A;
inline constexpr std::uint16_t Realm = 0x0014;
inline constexpr std::uint16_t Nonce = 0x0015;
inline constexpr std::uint16_t XorMappedAddress = 0x0020;
inline constexpr std::uint16_t Priority = 0x0024;
inline constexpr std::uint16_t UseCandidate = 0x0025;
inline constexpr std::uint16_t Software = 0x8022;
inline constexpr std::uint16_t Fingerprint = 0x8028;
inline constexpr std::uint16_t IceControlled = 0x8029;
inline constexpr std::uint16_t IceControlling = 0x802A;
}  // namespace attr

using TransactionId = std::array<std::uint8_t, 12>;
using Bytes = std::vector<std::uint8_t>;

struct ErrorValue {
    int code = 0;  // 300..699
    std::string reason;
};

// A parsed message: the header and the attributes the ICE layer reads. Unknown
// comprehension-optional attributes are skipped; unknown comprehension-required ones are listed.
struct Message {
    std::uint16_t type = 0;
    TransactionId transactionId{};
    std::optional<std::string> username;
    std::optional<std::string> realm;
    std::optional<std::string> nonce;
    std::optional<std::string> software;
    std::optional<Address> mappedAddress;
    std::optional<Address> xorMappedAddress;
    std::optional<std::uint32_t> priority;
    bool useCandidate = false;
    std::optional<std::uint64_t> iceControlling;
    std::optional<std::uint64_t> iceControlled;
    std::optional<ErrorValue> error;
    std::vector<std::uint16_t> unknownRequired;
    // Offset of the MESSAGE-INTEGRITY attribute header, when present.
    std::optional<std::size_t> integrityOffset;
    bool hasFingerprint = false;  // present and matching the message

    MessageClass cls() const { return messageClass(type); }
    // The reflexive address: XOR-MAPPED-ADDRESS, else MAPPED-ADDRESS.
    std::optional<Address> reflexive() const { return xorMappedAddress ? xorMappedAddress : mappedAddress; }
};

// True when the datagram has the shape of a STUN message (first bits, cookie, length).
bool looksLikeStun(std::span<const std::uint8_t> data);
// Parses a datagram; nullopt when it is not a well-formed STUN message (a FINGERPRINT that does
// not match, attributes past the end, oversize input, a bad address family...).
std::optional<Message> parse(std::span<const std::uint8_t> data);
// Checks MESSAGE-INTEGRITY of a parsed message against the key (short-term: the password).
bool checkIntegrity(std::span<const std::uint8_t> data, const Message& message,
                    std::span<const std::uint8_t> key);
inline bool checkIntegrity(std::span<const std::uint8_t> data, const Message& message, std::string_view key) {
    return checkIntegrity(data, message,
                          std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
}

TransactionId randomTransactionId();

// Builds one message: attributes in the order added, then optionally MESSAGE-INTEGRITY and
// FINGERPRINT, each written with the header length as RFC 5389 wants it.
class Builder {
public:
    Builder(std::uint16_t type, const TransactionId& transactionId);

    Builder& addString(std::uint16_t type, std::string_view value);
    Builder& addU32(std::uint16_t type, std::uint32_t value);
    Builder& addU64(std::uint16_t type, std::uint64_t value);
    Builder& addFlag(std::uint16_t type);
    Builder& addAddress(std::uint16_t type, const Address& address);  // MAPPED-ADDRESS form
    Builder& addXorAddress(std::uint16_t type, const Address& address);
    Builder& addErrorCode(int code, std::string_view reason);
    Builder& addIntegrity(std::span<const std::uint8_t> key);
    Builder& addIntegrity(std::string_view key) {
        return addIntegrity(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    }
    Builder& addFingerprint();

    const Bytes& bytes() const { return bytes_; }
    Bytes take() { return std::move(bytes_); }

private:
    std::uint8_t* appendAttribute(std::uint16_t type, std::size_t length);
    void setLength(std::size_t bodyLength);

    Bytes bytes_;
};

}  // namespace ice::stun
