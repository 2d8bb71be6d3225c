/*
 * Builds the picker's screen and turns a chosen photo or movie into an info object for the
 * delegate. Showing the screen rebuilds its content from the current source: a message, or a grid
 * of square thumbnails whose tags index shownPaths_. A tapped tile goes through photoTapped and
 * pickImageFile; library files are then added to the assets library and picked by address in
 * pickAsset, while camera files are decoded directly. Both routes end in finish, which checks the
 * media types, adds the edited crop and notifies the delegate; movies take their own path in
 * pickMovie. The availability flags and the thumbnail cache are shared by the whole process.
 */
#include "platform/ui/UIImagePickerController.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"
#include "platform/ui/ALAssetsLibrary.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIScrollView.h"

namespace ui {

namespace {

// Which sources and camera devices count as present. A fresh value has everything on, which is
// what resetAvailability relies on.
struct Availability {
    bool library = true, camera = true, saved = true, rear = true, front = true;
};

// One instance for the process, handed out by reference so the setters change what every picker
// sees. Flags changed for one picker stay changed until resetAvailability.
Availability& availability() {
    static Availability a;
    return a;
}

// Wording for the diagnostic in setSourceType only; the titles on screen are chosen in
// showContent.
const char* sourceName(UIImagePickerControllerSourceType type) {
    switch (type) {
        case UIImagePickerControllerSourceTypeCamera: return "camera";
        case UIImagePickerControllerSourceTypeSavedPhotosAlbum: return "saved photos album";
        default: return "photo library";
    }
}

// The editor's default result: the largest centred square, in pixels.
std::pair<std::shared_ptr<UIImage>, CGRect> squareCrop(const std::shared_ptr<UIImage>& image) {
    const int w = image->pixelWidth(), h = image->pixelHeight();
    // A 400×300 picture gives side 300, x = 50 and y = 0, so 50 pixels go from the left and right
    // and nothing from the top or bottom. With an odd difference the integer division leaves the
    // extra pixel on the right or bottom.
    const int side = std::min(w, h);
    const int x = (w - side) / 2, y = (h - side) / 2;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t* cr = cairo_create(surface);
    // The negative offset puts source pixel (x, y) at the new surface's origin; whatever falls
    // outside the square is clipped.
    cairo_set_source_surface(cr, image->surface(), -x, -y);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The crop keeps the original's scale, so its size in points shrinks in step with its pixels.
    auto cropped = UIImage::imageWithSurface(surface, image->scale(), image->name());
    // The image holds its own reference to the surface, so the one from creation is dropped here;
    // without this the pixels would leak.
    cairo_surface_destroy(surface);
    // The rectangle is in pixels of the original image, not in points.
    return {cropped, CGRectMake(x, y, side, side)};
}

constexpr double kStatusBarHeight = 20;
constexpr double kGap = 2;
constexpr int kColumns = 4;

// PNG and JPEG files in the folder, by name; none when it is missing.
std::vector<std::string> photosIn(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    std::error_code ec;
    // The error_code overload reports a missing or unreadable folder as false instead of throwing.
    if (folder.empty() || !fs::is_directory(folder, ec)) return paths;
    // Only the folder itself is read, not its subfolders. An error while stepping ends the loop,
    // and the paths found so far are still returned.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string ext = it->path().extension().string();
        // tolower is undefined for negative values, so the characters pass through unsigned char.
        // Lowering the case lets "A.JPG" match as well.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        // A separate error code, so that a file whose type cannot be read is skipped without
        // ending the loop through ec.
        std::error_code fileEc;
        if ((ext == ".png" || ext == ".jpg" || ext == ".jpeg") && it->is_regular_file(fileEc))
            paths.push_back(it->path().string());
    }
    // Directory iteration has no defined order; sorting keeps the grid stable between showings.
    // The comparison is by character, so "10.png" comes before "2.png".
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A tile's picture: the photo's centred square scaled to `side` points at the screen's scale.
// Kept per file while the file is unchanged, so showing the grid again decodes nothing.
std::shared_ptr<UIImage> thumbnail(const std::string& path, double side) {
    struct Entry {
        std::filesystem::file_time_type written;
        double side, scale;
        std::shared_ptr<UIImage> image;
    };
    static auto& cache = *new std::map<std::string, Entry>;  // never destroyed: read until the process ends
    std::error_code ec;
    // Read before decoding, so if the file is rewritten meanwhile the stored time is the older one
    // and the next call decodes again.
    const auto written = std::filesystem::last_write_time(path, ec);
    if (ec) return nullptr;
    const double scale = UIScreen::mainScreen()->scale();
    // A hit needs the same write time, tile side and screen scale. The map is keyed by path alone,
    // so a tile for another side or scale replaces the earlier one.
    if (auto it = cache.find(path); it != cache.end() && it->second.written == written && it->second.side == side &&
                                    it->second.scale == scale)
        return it->second.image;
    auto image = UIImage::imageWithContentsOfFile(path);
    // Failures are not cached: an unreadable file is tried again the next time the grid is built.
    if (!image || !image->surface()) return nullptr;
    // A side of 77 points at scale 2 gives 154 pixels; the lower bound of 1 keeps the surface from
    // being empty when the side is tiny or negative.
    const int pixels = std::max(1, int(side * scale));
    const int w = image->pixelWidth(), h = image->pixelHeight(), crop = std::min(w, h);
    if (crop <= 0) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
    cairo_t* cr = cairo_create(surface);
    // For a 400×300 photo and a 154-pixel tile, crop is 300 and f is about 0.513, so the 300-pixel
    // square fills the tile exactly.
    const double f = double(pixels) / crop;
    cairo_scale(cr, f, f);
    // The scale is already in force, so these offsets are in photo pixels: -50 and 0 for a 400×300
    // photo. Setting the source also creates a new pattern, so the filter and extend mode must be
    // set after it.
    cairo_set_source_surface(cr, image->surface(), -(w - crop) / 2.0, -(h - crop) / 2.0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);  // no faded edges
    cairo_paint(cr);
    cairo_destroy(cr);
    auto tile = UIImage::imageWithSurface(surface, scale, std::filesystem::path(path).filename().string());
    cairo_surface_destroy(surface);
    cache[path] = {written, side, scale, tile};
    return tile;
}

}  // namespace

// The lookups give an empty result both for an absent key and for an entry of another type, so
// asking for the crop rect as text is harmless. Results are returned by value and outlive the
// info.
std::optional<std::string> UIImagePickerInfo::stringForKey(const std::string& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
}

std::shared_ptr<UIImage> UIImagePickerInfo::imageForKey(const std::string& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    if (auto* i = std::get_if<std::shared_ptr<UIImage>>(&it->second)) return *i;
    return nullptr;
}

std::optional<CGRect> UIImagePickerInfo::rectForKey(const std::string& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    if (auto* r = std::get_if<CGRect>(&it->second)) return *r;
    return std::nullopt;
}

// A delegate that overrides this takes over the dismissal: the picker does not dismiss itself
// while it has a delegate.
void UIImagePickerControllerDelegate::imagePickerControllerDidFinishPickingMediaWithInfo(const Picker& picker,
                                                                                         const UIImagePickerInfo&) {
    if (picker) picker->dismissViewControllerAnimated(true);
}

void UIImagePickerControllerDelegate::imagePickerControllerDidCancel(const Picker& picker) {
    if (picker) picker->dismissViewControllerAnimated(true);
}

std::shared_ptr<UIImagePickerController> UIImagePickerController::init() { return makeController<UIImagePickerController>(); }

bool UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType type) {
    const auto& a = availability();
    switch (type) {
        case UIImagePickerControllerSourceTypeCamera: return a.camera;
        case UIImagePickerControllerSourceTypeSavedPhotosAlbum: return a.saved;
        default: return a.library;
    }
}

