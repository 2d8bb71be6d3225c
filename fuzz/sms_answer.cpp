// Fuzz target for the SMS client's readers of the verification service's answers: the input
// is the body of a 200 answer. A zone list is read only from a successful answer, and every
// zone it keeps is 1 to 4 digits with a rule of bounded length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/services/SMSSDK.h"

using platform::services::SMSSDK;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const auto error = SMSSDK::errorOfAnswer(200, body);
    if (error && (error->code != SMSSDK::kErrorBadAnswer && (error->code < 100 || error->code > 999))) {
        std::fprintf(stderr, "error code %d out of range\n", error->code);
        std::abort();
    }
    const auto zones = SMSSDK::zonesOfAnswer(200, body);
    if (!zones) return 0;
    if (error) {
        std::fprintf(stderr, "a zone list from a refusal\n");
        std::abort();
    }
    for (const auto& entry : *zones) {
        const std::string& zone = entry["zone"].get_ref<const std::string&>();
        const std::string& rule = entry["rule"].get_ref<const std::string&>();
        if (zone.empty() || zone.size() > 4 || zone.find_first_not_of("0123456789") != std::string::npos ||
            rule.size() > SMSSDK::kMaxRuleLength) {
            std::fprintf(stderr, "a zone entry out of bounds\n");
            std::abort();
        }
    }
    return 0;
}
