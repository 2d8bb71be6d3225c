#pragma once
// A decoded picture (8-bit RGB) with its size in points, and the codecs around it:
// JPEG through libjpeg-turbo, PNG through libpng.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/media/CGGeometry.h"

namespace platform {

class UIImage {
public:
    // Pixels are rows of RGB triples, width * height * 3 bytes. The size in points is the
    // pixel size unless given (a resized picture keeps the fractional size it was asked for).
    UIImage(int pixelWidth, int pixelHeight, std::vector<std::uint8_t> rgb);
    UIImage(int pixelWidth, int pixelHeight, std::vector<std::uint8_t> rgb, CGSize size);

    // Decodes a JPEG or PNG file or buffer; nullptr when it is no picture.
    static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::string& path);
    static std::shared_ptr<UIImage> imageWithData(const Data& data);
    // As above, but a JPEG may be decoded at a reduced scale (1/2, 1/4, 1/8) as long as the
    // result stays at least minimumPixelSize in both directions. Used for thumbnails.
    static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::string& path,
                                                            CGSize minimumPixelSize);
    // Reads only the header: the pixel size of a JPEG or PNG file, nullopt when it is none.
    static std::optional<CGSize> pixelSizeOfImageAtPath(const std::string& path);

    CGSize size() const { return size_; }
    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    const std::vector<std::uint8_t>& rgb() const { return rgb_; }

    // Resizes to the given size keeping the aspect ratio: the picture is scaled to fill the
    // size and what overhangs is trimmed evenly from both sides. Fractional sizes give
    // rounded pixel sizes (at least 1) and keep the fractional point size.
    std::shared_ptr<UIImage> resizedImage(CGSize size) const;

    // JPEG at a quality between 0 and 1; empty on failure.
    Data JPEGRepresentation(double quality) const;
    // Lossless PNG; empty on failure.
    Data PNGRepresentation() const;

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> rgb_;
    CGSize size_;
};

}  // namespace platform