bool UIImagePickerController::isCameraDeviceAvailable(UIImagePickerControllerCameraDevice device) {
    const auto& a = availability();
    // A device needs the camera source as well as its own flag. Switching the source off hides
    // both devices but keeps their flags, so switching it on again restores the earlier state.
    return a.camera && (device == UIImagePickerControllerCameraDeviceFront ? a.front : a.rear);
}

void UIImagePickerController::setSourceTypeAvailable(UIImagePickerControllerSourceType type, bool available) {
    auto& a = availability();
    (type == UIImagePickerControllerSourceTypeCamera ? a.camera
     : type == UIImagePickerControllerSourceTypeSavedPhotosAlbum ? a.saved
                                                                 : a.library) = available;
}

void UIImagePickerController::setCameraDeviceAvailable(UIImagePickerControllerCameraDevice device, bool available) {
    (device == UIImagePickerControllerCameraDeviceFront ? availability().front : availability().rear) = available;
}

void UIImagePickerController::resetAvailability() { availability() = {}; }

void UIImagePickerController::setSourceType(UIImagePickerControllerSourceType type) {
    // An unavailable source is recorded but still stored; showContent then displays a message for
    // it. A picker already on screen keeps its content until it next appears.
    if (!isSourceTypeAvailable(type)) diagnose("unavailable picker source", sourceName(type));
    sourceType_ = type;
}

