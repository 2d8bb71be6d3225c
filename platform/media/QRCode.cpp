/*
 * Turns text into QR modules, paints modules as a coloured picture, and reads codes back out of a
 * grey one. The matrix from encodeQR feeds renderQR, whose transparent picture greyOnWhite
 * flattens into the one-byte-a-pixel form that readCodes takes. No state is kept between calls;
 * library objects are created and released within the call that uses them.
 */
#include "platform/media/QRCode.h"

#include <qrencode.h>
#include <zbar.h>

#include <algorithm>
#include <memory>

namespace platform {

std::optional<QRMatrix> encodeQR(const std::string& text, QRCorrection level) {
    if (text.empty()) return std::nullopt;
    const QRecLevel l = level == QRCorrection::L   ? QR_ECLEVEL_L
                        : level == QRCorrection::M ? QR_ECLEVEL_M
                        : level == QRCorrection::Q ? QR_ECLEVEL_Q
                                                   : QR_ECLEVEL_H;
    // Version 0 lets libqrencode pick the smallest symbol that holds the bytes. The length is
    // passed explicitly, so a zero byte inside the text does not end it.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, l), &QRcode_free);
    if (!code) return std::nullopt;
    QRMatrix m;
    m.width = code->width;
    m.modules.resize(std::size_t(m.width) * std::size_t(m.width));
    // Only the lowest bit of a libqrencode module says dark or light; the higher bits describe its
    // role in the symbol and must be masked off.
    for (std::size_t i = 0; i < m.modules.size(); ++i) m.modules[i] = code->data[i] & 1;
    return m;
}

RGBAImage renderQR(const QRMatrix& code, int side, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    RGBAImage out;
    if (side <= 0 || code.width <= 0) return out;
    out.width = out.height = side;
    out.pixels.assign(std::size_t(side) * std::size_t(side) * 4, 0);
    const int total = code.width + 8;  // four quiet modules each side
    // For 21 modules and side 300, total is 29, scale 10 and offset (300 - 210) / 2 = 45. A side
    // below total still gets scale 1, which eats into the quiet zone.
    const int scale = std::max(1, side / total);
    const int offset = (side - code.width * scale) / 2;
    for (int y = 0; y < code.width; ++y)
        for (int x = 0; x < code.width; ++x) {
            if (!code.dark(x, y)) continue;
            for (int py = offset + y * scale; py < offset + (y + 1) * scale; ++py)
                for (int px = offset + x * scale; px < offset + (x + 1) * scale; ++px) {
                    // When the code is wider than side, offset can be negative and the overhang is
                    // clipped here instead of being written outside the buffer.
                    if (px < 0 || py < 0 || px >= side || py >= side) continue;
                    std::uint8_t* p = &out.pixels[(std::size_t(py) * std::size_t(side) + std::size_t(px)) * 4];
                    p[0] = red, p[1] = green, p[2] = blue, p[3] = 255;
                }
        }
    return out;
}

GreyImage greyOnWhite(const RGBAImage& image) {
    GreyImage out{image.width, image.height, {}};
    out.pixels.resize(std::size_t(image.width) * std::size_t(image.height));
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
        const std::uint8_t* p = &image.pixels[i * 4];
        const unsigned luma = (299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u;
        // Blends the luma with white by alpha: a transparent pixel gives 255, an opaque one its
        // luma, and black at alpha 128 gives 127. The pixels must hold four bytes for each one
        // counted by width and height.
        out.pixels[i] = std::uint8_t((luma * p[3] + 255u * (255u - p[3])) / 255u);
    }
    return out;
}

std::vector<ReadCode> readCodes(const GreyImage& image, PixelRect r) {
    std::vector<ReadCode> found;
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != std::size_t(image.width) * std::size_t(image.height))
        return found;
    // Both edges are clipped separately, so x = -10 with width 50 leaves columns 0 to 39, not a
    // rectangle shifted to 0 to 49.
    const int x0 = std::clamp(r.x, 0, image.width), y0 = std::clamp(r.y, 0, image.height);
    const int x1 = std::clamp(r.x + std::max(0, r.width), 0, image.width);
    const int y1 = std::clamp(r.y + std::max(0, r.height), 0, image.height);
    if (x1 <= x0 || y1 <= y0) return found;
    const int w = x1 - x0, h = y1 - y0;
    // zbar frees the data it is given with the image's cleanup; this copy is ours, so none.
    std::vector<std::uint8_t> crop(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        std::copy_n(&image.pixels[std::size_t(y0 + y) * std::size_t(image.width) + std::size_t(x0)], w,
                    &crop[std::size_t(y) * std::size_t(w)]);

    zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
    // ZBAR_NONE addresses all symbologies at once, so this must come before the loop that enables
    // the four wanted ones.
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    for (zbar::zbar_symbol_type_t t : {zbar::ZBAR_QRCODE, zbar::ZBAR_EAN13, zbar::ZBAR_EAN8, zbar::ZBAR_CODE128})
        zbar::zbar_image_scanner_set_config(scanner, t, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_t* img = zbar::zbar_image_create();
    zbar::zbar_image_set_format(img, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(img, unsigned(w), unsigned(h));
    // The image only borrows crop's memory, so crop has to outlive img; it does, as img is
    // destroyed before the function returns.
    zbar::zbar_image_set_data(img, crop.data(), crop.size(), nullptr);
    if (zbar::zbar_scan_image(scanner, img) > 0) {
        for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(img); s; s = zbar::zbar_symbol_next(s)) {
            const zbar::zbar_symbol_type_t t = zbar::zbar_symbol_get_type(s);
            ReadCode code{CodeType::qr, std::string(zbar::zbar_symbol_get_data(s), zbar::zbar_symbol_get_data_length(s))};
            if (t == zbar::ZBAR_EAN13) code.type = CodeType::ean13;
            else if (t == zbar::ZBAR_EAN8) code.type = CodeType::ean8;
            else if (t == zbar::ZBAR_CODE128) code.type = CodeType::code128;
            else if (t != zbar::ZBAR_QRCODE) continue;
            found.push_back(std::move(code));
        }
    }
    zbar::zbar_image_destroy(img);
    zbar::zbar_image_scanner_destroy(scanner);
    return found;
}

}  // namespace platform
