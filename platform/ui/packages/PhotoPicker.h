#pragma once
// The photo-picker package: an album picker over the photo album (photos only, newest first,
// several at once up to a limit, with a preselection) and a camera screen that takes several
// pictures up to a limit. Both hand their result, in the order chosen or taken, to `onDone`
// and close; "取消" closes without a result. An album item carries its asset's thumbnail and an
// aspect-preserving reduced copy; a camera item the picture as taken. The camera is a stand-in:
// its shutter takes the picture given to takePicture, or a generated one. Main thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UIViewController.h"

namespace ui {

class ALAsset;
class UIButton;
class UIImage;
class UILabel;

class PhotoPickerItem : public NSObject {
public:
    enum class Source { Album, Camera };
    static constexpr double kThumbnailSide = 150;
    static constexpr double kReducedSide = 640;

    static std::shared_ptr<PhotoPickerItem> fromAsset(const std::shared_ptr<ALAsset>& asset);
    static std::shared_ptr<PhotoPickerItem> fromCamera(const std::shared_ptr<UIImage>& picture);

    Source source = Source::Album;
    std::string assetURL;  // album items
    std::shared_ptr<UIImage> thumbnail;
    // Album items: the photo reduced to fit kReducedSide, its aspect kept (the photo itself
    // when it is smaller). Camera items: the picture.
    std::shared_ptr<UIImage> aspectRatioImage;
};

using PhotoPickerItems = std::vector<std::shared_ptr<PhotoPickerItem>>;

// A copy of the image fitting within `side` × `side` with its aspect kept; the image itself
// when it fits already.
std::shared_ptr<UIImage> imageFittingSide(const std::shared_ptr<UIImage>& image, double side);

class PhotoAlbumPickerController : public UIViewController {
public:
    static constexpr const char* kAlbumTitle = "相机胶卷";
    static constexpr double kTileGap = 4;

    long maximumNumberOfSelection = 9;
    // Asset addresses chosen before (kept selected when still in the album).
    std::vector<std::string> preselectedURLs;
    std::function<void(const PhotoPickerItems&)> onDone;

    // The album's photos, newest first.
    const std::vector<std::shared_ptr<ALAsset>>& assets() const { return assets_; }
    const std::vector<std::string>& selectedURLs() const { return selected_; }
    // Selects or unselects the photo at the index; false when the limit refuses it.
    bool toggleAssetAtIndex(std::size_t index);
    const std::vector<std::shared_ptr<UIButton>>& tiles() const { return tiles_; }
    const std::shared_ptr<UIButton>& doneButton() const { return done_; }

    void viewDidLoad() override;
    void doneClick();
    void cancelClick();

private:
    void tileTapped(const std::shared_ptr<UIButton>& tile);
    void refresh();
    std::vector<std::shared_ptr<ALAsset>> assets_;
    std::vector<std::string> selected_;
    std::vector<std::shared_ptr<UIButton>> tiles_;
    std::shared_ptr<UIButton> done_;
};

class CameraPickerController : public UIViewController {
public:
    long maximumNumberOfPhotos = 9;
    std::function<void(const PhotoPickerItems&)> onDone;

    // The shutter; false at the limit.
    bool takePicture(std::shared_ptr<UIImage> picture = nullptr);
    const PhotoPickerItems& taken() const { return taken_; }
    const std::shared_ptr<UIButton>& shutterButton() const { return shutter_; }
    const std::shared_ptr<UIButton>& doneButton() const { return done_; }

    void viewDidLoad() override;
    void doneClick();
    void cancelClick();

private:
    void shutterClick();
    void refresh();
    PhotoPickerItems taken_;
    std::shared_ptr<UIButton> shutter_, done_;
    std::shared_ptr<UILabel> count_;
};

}  // namespace ui