void UIImagePickerController::setCameraDevice(UIImagePickerControllerCameraDevice device) {
    if (!isCameraDeviceAvailable(device))
        diagnose("unavailable camera", device == UIImagePickerControllerCameraDeviceFront ? "front" : "rear");
    cameraDevice_ = device;
}

std::vector<std::string> UIImagePickerController::libraryPhotoPaths() {
    std::vector<std::string> paths;
    // Each folder is sorted on its own, so the bundle's photos come before those in Pictures
    // whatever their names.
    if (auto bundled = platform::Bundle::mainBundle()->pathForResource("Photos", "")) paths = photosIn(*bundled);
    for (auto& path : photosIn(platform::Home::root() + "/Pictures")) paths.push_back(std::move(path));
    return paths;
}

void UIImagePickerController::viewDidLoad() {
    UIViewController::viewDidLoad();
    const double width = view()->bounds().size.width;
    // The bar is made once and reused; showContent needs it, so it must exist before the view
    // first appears.
    bar_ = makeView<UINavigationBar>(CGRectMake(0, kStatusBarHeight, width, UINavigationBar::kHeight));
    bar_->setAccessibilityIdentifier("imagePickerBar");
    view()->addSubview(bar_);
}

void UIImagePickerController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    showContent();
}

void UIImagePickerController::showContent() {
    const bool camera = sourceType_ == UIImagePickerControllerSourceTypeCamera;
    view()->setBackgroundColor(camera ? UIColor::blackColor() : UIColor::whiteColor());
    auto item = UINavigationItem::initWithTitle(camera ? "Camera" : "Photos");
    auto cancelItem = UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItemCancel,
                                                                   selfAs<UIImagePickerController>(), &UIImagePickerController::cancel);
    item->setRightBarButtonItem(cancelItem);
    bar_->setItems({item});
    // The button is looked up only after the bar has received the item it belongs to.
    if (auto button = bar_->viewForItem(cancelItem)) button->setAccessibilityIdentifier("imagePickerCancel");

    // The old content and its paths go together, so tags from a former grid are never matched
    // against new paths. The early returns below leave shownPaths_ empty.
    if (content_) content_->removeFromSuperview();
    shownPaths_.clear();
    const CGRect bounds = view()->bounds();
    const double top = kStatusBarHeight + UINavigationBar::kHeight;
    // The content fills the area below the bar; the height is held at zero when the view is
    // shorter than that.
    const CGRect frame = CGRectMake(0, top, bounds.size.width, std::max(0.0, bounds.size.height - top));
    auto message = [&](const std::string& text) {
        auto label = UILabel::initWithFrame(frame);
        label->setAccessibilityIdentifier("imagePickerMessage");
        label->setText(text);
        label->setTextAlignment(NSTextAlignmentCenter);
        label->setNumberOfLines(0);
        label->setTextColor(camera ? UIColor::whiteColor() : UIColor::grayColor());
        label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        content_ = label;
        view()->addSubview(content_);
    };
    if (!isSourceTypeAvailable(sourceType_)) {
        message(camera ? "No camera available" : "Photos are not available");
        return;
    }
    if (camera) {
        // No viewfinder here: the Driver's pickImage/pickMovie stand for the shutter.
        message("Camera");
        return;
    }
    auto grid = UIScrollView::initWithFrame(frame);
    grid->setAccessibilityIdentifier("imagePickerGrid");
    grid->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Four columns have five gaps: a width of 320 leaves 310 points, and 77.5 is rounded down to
    // 77. The leftover points stay at the right edge.
    const double side = std::floor((bounds.size.width - kGap * (kColumns + 1)) / kColumns);
    const auto self = selfAs<UIImagePickerController>();
    long index = 0;
    for (const auto& path : libraryPhotoPaths()) {
        auto picture = thumbnail(path, side);
        if (!picture) continue;  // unreadable: left out
        // The index counts only tiles actually placed, so skipped files leave no holes. With a
        // side of 77, index 5 lands in row 1, column 1, at (81, 81).
        const long row = index / kColumns, column = index % kColumns;
        auto tile = UIButton::buttonWithType(UIButtonTypeCustom);
        tile->setFrame(CGRectMake(kGap + column * (side + kGap), kGap + row * (side + kGap), side, side));
        tile->setAccessibilityIdentifier("imagePickerPhoto:" + std::filesystem::path(path).filename().string());
        tile->setTag(index);
        tile->setImage(picture, UIControlStateNormal);
        tile->addTarget(self, &UIImagePickerController::photoTapped, UIControlEventTouchUpInside);
        grid->addSubview(tile);
        // Grows in step with index, which keeps a tile's tag equal to its path's position;
        // photoTapped depends on this.
        shownPaths_.push_back(path);
        ++index;
    }
    // Also reached when files exist but none could be decoded. The grid has not been added to the
    // view yet, so it is simply dropped.
    if (shownPaths_.empty()) {
        message("No Photos");
        return;
    }
    // Rounds up, so a partly filled last row counts: 5 photos give 2 rows and, with a side of 77,
    // a content height of 160.
    const long rows = (index + kColumns - 1) / kColumns;
    grid->setContentSize(CGSizeMake(bounds.size.width, kGap + rows * (side + kGap)));
    content_ = grid;
    view()->addSubview(content_);
}

