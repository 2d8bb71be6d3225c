#pragma once
// The code generator and reader stand-ins: QR codes made with libqrencode (8-bit mode over the
// text's bytes), and QR, EAN-13, EAN-8 and Code 128 read with zbar from a grey picture, only
// inside a rectangle of interest. Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class QRCorrection { L, M, Q, H };

// The modules of a QR code, row by row; true is dark. No quiet zone.
struct QRMatrix {
    int width = 0;
    std::vector<bool> modules;
    bool dark(int x, int y) const { return modules[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// nullopt for an empty text or one too long for a code at that level.
std::optional<QRMatrix> encodeQR(const std::string& text, QRCorrection level);

// A straight RGBA picture (4 bytes a pixel) of `side` × `side` pixels: the code scaled by the
// largest whole factor that fits with a four-module quiet zone, centred; dark modules in the
// colour (opaque), everything else transparent. Module edges are sharp.
struct RGBAImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};
RGBAImage renderQR(const QRMatrix& code, int side, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// A grey picture (one byte a pixel, 0 black).
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};
// The picture of an RGBA one laid on white.
GreyImage greyOnWhite(const RGBAImage& image);

enum class CodeType { qr, ean13, ean8, code128 };
struct ReadCode {
    CodeType type;
    std::string text;
};
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};
// The codes found wholly inside `interest` (clipped to the picture), in zbar's order; none
// for an empty rectangle.
std::vector<ReadCode> readCodes(const GreyImage& image, PixelRect interest);

}  // namespace platform
