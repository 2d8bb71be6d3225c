/*
 * Base64 and element helpers shared by the SASL mechanisms. An empty payload travels as a single
 * "=", which saslElement writes and base64Decode reads back as no bytes.
 */
#include "xmpp/XMPPSASLAuthentication.h"

#include <openssl/evp.h>

std::string XMPPSASLAuthentication::base64Encode(const platform::Data& data) {
    // Each started group of 3 bytes takes 4 characters: 10 bytes give 4 * (12 / 3) = 16. The
    // terminating NUL that EVP_EncodeBlock adds falls on the string's own terminator.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                            static_cast<int>(data.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

std::string XMPPSASLAuthentication::base64Encode(std::string_view data) {
    return base64Encode(platform::Data(data.begin(), data.end()));
}

bool XMPPSASLAuthentication::base64Decode(std::string_view text, platform::Data& out) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean += c;
    }
    out.clear();
    if (clean.empty() || clean == "=") return true;
    if (clean.size() % 4 != 0) return false;
    // Sized for full groups, padding included: 16 characters need 12 bytes, and two trailing "="
    // then cut the result to 10.
    out.resize(clean.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                            static_cast<int>(clean.size()));
    // After this failure out still has the enlarged size, so callers must check the return value
    // before using it.
    if (n < 0) return false;
    std::size_t len = static_cast<std::size_t>(n);
    // EVP_DecodeBlock keeps the bytes of the padding; drop them.
    if (clean.size() >= 1 && clean[clean.size() - 1] == '=') --len;
    if (clean.size() >= 2 && clean[clean.size() - 2] == '=') --len;
    out.resize(len);
    return true;
}

XMPPElementPtr XMPPSASLAuthentication::saslElement(std::string_view name,
                                                   std::string_view payloadBase64) {
    auto element = XMPPElement::elementWithName(name, XMPPSASLNamespace);
    element->setStringValue(payloadBase64.empty() ? std::string_view("=") : payloadBase64);
    return element;
}
