// Fuzz target for the service's group record answer as a group's internals read it: the
// input is the answer's JSON text. The reading must hold up, keep no owner and no empty name
// among the members, and take the first record of "data" whole.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Utility/IMCommon/XMPPManager/XMPPGroupRecord.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto parsed = platform::parseJSON(input);
    if (!parsed) return 0;
    const auto& answer = *parsed;
    const auto record = XMPPGroupRecord::fromResponse(answer);
    if (!record) return 0;
    check(record->record.is_object());
    check(record->record == answer["data"][0]);
    for (const auto& name : record->members) {
        check(!name.empty());
        check(name != record->owner);
    }
    return 0;
}
