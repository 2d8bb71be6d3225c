/*
 * Keeps one scroll view with a square image view inside it, and moves it between two places: x
 * equal to the screen width when closed, x 0 when open. There is no separate flag, because isOpen
 * reads the state from the frame. create wires the delegate and gestures to the viewer, open
 * supplies the picture and slides it in, and a tap runs close. A long press on the picture goes
 * through an action sheet to the photo album write.
 */
#include "accounts/AvatarViewer.h"

#include "platform/ui/ALAssetsLibrary.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILongPressGestureRecognizer.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UIWindow.h"

using namespace ui;

namespace {
CGRect screenBounds() { return UIScreen::mainScreen()->bounds(); }
}  // namespace

std::shared_ptr<AvatarViewer> AvatarViewer::create(const std::shared_ptr<UIView>& host) {
    // The viewer must already be owned by a shared_ptr here, because the scroll view's delegate
    // and both recognizers below are given that pointer.
    auto viewer = std::make_shared<AvatarViewer>();
    viewer->host_ = host;
    const double w = screenBounds().size.width, h = screenBounds().size.height;
    auto scroll = UIScrollView::initWithFrame(CGRectMake(w, 0, w, h));
    scroll->setAccessibilityIdentifier("avatarViewer");
    scroll->setBackgroundColor(UIColor::blackColor());
    scroll->setShowsHorizontalScrollIndicator(false);
    scroll->setShowsVerticalScrollIndicator(false);
    scroll->setScrollEnabled(false);
    scroll->setMinimumZoomScale(0.5);
    scroll->setMaximumZoomScale(3);
    scroll->setBouncesZoom(true);
    scroll->setDelegate(viewer);
    // On a 375 by 667 screen the square is 375 wide and starts at y 333.5 - 187.5 = 146. open and
    // close repeat this formula, so a change belongs in all three.
    auto image = UIImageView::initWithFrame(CGRectMake(0, h / 2 - w / 2, w, w));
    image->setAccessibilityIdentifier("avatarViewerImage");
    image->setBackgroundColor(UIColor::blackColor());
    image->setContentMode(UIViewContentModeScaleAspectFit);
    // Image views ignore touches by default, so without this the long press would not reach its
    // recognizer.
    image->setUserInteractionEnabled(true);
    scroll->addSubview(image);
    scroll->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(viewer, &AvatarViewer::iconTapBack));
    image->addGestureRecognizer(
        UILongPressGestureRecognizer::initWithTarget(viewer, &AvatarViewer::bigIconLongPress));
    // With no key window yet the view stays detached, and open attaches it later.
    if (auto window = UIApplication::sharedApplication()->keyWindow()) window->addSubview(scroll);
    viewer->scrollView = scroll;
    viewer->imageView = image;
    return viewer;
}

// The window holds its own reference to the scroll view, which would otherwise outlast the viewer.
AvatarViewer::~AvatarViewer() {
    if (scrollView) scrollView->removeFromSuperview();
}

// The exact comparison works because open writes a literal 0 and the closed position is the
// screen's width.
bool AvatarViewer::isOpen() const { return scrollView && scrollView->frame().origin.x == 0; }

void AvatarViewer::open(const std::shared_ptr<UIImage>& image) {
    if (!scrollView->superview())
        if (auto window = UIApplication::sharedApplication()->keyWindow()) window->addSubview(scrollView);
    if (auto window = scrollView->window()) window->bringSubviewToFront(scrollView);
    auto self = selfAs<AvatarViewer>();
    // The screen size is read again inside the block, so the frame fits the bounds at the time of
    // opening. The block's strong reference keeps the viewer alive while the block is held.
    UIView::animateWithDuration(0.1, [self, image] {
        const CGRect screen = screenBounds();
        self->scrollView->setFrame(CGRectMake(0, 0, screen.size.width, screen.size.height));
        const CGSize b = self->scrollView->bounds().size;
        self->imageView->setFrame(CGRectMake(0, b.height / 2 - b.width / 2, b.width, b.width));
        self->imageView->setImage(image);
    });
}

void AvatarViewer::close() {
    auto self = selfAs<AvatarViewer>();
    UIView::animateWithDuration(0.2, [self] {
        const CGRect screen = screenBounds();
        self->scrollView->setFrame(CGRectMake(screen.size.width, 0, screen.size.width, screen.size.height));
        const CGSize b = self->scrollView->bounds().size;
        self->imageView->setFrame(CGRectMake(0, b.height / 2 - b.width / 2, b.width, b.width));
    });
}

void AvatarViewer::iconTapBack() { close(); }

std::shared_ptr<UIView> AvatarViewer::viewForZoomingInScrollView(const Scroll&) { return imageView; }

// Keeps the picture centred on an axis where it is smaller than the view. With bounds 375 wide and
// content 200 wide, dx is 87.5 and the centre is 100 + 87.5 = 187.5, the middle of the view. Where
// the content is larger the offset is 0, so the picture fills the content area.
void AvatarViewer::scrollViewDidZoom(const Scroll& scroll) {
    const CGSize bounds = scroll->bounds().size, content = scroll->contentSize();
    const double dx = bounds.width > content.width ? (bounds.width - content.width) / 2 : 0;
    const double dy = bounds.height > content.height ? (bounds.height - content.height) / 2 : 0;
    imageView->setCenter(CGPoint{content.width / 2 + dx, content.height / 2 + dy});
}

void AvatarViewer::bigIconLongPress(const std::shared_ptr<UILongPressGestureRecognizer>& press) {
    // A held press reports several states; acting only on the first gives one sheet per press. A
    // null press counts as a start.
    if (press && press->state() != UIGestureRecognizerStateBegan) return;
    auto sheet = UIActionSheet::initWithTitle(std::nullopt, selfAs<AvatarViewer>(), "取消", "保存图片");
    sheet->setTag(1);
    // The host is held weakly, so it may be gone by now; the key window then takes its place.
    if (auto host = host_.lock()) sheet->showInView(host);
    else if (auto window = UIApplication::sharedApplication()->keyWindow()) sheet->showInView(window);
}

void AvatarViewer::actionSheetClickedButtonAtIndex(const Sheet&, long index) {
    // Index 0 is "保存图片", passed as the sheet's destructive title. Other indexes do nothing, nor
    // does a save before a picture has been set.
    if (index != 0 || !imageView->image()) return;
    // The confirmation waits for the album's answer.
    UIImageWriteToSavedPhotosAlbum(imageView->image(), [](const std::shared_ptr<UIImage>&,
                                                          std::optional<platform::Error> error) {
        if (error) UIAlertView::initWithTitle("存储照片失败", error->description, nullptr, "OK")->show();
        else UIAlertView::initWithTitle("存储照片成功", "您已将照片存储于图片库中，打开照片程序即可查看。", nullptr, "OK")->show();
    });
}
