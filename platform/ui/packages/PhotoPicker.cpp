/*
 * Two screens that collect pictures into PhotoPickerItem lists. The album screen copies the
 * library's photos into assets_ once, on loading, and keeps the choice as a list of asset
 * addresses in selected_, from which refresh redraws the tiles and the button title; items are
 * built only when the choice is confirmed. The camera screen builds an item for each shot at once
 * and keeps it in taken_. In both, a change to the list is followed by refresh, and the result
 * goes to onDone after dismissal has been started.
 */
#include "platform/ui/packages/PhotoPicker.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/ALAssetsLibrary.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScrollView.h"

namespace ui {

namespace {

// Room for 20 at the top plus the 44-high title and buttons, which start at y = 20.
constexpr double kPickerBarHeight = 64;

std::shared_ptr<UIButton> pickerBarButton(const std::string& title, CGRect frame) {
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(frame);
    button->setTitle(title, UIControlStateNormal);
    button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    // Seen on the shutter, which is disabled once the camera's limit is reached.
    button->setTitleColor(UIColor::colorWithWhite(0.6, 1), UIControlStateDisabled);
    return button;
}

std::shared_ptr<UIView> pickerTopBar(const std::shared_ptr<UIView>& view, const std::string& title) {
    auto bar = UIView::initWithFrame(CGRectMake(0, 0, view->bounds().size.width, kPickerBarHeight));
    bar->setBackgroundColor(UIColor::colorWithWhite(0.15, 1));
    auto label = UILabel::initWithFrame(CGRectMake(80, 20, view->bounds().size.width - 160, 44));
    label->setText(title);
    label->setTextColor(UIColor::whiteColor());
    label->setTextAlignment(NSTextAlignmentCenter);
    bar->addSubview(label);
    view->addSubview(bar);
    return bar;
}

}  // namespace

// Measures in pixels and only shrinks: 1280 × 960 with side 640 gives k = 0.5 and 640 × 480. The
// lower bound of 1 matters for very long pictures: 4000 × 2 scales to a height of 0.32, which
// would round to 0. A null image gives null.
std::shared_ptr<UIImage> imageFittingSide(const std::shared_ptr<UIImage>& image, double side) {
    if (!image) return nullptr;
    const double w = image->pixelWidth(), h = image->pixelHeight();
    if (w <= side && h <= side) return image;
    const double k = side / std::max(w, h);
    const CGSize size = CGSizeMake(std::max(1.0, std::round(w * k)), std::max(1.0, std::round(h * k)));
    // Scale 1 makes a point equal a pixel, so the result has exactly the size worked out above.
    // The context is opaque, so a reduced copy has no transparency.
    UIGraphicsBeginImageContextWithOptions(size, true, 1);
    CGContextDrawImage(UIGraphicsGetCurrentContext(), CGRectMake(0, 0, size.width, size.height), image);
    auto out = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return out;
}

// The asset must not be null. A photo that fits within 150 × 150 is not copied: both fields then
// share the asset's own image.
std::shared_ptr<PhotoPickerItem> PhotoPickerItem::fromAsset(const std::shared_ptr<ALAsset>& asset) {
    auto item = std::make_shared<PhotoPickerItem>();
    item->source = Source::Album;
    item->assetURL = asset->referenceURL();
    item->aspectRatioImage = imageFittingSide(asset->image(), kReducedSide);
    item->thumbnail = imageFittingSide(asset->image(), kThumbnailSide);
    return item;
}

// Only the thumbnail is reduced; the picture keeps its full size and assetURL stays empty, as
// there is no album entry behind it.
std::shared_ptr<PhotoPickerItem> PhotoPickerItem::fromCamera(const std::shared_ptr<UIImage>& picture) {
    auto item = std::make_shared<PhotoPickerItem>();
    item->source = Source::Camera;
    item->aspectRatioImage = picture;
    item->thumbnail = imageFittingSide(picture, kThumbnailSide);
    return item;
}

// ---- album

void PhotoAlbumPickerController::viewDidLoad() {
    UIViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::whiteColor());
    // Inserting at the front reverses the library's order: a, b, c becomes c, b, a. Assets without
    // an image are dropped here, so an index into assets_ may differ from the library's own.
    for (const auto& asset : ALAssetsLibrary::allAssets())
        if (asset->type() == ALAssetTypePhoto && asset->image()) assets_.insert(assets_.begin(), asset);
    // Preselected addresses keep their order, and those no longer in the album do not use up the
    // limit: with a limit of 2, a missing x followed by a, b, c selects a and b.
    for (const auto& url : preselectedURLs)
        if (std::any_of(assets_.begin(), assets_.end(), [&](const auto& a) { return a->referenceURL() == url; }) &&
            long(selected_.size()) < maximumNumberOfSelection)
            selected_.push_back(url);

