// Fuzz target for the Alipay order-string signature: any bytes as an order string are checked
// without harm, and any bytes as the fields sign into an order string that checks out, while
// the same signature over fields with one byte changed does not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/services/AlipayOrderSignature.h"

namespace {

void checkAt(bool condition, const char* what, int line) {
    if (condition) return;
    std::fprintf(stderr, "alipay_order.cpp:%d: check failed: %s\n", line, what);
    std::abort();
}
#define check(condition) checkAt((condition), #condition, __LINE__)

const platform::services::AlipayKeyPair& keys() {
    static const auto pair = platform::services::AlipayOrderSignature::makeKeyPair();
    check(pair.has_value());
    return *pair;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using platform::services::AlipayOrderSignature;
    const std::string input(reinterpret_cast<const char*>(data), size);
    AlipayOrderSignature::verify(input, keys().publicPem);
    const auto signedOrder = AlipayOrderSignature::sign(input, keys().privatePem);
    check(signedOrder.has_value());
    check(AlipayOrderSignature::verify(*signedOrder, keys().publicPem));
    if (!input.empty()) {
        std::string changed = *signedOrder;
        changed[input.size() - 1] = static_cast<char>(changed[input.size() - 1] ^ 1);
        check(!AlipayOrderSignature::verify(changed, keys().publicPem));
    }
    return 0;
}
