#pragma once
// A picture of the UI layer: a Cairo image surface (ARGB32) with its scale and its name.
// imageNamed looks in the bundle's "images" folder ("X.bundle/y" is a path from the bundle's
// root); a missing name gives a 1×1 transparent image that keeps the name (isMissing()) and
// records a diagnostic. PNG decodes through Cairo, JPEG through libjpeg-turbo. Decoding may
// run on any thread; an image is immutable once made.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/ui/CGGeometry.h"
#include "platform/ui/NSObject.h"

typedef struct _cairo_surface cairo_surface_t;

namespace ui {

// Template images draw only their shape (alpha), in the tint colour of the view showing them.
enum UIImageRenderingMode { UIImageRenderingModeAutomatic, UIImageRenderingModeAlwaysOriginal, UIImageRenderingModeAlwaysTemplate };

class UIImage : public NSObject {
public:
    static std::shared_ptr<UIImage> imageNamed(const std::string& name);
    // nullptr when the file is missing or is no PNG or JPEG. "@2x"/"@3x" in the name sets the scale.
    static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::string& path);
    static std::shared_ptr<UIImage> imageWithData(const platform::Data& data, double scale = 1);
    // Takes a reference to the surface (an image surface).
    static std::shared_ptr<UIImage> imageWithSurface(cairo_surface_t* surface, double scale, std::string name = {});
    // As imageNamed, but nullptr (and no diagnostic) when there is no such picture.
    static std::shared_ptr<UIImage> imageNamedIfPresent(const std::string& name);
    // An animated image: the frames played over the duration; its size and pixels are the
    // first frame's. nullptr without frames.
    static std::shared_ptr<UIImage> animatedImageWithImages(std::vector<std::shared_ptr<UIImage>> images,
                                                            double duration);

    UIImage(cairo_surface_t* surface, double scale, std::string name, bool missing);
    ~UIImage() override;
    UIImage(const UIImage&) = delete;
    UIImage& operator=(const UIImage&) = delete;

    const std::string& name() const { return name_; }
    bool isMissing() const { return missing_; }
    // In points: pixels / scale.
    virtual CGSize size() const;
    // The frames of an animated image (empty for a still one) and the time they take to play.
    virtual std::vector<std::shared_ptr<UIImage>> images() const { return frames_; }
    virtual double duration() const { return duration_; }
    double scale() const { return scale_; }
    int pixelWidth() const;
    int pixelHeight() const;
    cairo_surface_t* surface() const { return surface_; }
    // The pixel at (x, y) as 0xAARRGGBB (premultiplied, as Cairo keeps it); 0 outside.
    std::uint32_t pixelAt(int x, int y) const;

    // Caps for 9-slice stretching; the pixels are shared.
    UIEdgeInsets capInsets() const { return capInsets_; }
    std::shared_ptr<UIImage> resizableImageWithCapInsets(UIEdgeInsets insets) const;
    std::shared_ptr<UIImage> stretchableImageWithLeftCapWidth(int leftCapWidth, int topCapHeight) const;
    UIImageRenderingMode renderingMode() const { return renderingMode_; }
    // The same pixels and caps in another rendering mode.
    std::shared_ptr<UIImage> imageWithRenderingMode(UIImageRenderingMode mode) const;

private:
    cairo_surface_t* surface_;
    double scale_;
    std::string name_;
    bool missing_;
    UIEdgeInsets capInsets_{};
    UIImageRenderingMode renderingMode_ = UIImageRenderingModeAutomatic;
    std::vector<std::shared_ptr<UIImage>> frames_;
    double duration_ = 0;
};

// Empty when the image is null or cannot be encoded. quality is 0...1.
platform::Data UIImagePNGRepresentation(const std::shared_ptr<UIImage>& image);
platform::Data UIImageJPEGRepresentation(const std::shared_ptr<UIImage>& image, double quality);

}  // namespace ui
