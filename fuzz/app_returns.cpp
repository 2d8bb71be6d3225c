// Fuzz target for the texts the app reads from outside: the app server's version text against
// the bundle's, and a payment client's return URL. Any bytes: the version order is strict
// (never both ways, never against itself), and a result code is at most 8 digits.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/VersionNumber.h"
#include "platform/services/PaymentReturn.h"

namespace {

void checkAt(bool condition, const char* what, int line) {
    if (condition) return;
    std::fprintf(stderr, "app_returns.cpp:%d: check failed: %s\n", line, what);
    std::abort();
}
#define check(condition) checkAt((condition), #condition, __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\n');
    const std::string a = input.substr(0, split);
    const std::string b = split == std::string::npos ? std::string("1.0") : input.substr(split + 1);
    check(!(isNewerVersion(a, b) && isNewerVersion(b, a)));
    check(!isNewerVersion(a, a));

    using namespace platform::services;
    if (const auto query = paymentReturnQuery(input)) {
        const std::string status = paymentResultDigits(*query);
        check(status.size() <= 8);
        for (char c : status) check(std::isdigit(static_cast<unsigned char>(c)));
    }
    check(paymentPercentDecoded(input).size() <= input.size());
    return 0;
}
