/*
 * Shows the camera's picture behind a framed square, reads codes inside that square and acts on
 * the first one found. Each picture goes from the camera callback to the main queue, there to the
 * preview and then to the reader, whose texts end in a new screen or a question. Appearing starts
 * the line animation and the camera; disappearing or a found code stops them. running_ says
 * whether codes are still wanted, while cameraRunning_ and cameraRun_ decide whether a queued
 * picture still counts.
 */
#include "phone/QRCodeVC.h"

#include <cairo.h>

#include "chat/AddFriendViewController.h"
#include "phone/QRScanText.h"
#include "phone/ShowStringViewController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/media/CameraSource.h"
#include "platform/media/VideoFileCamera.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/UIAlertAction.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITableViewController.h"
#include "platform/ui/UITextField.h"

using namespace ui;

namespace {
constexpr double kSquare = 218;
constexpr int kCameraRate = 10;  // pictures a second
}

// The one source of the square's place, used for the dimming, the frame and the reading area so
// that they agree. On a 375 by 667 screen it starts at (78.5, 224.5) and ends at (296.5, 442.5).
CGRect qrScanSquare() {
    const CGSize screen = UIScreen::mainScreen()->bounds().size;
    return CGRectMake((screen.width - kSquare) / 2, (screen.height - kSquare) / 2, kSquare, kSquare);
}

void QRCodeBacgrouView::initialize() {
    UIView::initialize();
    setBackgroundColor(UIColor::clearColor());
}

// Four bands around the square that meet without overlapping; an overlap would be darkened twice
// by the translucent fill. The right band reuses the left one's width because the square is
// centred: 296.5 + 78.5 = 375. This holds when the view covers the whole screen.
std::vector<CGRect> QRCodeBacgrouView::dimBands() const {
    const CGRect s = qrScanSquare();
    const CGSize size = bounds().size;
    return {CGRectMake(0, 0, size.width, s.origin.y),
            CGRectMake(0, s.origin.y, s.origin.x, s.size.height),
            CGRectMake(CGRectGetMaxX(s), s.origin.y, s.origin.x, s.size.height),
            CGRectMake(0, CGRectGetMaxY(s), size.width, size.height - CGRectGetMaxY(s))};
}

void QRCodeBacgrouView::drawRect(CGRect) {
    scanFrame = qrScanSquare();
    auto context = UIGraphicsGetCurrentContext();
    if (!context) return;
    CGContextSetFillColorWithColor(context, UIColor::colorWithWhite(0, 0.65));
    for (const CGRect& band : dimBands()) CGContextFillRect(context, band);
}

void QRCodeAreaView::initialize() {
    UIView::initialize();
    setBackgroundColor(UIColor::clearColor());
    auto frameImage = UIImageView::initWithFrame(CGRectMake(0, 0, bounds().size.width, bounds().size.height));
    frameImage->setImage(UIImage::imageNamed("QR_frame_icon"));
    addSubview(frameImage);
}

void QRCodeAreaView::advanceLine() {
    // With a height of 218 the line moves from 0 to 218 one point at a time and then starts again
    // at 0.
    position.y = position.y + 1 > bounds().size.height ? 0 : position.y + 1;
}

void QRCodeAreaView::drawRect(CGRect) {
    // The line moves as part of drawing, so each redraw advances it, including those the timer did
    // not ask for.
    advanceLine();
    if (auto context = UIGraphicsGetCurrentContext()) {
        const auto line = UIImage::imageNamed("QR_line");
        CGContextDrawImage(context, CGRectMake(position.x, position.y, line->size().width, line->size().height), line);
    }
}

void QRCodeAreaView::startAnimaion() {
    if (!timer) {
        // A dispatch timer is created suspended and runs only after the resume below. The main
        // queue is needed because the handler touches a view.
        timer = platform::DispatchTimer::create(platform::DispatchQueue::main());
        const auto every = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(kInterval));
        timer->setTimer(every, every);
        // The view owns the timer and the timer owns its handler, so a strong pointer here would
        // keep the view alive for good.
        std::weak_ptr<QRCodeAreaView> weak = std::static_pointer_cast<QRCodeAreaView>(shared_from_this());
        timer->setEventHandler([weak] {
            if (auto self = weak.lock()) self->setNeedsDisplay();
        });
    }
    // Suspends and resumes are counted and must balance. running_ makes repeated calls harmless to
    // that count, here and in stopAnimaion.
    if (!running_) timer->resume();
    running_ = true;
}