    const double width = view()->bounds().size.width;
    auto bar = pickerTopBar(view(), kAlbumTitle);
    auto self = selfAs<PhotoAlbumPickerController>();
    auto cancel = pickerBarButton("取消", CGRectMake(0, 20, 70, 44));
    cancel->addTarget(self, &PhotoAlbumPickerController::cancelClick, UIControlEventTouchUpInside);
    bar->addSubview(cancel);
    done_ = pickerBarButton("完成", CGRectMake(width - 90, 20, 90, 44));
    done_->setAccessibilityIdentifier("photoPickerDone");
    done_->addTarget(self, &PhotoAlbumPickerController::doneClick, UIControlEventTouchUpInside);
    bar->addSubview(done_);

    auto grid = UIScrollView::initWithFrame(
        CGRectMake(0, kPickerBarHeight, width, view()->bounds().size.height - kPickerBarHeight));
    // Four tiles and five gaps fill the width: at 320 the side is (320 - 20) / 4 = 75, and the
    // columns start at 4, 83, 162 and 241. Tile 5 lands in column 1 of row 1, at (83, 83).
    const double side = (width - 5 * kTileGap) / 4;
    for (std::size_t i = 0; i < assets_.size(); ++i) {
        auto tile = UIButton::buttonWithType(UIButtonTypeCustom);
        tile->setFrame(CGRectMake(kTileGap + (side + kTileGap) * double(i % 4), kTileGap + (side + kTileGap) * double(i / 4),
                                  side, side));
        tile->setImage(imageFittingSide(assets_[i]->image(), PhotoPickerItem::kThumbnailSide), UIControlStateNormal);
        tile->setAccessibilityIdentifier("photoPickerTile" + std::to_string(i));
        // The tag carries the index back to tileTapped; tiles_ and assets_ run in parallel, which
        // refresh relies on too.
        tile->setTag(long(i));
        tile->addTarget(self, &PhotoAlbumPickerController::tileTapped, UIControlEventTouchUpInside);
        grid->addSubview(tile);
        tiles_.push_back(tile);
    }
    // A part-filled row counts in full: 9 photos at width 320 need 3 rows, so the height is 4 + 79
    // × 3 = 241.
    grid->setContentSize(CGSizeMake(width, kTileGap + (side + kTileGap) * std::ceil(double(assets_.size()) / 4)));
    view()->addSubview(grid);
    refresh();
}

// An index past the end also gives false. Unselecting is handled before the limit is checked, so
// it still works when the selection is full.
bool PhotoAlbumPickerController::toggleAssetAtIndex(std::size_t index) {
    if (index >= assets_.size()) return false;
    const std::string& url = assets_[index]->referenceURL();
    const auto at = std::find(selected_.begin(), selected_.end(), url);
    if (at != selected_.end()) {
        selected_.erase(at);
    } else {
        if (long(selected_.size()) >= maximumNumberOfSelection) return false;
        selected_.push_back(url);
    }
    refresh();
    return true;
}

void PhotoAlbumPickerController::tileTapped(const std::shared_ptr<UIButton>& tile) {
    // The result is dropped: a tap on a further photo at the limit changes nothing.
    toggleAssetAtIndex(std::size_t(tile->tag()));
}

// Does nothing before the view loads, when there are no tiles and no button. With two photos
// chosen the button reads "完成(2)".
void PhotoAlbumPickerController::refresh() {
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        const bool on = std::find(selected_.begin(), selected_.end(), assets_[i]->referenceURL()) != selected_.end();
        tiles_[i]->setSelected(on);
        tiles_[i]->setAlpha(on ? 0.6 : 1);
    }
    if (done_)
        done_->setTitle(selected_.empty() ? std::string("完成") : "完成(" + std::to_string(selected_.size()) + ")",
                        UIControlStateNormal);
}

