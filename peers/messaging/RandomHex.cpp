/*
 * Draws random bytes from OpenSSL and spells each as two hexadecimal digits.
 */
#include "peers/messaging/RandomHex.h"

#include <openssl/rand.h>

#include <vector>

namespace peers {

std::string randomHex(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(2 * count);
    for (unsigned char b : bytes) {
        // High half first: 0xa7 gives 'a', then '7'.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace peers