void QRCodeAreaView::stopAnimaion() {
    if (timer && running_) timer->suspend();
    running_ = false;
}

// Ends the timer for good, unlike stopAnimaion, which keeps it for resuming. A later startAnimaion
// makes a new one.
void QRCodeAreaView::invalidate() {
    if (!timer) return;
    if (!running_) timer->resume();  // a suspended timer is resumed before it is cancelled
    timer->cancel();
    timer.reset();
    running_ = false;
}

void QRCodeVC::viewDidLoad() {
    UIViewController::viewDidLoad();
    const CGRect square = qrScanSquare();
    // The order of adding is the stacking order: the picture lies at the bottom, the dimming and
    // the frame above it, and the back button last so that nothing covers it.
    preview_ = UIImageView::initWithFrame(view()->bounds());
    preview_->setAccessibilityIdentifier("scanPreview");
    view()->addSubview(preview_);
    auto surround = makeView<QRCodeBacgrouView>(view()->bounds());
    surround->scanFrame = square;
    surround->setAccessibilityIdentifier("scanSurround");
    view()->addSubview(surround);
    areaView_ = makeView<QRCodeAreaView>(square);
    areaView_->setAccessibilityIdentifier("scanArea");
    view()->addSubview(areaView_);
    auto label = UILabel::initWithFrame(CGRectZero);
    label->setText("将二维码放入框内，即开始扫描");
    label->setTextColor(UIColor::whiteColor());
    // The label is sized to its text first, because centring it under the square needs the real
    // width.
    label->sizeToFit();
    label->setFrame(CGRectMake(CGRectGetMidX(square) - label->frame().size.width / 2, CGRectGetMaxY(square) + 20,
                               label->frame().size.width, label->frame().size.height));
    view()->addSubview(label);
    auto back = UIButton::buttonWithType(UIButtonTypeCustom);
    back->setFrame(CGRectMake(12, 26, 42, 42));
    back->setBackgroundImage(UIImage::imageNamed("prev"), UIControlStateNormal);
    back->setAccessibilityIdentifier("scanBack");
    back->addTarget(selfAs<QRCodeVC>(), &QRCodeVC::clickBackButton, UIControlEventTouchUpInside);
    view()->addSubview(back);
    view()->setBackgroundColor(UIColor::colorWithWhite(0.35, 1));  // no camera picture yet
}

QRCodeVC::~QRCodeVC() {
    // Covers a controller released while its camera is still open.
    if (camera_) camera_->stop();
}

void QRCodeVC::startCamera() {
    if (cameraRunning_) return;
    // The camera is opened once and kept for later runs. It is stored only after a successful
    // open, so a failure leaves camera_ empty and the next call tries again.
    if (!camera_) {
        const std::string source = platform::CameraSource::videoFile();
        if (source.empty()) return;  // no camera: no input, nothing read
        const CGSize screen = UIScreen::mainScreen()->bounds().size;
        auto camera = std::make_unique<platform::VideoFileCamera>();
        // The size follows the screen so that picture pixels match screen points, which the
        // reading area relies on. It is rounded down to even numbers, as I420 halves the colour
        // planes both ways: 375 becomes 374.
        if (!camera->open(source, int(screen.width) / 2 * 2, int(screen.height) / 2 * 2, kCameraRate)) return;
        camera_ = std::move(camera);
    }
    std::weak_ptr<QRCodeVC> weak = selfAs<QRCodeVC>();
    // The luma plane is the grey picture; it reaches the screen on main, as the capture output's
    // delegate queue. Pictures of an earlier run still on their way are dropped.
    const unsigned run = ++cameraRun_;
    camera_->start([weak, run](const std::uint8_t* i420, std::size_t, int width, int height) {
        // The first width × height bytes of I420 are the luma plane. Copying them lets the main
        // queue use the picture after this callback has returned.
        platform::GreyImage picture{width, height,
                                    std::vector<std::uint8_t>(i420, i420 + std::size_t(width) * std::size_t(height))};
        platform::DispatchQueue::main()->async([weak, run, picture = std::move(picture)] {
            auto self = weak.lock();
            // The run number catches what the flag cannot: a picture queued in run 1 may arrive
            // after a stop and a new start, when cameraRunning_ is true again but cameraRun_ is 2.
            if (!self || !self->cameraRunning_ || self->cameraRun_ != run) return;
            self->showPreview(picture);
            self->cameraPicture(picture);
        });
    });
    // Set after start without losing early pictures: their blocks wait on the main queue until
    // this method, itself on main, has returned.
    cameraRunning_ = true;
}

