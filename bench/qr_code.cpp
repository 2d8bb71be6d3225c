// The member's code picture as the my-code screen makes it (encode at level M, draw sharp on
// 360 × 360 pixels in slate on transparent, wrap as a UI image) beside libqrencode's encode
// of the same text alone. The picture must take under 10 ms.
#include <benchmark/benchmark.h>

#include <qrencode.h>

#include <cstdio>
#include <string>

#include "BenchMain.h"
#include "phone/QRCodeViewController.h"
#include "phone/QRScanText.h"
#include "platform/ui/UIImage.h"

namespace {

const std::string kText = phone::memberCodeText("13800138000");
constexpr double kBarMilliseconds = 10;

void BM_CodeImage(benchmark::State& state) {
    for (auto _ : state) {
        auto image = QRCodeViewController::codeImage(kText);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_CodeImage)->Unit(benchmark::kMillisecond);

void BM_QRencodeAlone(benchmark::State& state) {
    for (auto _ : state) {
        QRcode* code = QRcode_encodeString8bit(kText.c_str(), 0, QR_ECLEVEL_M);
        benchmark::DoNotOptimize(code);
        QRcode_free(code);
    }
}
BENCHMARK(BM_QRencodeAlone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        const double image = f.realTime("BM_CodeImage");
        const double encode = f.realTime("BM_QRencodeAlone");
        bench::printTable("member code \"" + kText + "\"", "ms",
                          {{"libqrencode encode alone (baseline)", encode}, {"my-code picture (180 pt)", image}});
        // A missed bar is reported, not failed: the short pass runs under the sanitizers.
        std::printf("  bar %.0f ms: %s\n", kBarMilliseconds, image > 0 && image <= kBarMilliseconds ? "met" : "MISSED");
        return image > 0;
    });
}
