// Fuzz target for the walk over the cursor pages of a REST list: each input line is the answer
// to one page request (JSON, or anything else for no answer). The walk must end within its page
// cap and return no more entries than the answers held.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ChatService/KQChatManager/KQPublicGroupWalk.h"
#include "platform/Value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr int kCap = 8;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::size_t asked = 0, offered = 0;
    std::shared_ptr<KQError> error;
    const auto entries = kqgroups::walkCursorPages(
        [&](std::int64_t, std::shared_ptr<KQError>*) -> std::optional<platform::Value> {
            if (asked >= lines.size()) return std::nullopt;
            auto answer = platform::parseJSON(lines[asked++]);
            if (!answer || !answer->is_object() || answer->empty()) return std::nullopt;
            if (auto it = answer->find("data"); it != answer->end() && it->is_array()) offered += it->size();
            return answer;
        },
        kCap, &error);
    if (asked > static_cast<std::size_t>(kCap) || (entries && entries->size() > offered)) {
        std::fprintf(stderr, "walk asked %zu pages, returned %zu of %zu entries\n", asked,
                     entries ? entries->size() : 0, offered);
        std::abort();
    }
    return 0;
}
