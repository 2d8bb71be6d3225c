#pragma once
#include <cstddef>
#include <string>

namespace peers {

// `count` random bytes from OpenSSL as lower-case hexadecimal; empty when the system has no
// random bytes.
std::string randomHex(std::size_t count);

}  // namespace peers
