// Fuzz target for the decision on a scanned code's text: any bytes give a member name that is
// the bounded, printable piece after the last "_" of a member code, an address that is the
// whole bounded text, or a shown text that is a bounded prefix of the input; a member's own
// code reads back as that member.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "phone/QRScanText.h"

namespace {

void checkAt(bool condition, const char* what, int line) {
    if (condition) return;
    std::fprintf(stderr, "qr_scan_text.cpp:%d: check failed: %s\n", line, what);
    std::abort();
}
#define check(condition) checkAt((condition), #condition, __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const phone::ScanAction got = phone::classifyScan(text);
    using K = phone::ScanAction::Kind;
    switch (got.kind) {
    case K::member: {
        check(text.substr(0, phone::kMemberCodePrefix.size()) == phone::kMemberCodePrefix);
        check(!got.value.empty() && got.value.size() <= 64);
        check(text.size() >= got.value.size() && text.substr(text.size() - got.value.size()) == got.value);
        check(text[text.size() - got.value.size() - 1] == '_');
        for (char c : got.value) check(c != '_' && std::uint8_t(c) > 0x20 && c != 0x7F);
        const phone::ScanAction again = phone::classifyScan(phone::memberCodeText(got.value));
        check(again.kind == K::member && again.value == got.value);
        break;
    }
    case K::address:
        check(got.value == text && text.size() <= 2048);
        check(text.substr(0, 7) == "http://" || text.substr(0, 8) == "https://");
        for (char c : got.value) check(std::uint8_t(c) > 0x20 && std::uint8_t(c) < 0x7F);
        break;
    case K::text:
        check(got.value.size() <= 4096 && got.value.size() <= text.size());
        check(text.substr(0, got.value.size()) == got.value);
        if (text.size() <= 4096) check(got.value == text);
        else check(got.value.size() + 4 > 4096);
        break;
    }
    return 0;
}
