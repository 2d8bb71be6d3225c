// Fuzz target for face escapes in message text: the result is the text with each escape
// ("\::" letters digits "]", as the regular expression finds them left to right) replaced by
// one inline picture or a bracketed text, and nothing else changed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "chatkit/input/VelkEmotionEscape.h"
#include "platform/foundation/Home.h"
#include "platform/ui/UIImage.h"

namespace {

void checkAt(bool condition, const char* what, int line) {
    if (condition) return;
    std::fprintf(stderr, "emotion_escape.cpp:%d: check failed: %s\n", line, what);
    std::abort();
}
#define check(condition) checkAt((condition), #condition, __LINE__)

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto home = std::filesystem::temp_directory_path() / ("fuzz-emotion-" + std::to_string(::getpid()));
    platform::Home::setRoot(home.string());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto result = VelkEmotionEscape::attributtedStringFromText(text);

    static const std::regex escape(R"(\\::([a-z]+)([0-9]+)\])");
    std::string expected;
    std::size_t attachments = 0, last = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), escape); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        expected += text.substr(last, static_cast<std::size_t>(m.position()) - last);
        if (m[1] == "a" && ui::UIImage::imageNamedIfPresent("a" + m[2].str())) {
            expected += "\xEF\xBF\xBC";
            ++attachments;
        } else {
            expected += "[表情]";
        }
        last = static_cast<std::size_t>(m.position() + m.length());
    }
    expected += text.substr(last);
    check(result.string() == expected);
    std::size_t seen = 0;
    for (const auto& run : result.runs())
        if (run.attributes.attachment) seen += (run.end - run.begin) / 3;
    check(seen == attachments);
    return 0;
}
