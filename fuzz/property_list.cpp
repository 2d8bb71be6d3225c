// Fuzz target for the property-list reader and writer: any bytes read as libplist alone reads
// them (the same value, or nothing for both), and a value read back is written byte for byte
// as libplist writes it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/foundation/PropertyList.h"

namespace {

void checkAt(bool condition, const char* what, int line) {
    if (condition) return;
    std::fprintf(stderr, "property_list.cpp:%d: check failed: %s\n", line, what);
    std::abort();
}
#define check(condition) checkAt((condition), #condition, __LINE__)

// NaN reals differ from themselves; their dumps agree.
bool same(const platform::Value& a, const platform::Value& b) {
    using nlohmann::detail::error_handler_t;
    return a == b || a.dump(-1, ' ', false, error_handler_t::replace) == b.dump(-1, ' ', false, error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using platform::PropertyList;
    const platform::Data bytes(data, data + size);
    const auto ours = PropertyList::fromData(bytes);
    const auto theirs = PropertyList::fromDataWithLibplist(bytes);
    check(ours.has_value() == theirs.has_value());
    if (!ours) return 0;
    check(same(*ours, *theirs));
    check(PropertyList::toXML(*ours) == PropertyList::toXMLWithLibplist(*ours));
    return 0;
}
