#pragma once
// "我的二维码": the signed-in member's code ("lirvex_" and the member name, UTF-8, level M) as
// slate-blue modules (60, 74, 89) on a transparent ground, 180 points square, sharp module
// edges, in the `qrCode` container. Main thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/media/QRCode.h"
#include "platform/ui/UIViewController.h"

namespace ui {
class UIImage;
class UIView;
}  // namespace ui

class QRCodeViewController : public ui::UIViewController {
public:
    static constexpr double kSide = 180;
    static constexpr double kScale = 2;  // pixels a point

    static std::shared_ptr<QRCodeViewController> initWithUserName(const std::string& userName);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // The code's modules for the text; nullopt when it cannot be encoded.
    static std::optional<platform::QRMatrix> createQRForString(const std::string& text);
    // The code drawn sharp on side × side pixels: dark modules in the colour, opaque; the rest
    // transparent.
    static platform::RGBAImage imageBlackToTransparent(const platform::QRMatrix& code, int side, std::uint8_t red,
                                                       std::uint8_t green, std::uint8_t blue);
    // The picture the screen shows for the text (null when it cannot be encoded).
    static std::shared_ptr<ui::UIImage> codeImage(const std::string& text);

    std::shared_ptr<ui::UIView> qrCode;
    std::string userName;
};
