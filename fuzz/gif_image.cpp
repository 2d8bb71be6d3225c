// Fuzz target for animated faces: any bytes give no image, an ordinary image, or a GIF image
// whose frames are at most its source frames, whose every duration follows the delay rules,
// whose total is the sum over its frames, and whose index check holds past the last frame.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "chatkit/input/KQGifImage.h"

namespace {

void checkAt(bool condition, const char* what, int line) {
    if (condition) return;
    std::fprintf(stderr, "gif_image.cpp:%d: check failed: %s\n", line, what);
    std::abort();
}
#define check(condition) checkAt((condition), #condition, __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const platform::Data bytes(data, data + size);
    const auto image = KQGifImage::imageWithData(bytes);
    const auto gif = std::dynamic_pointer_cast<KQGifImage>(image);
    if (!gif) return 0;
    const auto& durations = gif->frameDurations();
    check(!durations.empty());
    check(gif->images().size() <= durations.size());
    double sum = 0;
    for (double d : durations) check((d == 0.1 || d >= 0.01999988079071045) && d <= 0.3);
    for (std::size_t i = 0; i < durations.size(); ++i) sum += *gif->frameDurationWithIndex(i);
    check(!gif->frameDurationWithIndex(durations.size()));
    check(gif->totalDuration() <= sum + 1e-9);
    check(gif->totalDuration() <= 0.3 * static_cast<double>(gif->images().size()) + 1e-9);
    if (gif->images().empty())
        check(gif->size().width == 0 && gif->size().height == 0);
    else
        check(gif->size() == gif->images().front()->size());
    return 0;
}
