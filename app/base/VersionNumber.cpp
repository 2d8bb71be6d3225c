/*
 * Parses both texts into lists of numbers and compares the lists; a text that does not parse makes
 * the answer false, so no update is reported on doubtful input.
 */
#include "base/VersionNumber.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace {

// At most this many components are read; a longer text is not a version.
constexpr std::size_t kMaxComponents = 16;

bool components(const std::string& text, std::vector<unsigned long long>& out) {
    if (text.empty()) return false;
    std::size_t from = 0;
    while (out.size() < kMaxComponents) {
        const std::size_t dot = std::min(text.find('.', from), text.size());
        const char* first = text.data() + from;
        const char* last = text.data() + dot;
        unsigned long long n = 0;
        const auto [end, ec] = std::from_chars(first, last, n);
        // Rejects an empty component ("1..2", "1."), a number too big for the type, and trailing
        // characters ("2b"), where reading stops before the dot.
        if (first == last || ec != std::errc() || end != last) return false;
        out.push_back(n);
        if (dot == text.size()) return true;
        from = dot + 1;
    }
    return false;
}

}  // namespace

bool isNewerVersion(const std::string& remote, const std::string& local) {
    std::vector<unsigned long long> r, l;
    if (!components(remote, r) || !components(local, l)) return false;
    const std::size_t n = std::max(r.size(), l.size());
    // Without the padding a longer list would win over its own prefix, and 1.2.0 would count as
    // newer than 1.2.
    r.resize(n, 0);
    l.resize(n, 0);
    return r > l;
}
