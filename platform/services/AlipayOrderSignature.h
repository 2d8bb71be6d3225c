#pragma once
// Alipay order strings signed by the merchant with its RSA key (sign type "RSA2": SHA-256 with
// PKCS#1 v1.5 padding): `<fields>&sign="<percent-encoded Base64 signature>"&sign_type="RSA2"`,
// the signature covering exactly `<fields>`. The merchant's server signs with its private key;
// Alipay checks with the public key the merchant registered. Keys are PEM text. Any thread.
#include <optional>
#include <string>

namespace platform::services {

struct AlipayKeyPair {
    std::string privatePem;  // PKCS#8
    std::string publicPem;   // SubjectPublicKeyInfo
};

class AlipayOrderSignature {
public:
    // A fresh RSA-2048 key pair; nullopt when OpenSSL cannot make one.
    static std::optional<AlipayKeyPair> makeKeyPair();
    // The signed order string of the fields; nullopt when the key does not read as an RSA
    // private key.
    static std::optional<std::string> sign(const std::string& fields, const std::string& privatePem);
    // Whether the order string carries a valid "RSA2" signature over its fields under the
    // public key. A missing or unreadable key, another sign type, a signature that is not
    // Base64, or anything after the sign type: false.
    static bool verify(const std::string& orderString, const std::string& publicPem);
};

}  // namespace platform::services
