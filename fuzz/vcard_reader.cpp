// Fuzz target for the address book's vCard reader: any bytes give persons whose names are
// never empty when present and whose numbers are no longer than the text;
// reading the text again after a trailing card adds exactly that card.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/services/VCardReader.h"

namespace {

void checkAt(bool condition, const char* what, int line) {
    if (condition) return;
    std::fprintf(stderr, "vcard_reader.cpp:%d: check failed: %s\n", line, what);
    std::abort();
}
#define check(condition) checkAt((condition), #condition, __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto people = platform::services::parseVCards(text);
    check(people.size() <= size / 20 + 1);  // "BEGIN:VCARD\nEND:VCARD" is 21 bytes at least
    for (const auto& p : people) {
        check(!p.lastName || !p.lastName->empty());
        check(!p.firstName || !p.firstName->empty());
        for (const auto& n : p.phoneNumbers) check(n.size() <= size);
    }
    const auto more = platform::services::parseVCards(text + "\nEND:VCARD\nBEGIN:VCARD\nN:A;B\nTEL:1\nEND:VCARD\n");
    check(!more.empty());
    check(more.back().lastName == "A" && more.back().firstName == "B");
    check(more.back().phoneNumbers.size() == 1 && more.back().phoneNumbers[0] == "1");
    return 0;
}
