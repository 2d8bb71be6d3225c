/*
 * Draws a member's QR code and shows it as a picture centred across a white page. viewDidLoad
 * turns userName into the code's text and hands it to codeImage, which encodes the text to
 * modules, renders them as RGBA pixels and copies those into a cairo surface that becomes the
 * UIImage. The name is read once, when the view loads, so it must be set before then, as
 * initWithUserName does.
 */
#include "phone/QRCodeViewController.h"

#include <cairo.h>

#include "phone/QRScanText.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/packages/NavigationBarHelper.h"

using namespace ui;

std::shared_ptr<QRCodeViewController> QRCodeViewController::initWithUserName(const std::string& userName) {
    auto screen = makeController<QRCodeViewController>();
    screen->userName = userName;
    return screen;
}

std::optional<platform::QRMatrix> QRCodeViewController::createQRForString(const std::string& text) {
    return platform::encodeQR(text, platform::QRCorrection::M);
}

platform::RGBAImage QRCodeViewController::imageBlackToTransparent(const platform::QRMatrix& code, int side,
                                                                  std::uint8_t red, std::uint8_t green,
                                                                  std::uint8_t blue) {
    return platform::renderQR(code, side, red, green, blue);
}

std::shared_ptr<UIImage> QRCodeViewController::codeImage(const std::string& text) {
    const auto code = createQRForString(text);
    if (!code) return nullptr;
    // 180 points at 2 pixels a point give 360 pixels a side. The same scale goes to
    // imageWithSurface below, so the picture measures 180 points again.
    const int side = int(kSide * kScale);
    const platform::RGBAImage rgba = imageBlackToTransparent(*code, side, 60, 74, 89);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rgba.width, rgba.height);
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < rgba.height; ++y) {
        // Cairo chooses the stride and may pad rows, so each row starts at y * stride and not at y
        // * width * 4.
        auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
        for (int x = 0; x < rgba.width; ++x) {
            const std::uint8_t* p = &rgba.pixels[(std::size_t(y) * std::size_t(rgba.width) + std::size_t(x)) * 4];
            // Premultiplied: the modules are opaque or fully clear.
            const std::uint32_t a = p[3];
            // ARGB32 is one native-endian word with alpha in the top byte, so an opaque module
            // (60, 74, 89) becomes 0xFF3C4A59.
            row[x] = a == 0 ? 0u
                            : (a << 24) | (std::uint32_t(p[0] * a / 255) << 16) | (std::uint32_t(p[1] * a / 255) << 8) |
                                  std::uint32_t(p[2] * a / 255);
        }
    }
    // Cairo has to be told that the pixels were written directly, or it may go on using what it
    // held before.
    cairo_surface_mark_dirty(surface);
    auto image = UIImage::imageWithSurface(surface, kScale);
    cairo_surface_destroy(surface);
    return image;
}

void QRCodeViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    setTitle("我的二维码");
    view()->setBackgroundColor(UIColor::whiteColor());
    const double width = view()->bounds().size.width;
    qrCode = UIView::initWithFrame(CGRectMake((width - kSide) / 2, 120, kSide, kSide));
    qrCode->setAccessibilityIdentifier("qrCode");
    view()->addSubview(qrCode);
    auto hint = UILabel::initWithFrame(CGRectMake(0, 120 + kSide + 16, width, 20));
    hint->setText("扫一扫上面的二维码，加我为好友");
    hint->setTextAlignment(NSTextAlignmentCenter);
    hint->setTextColor(UIColor::grayColor());
    view()->addSubview(hint);
    auto imageView = UIImageView::initWithFrame(CGRectMake(0, 0, kSide, kSide));
    imageView->setImage(codeImage(phone::memberCodeText(userName)));
    imageView->setAccessibilityIdentifier("qrCodeImage");
    qrCode->addSubview(imageView);
}

void QRCodeViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) NavigationBarHelper::reset(nav->navigationBar());
}
