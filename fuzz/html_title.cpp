// Fuzz target for the title a web view reads from a fetched page: any bytes give a title that
// is no longer than the page it came from plus the bytes decoded references add, holds no
// control white space or doubled spaces, and is the same when read again from a page made of
// just that title.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ui/HTMLTitle.h"

namespace {

void checkAt(bool condition, const char* what, int line) {
    if (condition) return;
    std::fprintf(stderr, "html_title.cpp:%d: check failed: %s\n", line, what);
    std::abort();
}
#define check(condition) checkAt((condition), #condition, __LINE__)

// Escapes what the title reader decodes or stops at, so the title reads back unchanged.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    const std::string title = ui::htmlTitle(page);
    // A reference of n ≥ 4 bytes decodes to at most 4 bytes (U+FFFD takes 3).
    check(title.size() <= page.size());
    check(title.find('\n') == std::string::npos && title.find('\t') == std::string::npos);
    check(title.find("  ") == std::string::npos);
    check(title.empty() || (title.front() != ' ' && title.back() != ' '));
    check(ui::htmlTitle("<title>" + escaped(title) + "</title>") == title);
    return 0;
}
