// Fuzz target for a call peer's ICE content JSON: the content reader takes at most 8 candidates
// of components 1 to the count, ports 1 to 65535 and nonzero priorities, only IP literals, and
// the log form masks every secret.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "voice/pj/eice/EiceContent.h"

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_eice_content: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int components = 1 + data[0] % 4;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const int len = static_cast<int>(size - 1);
    eicejson::RemoteContent content;
    const auto identity = [](const std::string& t) { return t; };
    const auto quiet = [](int, const std::string&) {};
    if (eicejson::parseContent(text, len, components, identity, quiet, content) == 0) {
        check(content.candidates.size() <= eicejson::kMaxRemoteCandidates, "too many candidates taken");
        for (const auto& c : content.candidates) {
            check(c.component >= 1 && c.component <= components, "component out of range");
            check(c.address.valid(), "candidate without an address");
            check(c.address.port != 0, "candidate without a port");
            check(c.priority != 0, "candidate without a priority");
        }
    }
    const auto logged = eicejson::forLog(text, static_cast<std::size_t>(len));
    if (!content.pwd.empty() && content.pwd.size() > 3 && content.pwd != "***")
        check(logged.find("\"pwd\":\"" + content.pwd + "\"") == std::string::npos, "password in the log form");
    return 0;
}
