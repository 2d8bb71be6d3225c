/*
 * Shows one photo at a time and keeps the picture, title, arrows and action button in step with a
 * single index. Swipes, arrow taps and outside calls all end in setCurrentPhotoIndex or
 * reloadData, which clamp the index and then call show, the one place that asks the delegate for a
 * photo and updates the views. The count is cached from the last reloadData, so a change in the
 * delegate's photos needs another reload. Hiding the controls is separate state, changed by taps
 * and cleared on appearing.
 */
#include "platform/ui/packages/PhotoBrowser.h"

#include <string>

#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UISwipeGestureRecognizer.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/packages/ImageLoader.h"

namespace ui {

namespace {
constexpr double kToolbarHeight = 44;
}

std::shared_ptr<PhotoBrowserPhoto> PhotoBrowserPhoto::photoWithImage(std::shared_ptr<UIImage> image) {
    auto photo = std::make_shared<PhotoBrowserPhoto>();
    photo->image_ = std::move(image);
    return photo;
}

std::shared_ptr<PhotoBrowserPhoto> PhotoBrowserPhoto::photoWithURL(std::string url) {
    auto photo = std::make_shared<PhotoBrowserPhoto>();
    photo->url_ = std::move(url);
    return photo;
}

// The delegate is held weakly, so the caller has to keep it alive; once it is gone, a reload
// counts zero photos.
std::shared_ptr<PhotoBrowser> PhotoBrowser::initWithDelegate(std::weak_ptr<PhotoBrowserDelegate> delegate) {
    auto browser = makeController<PhotoBrowser>();
    browser->delegate_ = std::move(delegate);
    return browser;
}

void PhotoBrowser::viewDidLoad() {
    UIViewController::viewDidLoad();
    auto self = selfAs<PhotoBrowser>();
    auto root = view();
    root->setBackgroundColor(UIColor::blackColor());
    const CGRect bounds = root->bounds();

    imageView = UIImageView::initWithFrame(bounds);
    imageView->setAccessibilityIdentifier("photoBrowserImage");
    imageView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    root->addSubview(imageView);

    toolbar_ = UIView::initWithFrame(CGRectMake(0, bounds.size.height - kToolbarHeight, bounds.size.width, kToolbarHeight));
    toolbar_->setAccessibilityIdentifier("photoBrowserToolbar");
    toolbar_->setBackgroundColor(UIColor::colorWithWhite(0.1, 0.8));
    toolbar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
    root->addSubview(toolbar_);
    // Takes a member function without arguments, which is why the arrows go through showNextPhoto
    // and showPreviousPhoto rather than the versions with a flag.
    auto button = [&](const char* id, const char* title, CGRect frame, void (PhotoBrowser::*action)()) {
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        b->setFrame(frame);
        b->setAccessibilityIdentifier(id);
        b->setTitle(std::string(title), UIControlStateNormal);
        b->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
        b->addTarget(self, action, UIControlEventTouchUpInside);
        toolbar_->addSubview(b);
        return b;
    };
    // The arrows sit 20 either side of the middle: at width 320, mid is 160, so they span 96 to
    // 140 and 180 to 224.
    const double mid = bounds.size.width / 2;
    previousButton = button("photoBrowserPrevious", "<", CGRectMake(mid - 64, 0, 44, kToolbarHeight),
                            &PhotoBrowser::showPreviousPhoto);
    nextButton = button("photoBrowserNext", ">", CGRectMake(mid + 20, 0, 44, kToolbarHeight), &PhotoBrowser::showNextPhoto);
    actionButton = button("photoBrowserAction", "...", CGRectMake(bounds.size.width - 54, 0, 44, kToolbarHeight),
                          &PhotoBrowser::actionTapped);
    actionButton->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin);

    root->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(self, &PhotoBrowser::tapped));
    // One recognizer per direction, since swiped reads the recognizer's own direction to choose
    // which way to page.
    for (unsigned direction : {UISwipeGestureRecognizerDirectionLeft, UISwipeGestureRecognizerDirectionRight}) {
        auto swipe = UISwipeGestureRecognizer::initWithTarget(self, &PhotoBrowser::swiped);
        swipe->setDirection(direction);
        root->addGestureRecognizer(swipe);
    }
    // Has to come last: it ends in show, which writes to the image view and the buttons made
    // above.
    reloadData();
}

void PhotoBrowser::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // Presented (alone or as the root of a presented navigation stack): "Done" closes it.
    auto nav = navigationController();
    // Looked at on appearing rather than on loading, because being presented depends on how the
    // browser is shown. A left item already in place is kept.
    const bool presented = presentingViewController() || (nav && nav->presentingViewController());
    if (presented && !navigationItem()->leftBarButtonItem())
        navigationItem()->setLeftBarButtonItem(
            UIBarButtonItem::initWithTitle("Done", UIBarButtonItemStyleDone, selfAs<PhotoBrowser>(), &PhotoBrowser::doneTapped));
    setControlsHidden(false);
}

