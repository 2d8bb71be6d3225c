#include "platform/ui/UIImagePickerController.h"

#include <cairo.h>

#include <algorithm>
#include <filesystem>

#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"
#include "platform/ui/ALAssetsLibrary.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILabel.h"

namespace ui {

namespace {

struct Availability {
    bool library = true, camera = true, saved = true, rear = true, front = true;
};

Availability& availability() {
    static Availability a;
    return a;
}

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
    const int side = std::min(w, h);
    const int x = (w - side) / 2, y = (h - side) / 2;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_surface(cr, image->surface(), -x, -y);
    cairo_paint(cr);
    cairo_destroy(cr);
    auto cropped = UIImage::imageWithSurface(surface, image->scale(), image->name());
    cairo_surface_destroy(surface);
    return {cropped, CGRectMake(x, y, side, side)};
}

}  // namespace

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
    if (!isSourceTypeAvailable(type)) diagnose("unavailable picker source", sourceName(type));
    sourceType_ = type;
}

void UIImagePickerController::setCameraDevice(UIImagePickerControllerCameraDevice device) {
    if (!isCameraDeviceAvailable(device))
        diagnose("unavailable camera", device == UIImagePickerControllerCameraDeviceFront ? "front" : "rear");
    cameraDevice_ = device;
}

void UIImagePickerController::viewDidLoad() {
    UIViewController::viewDidLoad();
    view()->setBackgroundColor(sourceType_ == UIImagePickerControllerSourceTypeCamera ? UIColor::blackColor()
                                                                                       : UIColor::whiteColor());
    auto label = UILabel::initWithFrame(CGRectMake(0, 20, view()->bounds().size.width, 44));
    label->setText(sourceType_ == UIImagePickerControllerSourceTypeCamera ? "Camera" : "Photos");
    label->setTextAlignment(NSTextAlignmentCenter);
    view()->addSubview(label);
}

bool UIImagePickerController::pickImageFile(const std::string& path) {
    if (sourceType_ == UIImagePickerControllerSourceTypeCamera) {
        auto data = platform::readFileData(path);
        auto image = data ? UIImage::imageWithData(*data) : nullptr;
        if (!image) {
            diagnose("picked file is no picture", path);
            return false;
        }
        return finish(image, {});
    }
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
    if (std::find(mediaTypes_.begin(), mediaTypes_.end(), kUTTypeImage) == mediaTypes_.end()) {
        diagnose("picked a kind the picker does not offer", kUTTypeImage);
        return false;
    }
    UIImagePickerInfo info;
    info.set(UIImagePickerControllerMediaType, std::string(kUTTypeImage));
    info.set(UIImagePickerControllerOriginalImage, image);
    std::shared_ptr<UIImage> handed = image;
    if (allowsEditing_) {
        auto [edited, crop] = squareCrop(image);
        info.set(UIImagePickerControllerEditedImage, edited);
        info.set(UIImagePickerControllerCropRect, crop);
        handed = edited;
    }
    if (!referenceURL.empty()) info.set(UIImagePickerControllerReferenceURL, referenceURL);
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
    static long counter = 0;
    const std::string copy = platform::Home::tmpPath() + "/picked-" + std::to_string(++counter) +
                             std::filesystem::path(path).extension().string();
    std::error_code ec;
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        diagnose("picked movie cannot be read", path);
        return false;
    }
    UIImagePickerInfo info;
    info.set(UIImagePickerControllerMediaType, std::string(kUTTypeMovie));
    info.set(UIImagePickerControllerMediaURL, "file://" + copy);
    auto d = delegate();
    if (d)
        d->imagePickerControllerDidFinishPickingMediaWithInfo(selfAs<UIImagePickerController>(), info);
    else
        dismissViewControllerAnimated(true);
    return true;
}

void UIImagePickerController::cancel() {
    if (auto d = delegate())
        d->imagePickerControllerDidCancel(selfAs<UIImagePickerController>());
    else
        dismissViewControllerAnimated(true);
}

}  // namespace ui