void UIImagePickerController::photoTapped(const std::shared_ptr<UIButton>& tile) {
    // The tag is checked for being negative before the cast, which would otherwise turn it into a
    // huge index.
    if (!tile || tile->tag() < 0 || std::size_t(tile->tag()) >= shownPaths_.size()) return;
    pickImageFile(shownPaths_[std::size_t(tile->tag())]);
}

bool UIImagePickerController::pickImageFile(const std::string& path) {
    // A camera picture is not added to the album, so it reaches finish with an empty address and
    // its info has no reference URL.
    if (sourceType_ == UIImagePickerControllerSourceTypeCamera) {
        auto data = platform::readFileData(path);
        auto image = data ? UIImage::imageWithData(*data) : nullptr;
        if (!image) {
            diagnose("picked file is no picture", path);
            return false;
        }
        return finish(image, {});
    }
    // A library pick must have an album address, so the file is added first and then picked like
    // any other asset.
    auto url = ALAssetsLibrary::addPhotoFile(path);
    if (!url) {
        diagnose("picked file is no picture", path);
        return false;
    }
    return pickAsset(*url);
}

bool UIImagePickerController::pickAsset(const std::string& referenceURL) {
    auto asset = ALAssetsLibrary::assetWithURL(referenceURL);
    if (!asset || !asset->image() || sourceType_ == UIImagePickerControllerSourceTypeCamera) {
        diagnose("no such album photo to pick", referenceURL);
        return false;
    }
    return finish(asset->image(), referenceURL);
}