void PhotoBrowser::reloadData() {
    auto d = delegate();
    count_ = d ? d->numberOfPhotosInPhotoBrowser(selfAs<PhotoBrowser>()) : 0;
    // Keeps the index within the new count: index 4 with 3 photos becomes 2, and with no photos it
    // becomes 0.
    if (index_ >= count_) index_ = count_ ? count_ - 1 : 0;
    if (isViewLoaded()) show();
}

void PhotoBrowser::setCurrentPhotoIndex(std::size_t index) {
    // While the count is still 0 the index is stored unchecked, so a starting photo can be chosen
    // before the view loads; reloadData then clamps it.
    index_ = count_ && index >= count_ ? count_ - 1 : index;
    if (isViewLoaded()) show();
}

void PhotoBrowser::showNextPhotoAnimated(bool) {
    // Written as index_ + 1 because the values are unsigned: count_ - 1 would wrap around to a
    // huge number when there are no photos.
    if (index_ + 1 < count_) setCurrentPhotoIndex(index_ + 1);
}

void PhotoBrowser::showPreviousPhotoAnimated(bool) {
    if (index_ > 0) setCurrentPhotoIndex(index_ - 1);
}

void PhotoBrowser::showNextPhoto() { showNextPhotoAnimated(true); }
void PhotoBrowser::showPreviousPhoto() { showPreviousPhotoAnimated(true); }

void PhotoBrowser::show() {
    auto self = selfAs<PhotoBrowser>();
    auto d = delegate();
    current_ = d && count_ ? d->photoBrowserPhotoAtIndex(self, index_) : nullptr;
    imageView->setContentMode(zoomPhotosToFill ? UIViewContentModeScaleAspectFill : UIViewContentModeScaleAspectFit);
    imageView->setClipsToBounds(true);
    // Stops a fetch begun for the photo shown before, which could otherwise put its picture into
    // this view after the new one.
    ImageLoader::cancelCurrentImageLoad(imageView);
    if (!current_) imageView->setImage(nullptr);
    else if (current_->underlyingImage() || current_->photoURL().empty()) imageView->setImage(current_->underlyingImage());
    else {
        // Held weakly so that a running fetch does not keep the photo alive. The picture is stored
        // in the photo, so showing the same object again takes the branch above and needs no
        // fetch.
        std::weak_ptr<PhotoBrowserPhoto> photo = current_;
        ImageLoader::setImageWithURL(imageView, current_->photoURL(), nullptr, 0, [photo](const ImageLoadResult& r) {
            if (auto p = photo.lock(); p && r.image) p->setUnderlyingImage(r.image);
        });
    }
    // The index counts from 0 and the title from 1: index 2 of 5 photos reads "3 of 5". A single
    // photo gets an empty title.
    setTitle(count_ > 1 ? std::to_string(index_ + 1) + " of " + std::to_string(count_) : std::string());
    previousButton->setHidden(!displayNavArrows);
    nextButton->setHidden(!displayNavArrows);
    previousButton->setEnabled(index_ > 0);
    nextButton->setEnabled(index_ + 1 < count_);
    actionButton->setHidden(!displayActionButton || !current_);
    // Told last, when currentPhoto, the title and the buttons already match the index.
    if (d && current_) d->photoBrowserDidDisplayPhotoAtIndex(self, index_);
}

void PhotoBrowser::doneTapped() { dismissViewControllerAnimated(true); }

void PhotoBrowser::actionTapped() {
    if (auto d = delegate(); d && current_) d->photoBrowserActionButtonPressedForPhotoAtIndex(selfAs<PhotoBrowser>(), index_);
}

void PhotoBrowser::tapped(const std::shared_ptr<UITapGestureRecognizer>& tap) {
    if (tap && tap->state() == UIGestureRecognizerStateEnded && !alwaysShowControls) setControlsHidden(!controlsHidden_);
}

void PhotoBrowser::swiped(const std::shared_ptr<UISwipeGestureRecognizer>& swipe) {
    if (!swipe) return;
    if (swipe->direction() == UISwipeGestureRecognizerDirectionLeft) showNextPhotoAnimated(true);
    else showPreviousPhotoAnimated(true);
}

void PhotoBrowser::setControlsHidden(bool hidden) {
    controlsHidden_ = hidden;
    if (toolbar_) toolbar_->setHidden(hidden);
    // The navigation bar is touched only when the browser is the root of its stack; pushed on top
    // of another controller, it toggles just its own toolbar.
    if (auto nav = navigationController(); nav && nav->viewControllers().size() && nav->viewControllers().front().get() == this)
        nav->setNavigationBarHidden(hidden, true);
}

}  // namespace ui
