// The messaging service's thumbnail maker, run by its file store:
//   tessavo-thumbnail <picture> <thumbnail>
// Writes a JPEG of the picture (JPEG or PNG) scaled to fit within kMaxSide pixels, keeping
// its proportions (a smaller picture keeps its size). Exit status 0 on success, 1 when the
// input is no picture or the output cannot be written.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/foundation/FileIO.h"
#include "platform/media/UIImage.h"

namespace {
constexpr double kMaxSide = 200;
constexpr double kQuality = 0.75;
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tessavo-thumbnail <picture> <thumbnail>\n");
        return 2;
    }
    auto image = platform::UIImage::imageWithContentsOfFile(argv[1], platform::CGSize{kMaxSide, kMaxSide});
    if (!image) return 1;
    const double w = image->pixelWidth(), h = image->pixelHeight();
    const double scale = std::min(1.0, kMaxSide / std::max(w, h));
    auto thumbnail = image->resizedImage(
        platform::CGSize{std::max(1.0, std::round(w * scale)), std::max(1.0, std::round(h * scale))});
    const auto jpeg = thumbnail ? thumbnail->JPEGRepresentation(kQuality) : platform::Data{};
    if (jpeg.empty()) return 1;
    return platform::writeFileAtomically(argv[2], jpeg) ? 0 : 1;
}