bool UIImagePickerController::finish(const std::shared_ptr<UIImage>& image, const std::string& referenceURL) {
    // The default media types hold only images. A refusal here returns before the delegate is
    // called or the picker dismissed, so the picker stays up.
    if (std::find(mediaTypes_.begin(), mediaTypes_.end(), kUTTypeImage) == mediaTypes_.end()) {
        diagnose("picked a kind the picker does not offer", kUTTypeImage);
        return false;
    }
    UIImagePickerInfo info;
    info.set(UIImagePickerControllerMediaType, std::string(kUTTypeImage));
    info.set(UIImagePickerControllerOriginalImage, image);
    // What the legacy call receives as its image: the crop when editing is on, the original
    // otherwise. The info carries the original in both cases.
    std::shared_ptr<UIImage> handed = image;
    if (allowsEditing_) {
        auto [edited, crop] = squareCrop(image);
        info.set(UIImagePickerControllerEditedImage, edited);
        info.set(UIImagePickerControllerCropRect, crop);
        handed = edited;
    }
    if (!referenceURL.empty()) info.set(UIImagePickerControllerReferenceURL, referenceURL);
    // These strong references keep the picker and its weakly held delegate alive through the
    // callback, even if it releases them.
    auto self = selfAs<UIImagePickerController>();
    auto d = delegate();
    if (!d) {
        dismissViewControllerAnimated(true);
    } else if (d->respondsTo(UIImagePickerControllerDelegate::legacyFinishEvent)) {
        d->imagePickerControllerDidFinishPickingImageEditingInfo(self, handed, info);
    } else {
        d->imagePickerControllerDidFinishPickingMediaWithInfo(self, info);
    }
    return true;
}

bool UIImagePickerController::pickMovie(const std::string& path) {
    if (std::find(mediaTypes_.begin(), mediaTypes_.end(), kUTTypeMovie) == mediaTypes_.end()) {
        diagnose("picked a kind the picker does not offer", kUTTypeMovie);
        return false;
    }
    // Shared by all pickers, so two picks in one run do not write to the same name:
    // "picked-1.mov", then "picked-2.mov". A failed copy uses up its number too.
    static long counter = 0;
    const std::string copy = platform::Home::tmpPath() + "/picked-" + std::to_string(++counter) +
                             std::filesystem::path(path).extension().string();
    std::error_code ec;
    // The numbering restarts with the process, so a file left in tmp under the same name is
    // overwritten rather than making the copy fail.
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        diagnose("picked movie cannot be read", path);
        return false;
    }
    UIImagePickerInfo info;
    info.set(UIImagePickerControllerMediaType, std::string(kUTTypeMovie));
    info.set(UIImagePickerControllerMediaURL, "file://" + copy);
    // Movies use the modern call even when the delegate handles the legacy event, since that one
    // carries an image.
    auto d = delegate();
    if (d)
        d->imagePickerControllerDidFinishPickingMediaWithInfo(selfAs<UIImagePickerController>(), info);
    else
        dismissViewControllerAnimated(true);
    return true;
}

void UIImagePickerController::cancel() {
    // Locking the weak delegate once keeps it alive for the call. With a delegate set, dismissal
    // is left to its handler.
    if (auto d = delegate())
        d->imagePickerControllerDidCancel(selfAs<UIImagePickerController>());
    else
        dismissViewControllerAnimated(true);
}

}  // namespace ui