void PhotoAlbumPickerController::doneClick() {
    PhotoPickerItems items;
    // The outer loop runs over the selection, so the items come in the order chosen and not in
    // album order.
    for (const auto& url : selected_)
        for (const auto& asset : assets_)
            if (asset->referenceURL() == url) items.push_back(PhotoPickerItem::fromAsset(asset));
    // Copied before dismissing, so the call below does not depend on this controller's member.
    // With nothing selected the handler gets an empty list.
    auto done = onDone;
    dismissViewControllerAnimated(true);
    if (done) done(items);
}

void PhotoAlbumPickerController::cancelClick() { dismissViewControllerAnimated(true); }

// ---- camera

void CameraPickerController::viewDidLoad() {
    UIViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::blackColor());
    const CGSize size = view()->bounds().size;
    auto bar = pickerTopBar(view(), "相机");
    auto self = selfAs<CameraPickerController>();
    auto cancel = pickerBarButton("取消", CGRectMake(0, 20, 70, 44));
    cancel->addTarget(self, &CameraPickerController::cancelClick, UIControlEventTouchUpInside);
    bar->addSubview(cancel);
    done_ = pickerBarButton("完成", CGRectMake(size.width - 90, 20, 90, 44));
    done_->setAccessibilityIdentifier("cameraDone");
    done_->addTarget(self, &CameraPickerController::doneClick, UIControlEventTouchUpInside);
    bar->addSubview(done_);
    count_ = UILabel::initWithFrame(CGRectMake(0, size.height / 2 - 20, size.width, 40));
    count_->setTextColor(UIColor::whiteColor());
    count_->setTextAlignment(NSTextAlignmentCenter);
    view()->addSubview(count_);
    shutter_ = pickerBarButton("拍照", CGRectMake(size.width / 2 - 40, size.height - 100, 80, 80));
    shutter_->setAccessibilityIdentifier("cameraShutter");
    shutter_->setBackgroundColor(UIColor::colorWithWhite(0.3, 1));
    shutter_->addTarget(self, &CameraPickerController::shutterClick, UIControlEventTouchUpInside);
    view()->addSubview(shutter_);
    refresh();
}

// Can be called before the view loads, since refresh checks its views for null. The limit is
// tested before a frame is drawn.
bool CameraPickerController::takePicture(std::shared_ptr<UIImage> picture) {
    if (long(taken_.size()) >= maximumNumberOfPhotos) return false;
    // The shade runs from 0.1 for the first shot to 0.9 for the ninth, then starts again at 0.1.
    // The white disc is centred at (320, 240), the middle of the frame.
    if (!picture) {
        // The stand-in sensor: a 640 × 480 frame whose shade tells the shots apart.
        const double shade = double(taken_.size() % 9 + 1) / 10;
        UIGraphicsBeginImageContextWithOptions(CGSizeMake(640, 480), true, 1);
        auto c = UIGraphicsGetCurrentContext();
        CGContextSetFillColorWithColor(c, UIColor::colorWithRed(shade, 0.5, 1 - shade, 1));
        CGContextFillRect(c, CGRectMake(0, 0, 640, 480));
        CGContextSetFillColorWithColor(c, UIColor::whiteColor());
        CGContextFillEllipseInRect(c, CGRectMake(220, 140, 200, 200));
        picture = UIGraphicsGetImageFromCurrentImageContext();
        UIGraphicsEndImageContext();
    }
    taken_.push_back(PhotoPickerItem::fromCamera(picture));
    refresh();
    return true;
}

void CameraPickerController::shutterClick() { takePicture(); }

void CameraPickerController::refresh() {
    if (count_) count_->setText(std::to_string(taken_.size()) + " / " + std::to_string(maximumNumberOfPhotos));
    // The same limit as in takePicture, so the button greys out exactly when a further shot would
    // be refused.
    if (shutter_) shutter_->setEnabled(long(taken_.size()) < maximumNumberOfPhotos);
}

void CameraPickerController::doneClick() {
    auto done = onDone;
    // A copy, like the handler above, so what is passed on is the list as it stood when the button
    // was tapped.
    const auto items = taken_;
    dismissViewControllerAnimated(true);
    if (done) done(items);
}

void CameraPickerController::cancelClick() { dismissViewControllerAnimated(true); }

}  // namespace ui
