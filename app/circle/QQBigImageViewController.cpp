/*
 * Shows a row of photos as zoomable pages inside a paging scroll view and saves a photo on
 * request. loadImages() builds the pages, and this controller is the delegate of the pager and of
 * every page, so the scroll callbacks first check the tag to see which of them is calling. Saving
 * runs in steps: the long press remembers its image view and opens a sheet, the sheet's answer
 * starts the write to the album, and the album's completion shows a toast.
 */
#include "circle/QQBigImageViewController.h"

#include "platform/ui/ALAssetsLibrary.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILongPressGestureRecognizer.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ImageLoader.h"
#include "platform/ui/packages/Toast.h"

using namespace ui;

namespace {

constexpr int kViewerStatusDefault = 0;
constexpr int kViewerStatusLight = 1;

CGSize viewerScreenSize() { return UIScreen::mainScreen()->bounds().size; }

void viewerStatusBar(int style) {
    if (auto app = UIApplication::sharedApplication()) app->setStatusBarStyle(style);
}

}  // namespace

// Created on first use and then kept. The tag set here is what the delegate methods use to tell
// the pager from the pages.
const std::shared_ptr<UIScrollView>& QQBigImageViewController::scrollView() {
    if (!scrollView_) {
        scrollView_ = UIScrollView::initWithFrame(view()->bounds());
        scrollView_->setAccessibilityIdentifier("bigImagePager");
        scrollView_->setShowsHorizontalScrollIndicator(false);
        scrollView_->setShowsVerticalScrollIndicator(false);
        scrollView_->setDirectionalLockEnabled(true);
        scrollView_->setAlwaysBounceVertical(false);
        scrollView_->setAlwaysBounceHorizontal(true);
        scrollView_->setPagingEnabled(true);
        scrollView_->setBackgroundColor(UIColor::blackColor());
        scrollView_->setDelegate(selfAs<QQBigImageViewController>());
        scrollView_->setTag(kPagerTag);
    }
    return scrollView_;
}

const std::shared_ptr<UIPageControl>& QQBigImageViewController::pageControl() {
    if (!pageControl_) {
        const CGSize s = viewerScreenSize();
        // On a screen 667 high the dots take 617 to 654, which leaves 13 free below them.
        pageControl_ = UIPageControl::initWithFrame(CGRectMake(0, s.height - 50, s.width, 37));
        pageControl_->setAccessibilityIdentifier("bigImageDots");
    }
    return pageControl_;
}

void QQBigImageViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::blackColor());
    view()->addSubview(scrollView());
    // Added after the pager so that the dots are drawn on top of it. In the opposite order the
    // black pager would cover them.
    view()->addSubview(pageControl());
}

void QQBigImageViewController::viewWillAppear(bool animated) {
    BaseViewController::viewWillAppear(animated);
    viewerStatusBar(kViewerStatusLight);
}

void QQBigImageViewController::viewWillDisappear(bool animated) {
    BaseViewController::viewWillDisappear(animated);
    // Sets the default style whatever was in use before this screen appeared, as the earlier style
    // is not remembered.
    viewerStatusBar(kViewerStatusDefault);
}

// Appends one page per address and removes none, so call it once per screen. The index is used
// unchecked for the start position and must be below urls.size().
void QQBigImageViewController::loadImages(const std::vector<std::string>& urls, unsigned long index) {
    const CGSize s = viewerScreenSize();
    const auto self = selfAs<QQBigImageViewController>();
    // With three photos on a screen 375 wide the content is 1125 wide and the pages start at 0,
    // 375 and 750. Page and pager widths must agree, or paging would stop between photos.
    scrollView()->setContentSize(CGSizeMake(s.width * double(urls.size()), s.height));
    pageControl()->setNumberOfPages(long(urls.size()));
    for (std::size_t i = 0; i < urls.size(); ++i) {
        auto page = UIScrollView::initWithFrame(CGRectMake(double(i) * s.width, 0, s.width, s.height));
        page->setShowsHorizontalScrollIndicator(false);
        page->setShowsVerticalScrollIndicator(false);
        page->setAlwaysBounceVertical(true);
        page->setAlwaysBounceHorizontal(true);
        page->setBackgroundColor(UIColor::blackColor());
        page->setBouncesZoom(true);
        page->setMinimumZoomScale(1);
        page->setMaximumZoomScale(3);
        // A page needs the delegate to zoom at all, since viewForZoomingInScrollView() names the
        // view to scale.
        page->setDelegate(self);
        page->setContentSize(s);
        auto image = UIImageView::initWithFrame(view()->bounds());
        image->setAccessibilityIdentifier("bigImage" + std::to_string(i));
        // Image views ignore touches by default, so without this neither the tap nor the long
        // press would arrive.
        image->setUserInteractionEnabled(true);
        image->setContentMode(UIViewContentModeScaleAspectFit);
        ImageLoader::setImageWithURL(image, urls[i]);
        image->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(self, &QQBigImageViewController::tapImageView));
        image->addGestureRecognizer(
            UILongPressGestureRecognizer::initWithTarget(self, &QQBigImageViewController::longPressImageView));
        // The image view must stay the page's last subview: the zoom methods find it with
        // subviews().back().
        page->addSubview(image);
        scrollView()->addSubview(page);
        imageViews_.push_back(image);
    }
    // Comes after the content size is set, so that the target lies inside the content. Index 2 at
    // width 375 gives offset 750. The dots are set directly as well, so they do not depend on a
    // scroll callback.
    scrollView()->setContentOffset(CGPointMake(double(index) * s.width, 0));
    pageControl()->setCurrentPage(long(index));
}