void QRCodeVC::stopCamera() {
    if (camera_) camera_->stop();
    cameraRunning_ = false;
}

void QRCodeVC::showPreview(const platform::GreyImage& picture) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height);
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < picture.height; ++y) {
        // Rows are stepped by the surface's stride, which cairo chooses and which may exceed width
        // × 4.
        auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
        for (int x = 0; x < picture.width; ++x) {
            const std::uint32_t v = picture.pixels[std::size_t(y) * std::size_t(picture.width) + std::size_t(x)];
            // The grey value goes into red, green and blue alike: 128 becomes 0x808080. RGB24
            // leaves the top byte unused.
            row[x] = v << 16 | v << 8 | v;
        }
    }
    // Cairo has to be told of pixels written directly, just as it was flushed before the writing,
    // or it may draw from stale contents.
    cairo_surface_mark_dirty(surface);
    preview_->setImage(UIImage::imageWithSurface(surface, 1));
    cairo_surface_destroy(surface);
}

void QRCodeVC::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true, animated);
    // Set before the camera starts, since cameraPicture ignores pictures while it is false.
    running_ = true;
    areaView_->startAnimaion();
    startCamera();
}

void QRCodeVC::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    if (auto nav = navigationController()) nav->setNavigationBarHidden(false, animated);
    running_ = false;
    // Invalidated rather than stopped, so no timer outlives the visit; viewWillAppear builds the
    // next one.
    areaView_->invalidate();
    stopCamera();
}

void QRCodeVC::clickBackButton() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void QRCodeVC::cameraPicture(const platform::GreyImage& picture) {
    if (!running_) return;
    const CGRect s = qrScanSquare();
    // The square's screen coordinates serve directly as pixel coordinates, cut to whole numbers:
    // 78.5 becomes 78. Codes outside the frame are not looked for.
    const auto codes = platform::readCodes(
        picture, {int(s.origin.x), int(s.origin.y), int(s.size.width), int(s.size.height)});
    if (codes.empty()) return;
    std::vector<std::string> texts;
    for (const auto& code : codes) texts.push_back(code.text);
    captureOutputDidOutputMetadataObjects(texts);
}

void QRCodeVC::captureOutputDidOutputMetadataObjects(const std::vector<std::string>& texts) {
    if (texts.empty()) return;
    // Scanning ends before anything is opened, so pictures already queued cannot push a second
    // screen. It starts again through viewWillAppear.
    running_ = false;
    stopCamera();
    areaView_->stopAnimaion();
    // Only the first text is acted on, even when the square held several codes.
    const phone::ScanAction action = phone::classifyScan(texts.front());
    auto nav = navigationController();
    switch (action.kind) {
    case phone::ScanAction::Kind::member: {
        auto search = AddFriendViewController::initWithStyle(session_, UITableViewStylePlain);
        if (nav) nav->pushViewController(search, true);
        // A push need not load the view at once, and without a navigation controller there is no
        // push. Loading it here comes before the text field is used.
        search->loadViewIfNeeded();
        search->textField()->setText(action.value);
        search->searchAction();
        break;
    }
    case phone::ScanAction::Kind::address:
        openAddress(action.value);
        break;
    case phone::ScanAction::Kind::text: {
        auto shown = makeController<ShowStringViewController>();
        shown->string = action.value;
        // Has to be set before the push, which is when the navigation controller reads it.
        shown->setHidesBottomBarWhenPushed(true);
        if (nav) nav->pushViewController(shown, true);
        break;
    }
    }
}

void QRCodeVC::openAddress(const std::string& address) {
    // An address from a code is not opened unasked.
    auto alert = UIAlertController::alertControllerWithTitle("提示", address, UIAlertControllerStyleAlert);
    alert->addAction(UIAlertAction::actionWithTitle("取消", UIAlertActionStyleCancel, nullptr));
    // The address is captured by value because the handler runs after this method has returned.
    // Cancelling has no handler, so it only closes the alert.
    alert->addAction(UIAlertAction::actionWithTitle("打开", UIAlertActionStyleDefault, [address](const auto&) {
        UIApplication::sharedApplication()->openURL(address);
    }));
    presentViewController(alert, true, nullptr);
}