std::shared_ptr<UIView> QQBigImageViewController::viewForZoomingInScrollView(const Scroll& scroll) {
    // A null result means no zooming, so the pager itself stays at its size while its pages can be
    // scaled.
    if (!scroll || scroll->tag() == kPagerTag || scroll->subviews().empty()) return nullptr;
    return scroll->subviews().back();
}

// Keeps the photo centred while it is smaller than the page, as when a pinch goes below the
// minimum and bounces. On a 400 x 800 page, scale 0.8 gives content of 320 x 640, so dx is 40, dy
// is 80 and the centre is (200, 400), the middle of the page. At scale 2 both are 0 and the centre
// is (400, 800), the middle of the content.
void QQBigImageViewController::scrollViewDidZoom(const Scroll& scroll) {
    if (!scroll || scroll->tag() == kPagerTag || scroll->subviews().empty()) return;
    const CGSize bounds = scroll->bounds().size, content = scroll->contentSize();
    const double dx = bounds.width > content.width ? (bounds.width - content.width) / 2 : 0;
    const double dy = bounds.height > content.height ? (bounds.height - content.height) / 2 : 0;
    scroll->subviews().back()->setCenter(CGPointMake(dx + content.width / 2, dy + content.height / 2));
}

void QQBigImageViewController::scrollViewDidScroll(const Scroll& scroll) {
    if (!scroll || scroll->tag() != kPagerTag) return;
    const double width = scroll->frame().size.width;
    // Guards the division below while the pager has no width.
    if (width <= 0) return;
    // Adding half a width picks the nearer page. At width 375, offset 180 gives 0.98 and so page
    // 0, while offset 200 gives 1.03 and so page 1.
    pageControl()->setCurrentPage(long((scroll->contentOffset().x + width / 2) / width));
}

void QQBigImageViewController::tapImageView(const std::shared_ptr<UITapGestureRecognizer>&) {
    dismissViewControllerAnimated(true);
}

void QQBigImageViewController::longPressImageView(const std::shared_ptr<UILongPressGestureRecognizer>& press) {
    // One sheet per press: only its beginning counts.
    if (press && press->state() != UIGestureRecognizerStateBegan) return;
    // Kept weakly until the sheet is answered. A null press still opens the sheet but leaves
    // nothing to save, so choosing to save ends in the not-loaded hint.
    pressed_ = press ? std::dynamic_pointer_cast<UIImageView>(press->view()) : nullptr;
    auto sheet = UIActionSheet::initWithTitle(std::nullopt, selfAs<QQBigImageViewController>(), "取消", std::nullopt,
                                              {"保存图片"});
    sheet->showInView(view());
}

void QQBigImageViewController::actionSheetClickedButtonAtIndex(const Sheet& sheet, long index) {
    // The button is recognised by its title, not its position, so this text must stay the same as
    // the one in longPressImageView(). Cancel falls out here too.
    if (!sheet || sheet->buttonTitleAtIndex(index) != "保存图片") return;
    auto imageView = pressed_.lock();
    if (!imageView || !imageView->image()) {
        if (auto window = view()->window()) makeToast(window, kNotLoaded, 1, ToastPosition::Center);
        return;
    }
    // The album answers later, and the screen may be closed by then. The weak pointer lets it go,
    // in which case no toast is shown.
    std::weak_ptr<QQBigImageViewController> weak = selfAs<QQBigImageViewController>();
    UIImageWriteToSavedPhotosAlbum(imageView->image(),
                                   [weak](const std::shared_ptr<UIImage>& image, std::optional<platform::Error> error) {
                                       if (auto self = weak.lock()) self->imageSavedToPhotosAlbum(image, error);
                                   });
}

void QQBigImageViewController::imageSavedToPhotosAlbum(const std::shared_ptr<UIImage>&,
                                                       const std::optional<platform::Error>& error) {
    auto window = view()->window();
    // A view that has left the screen has no window, so the toast goes to the key window instead.
    if (!window) window = UIApplication::sharedApplication()->keyWindow();
    if (window) makeToast(window, error ? error->description : std::string(kSaved), 1, ToastPosition::Center);
}
