#pragma once
// The image picker: a screen presented by the app on a source (photo library, saved photos,
// camera). Tests set which sources and camera devices exist; choosing an unavailable source is
// recorded. A user's pick (the Driver's pickImage/pickAsset/pickMovie) hands the delegate the
// info dictionary: media type, original image, with editing the edited image (a centred
// square crop) and its crop rect, a library pick's reference address, a movie's file address
// (a copy in tmp). A delegate that handles the legacy event gets the legacy call instead
// (the image, edited when editing, and the info). Without a delegate override, a pick or a
// cancel dismisses the picker, as UIKit does.
// On screen: a bar with the source's title and "Cancel" (the delegate's cancel); the library
// and album sources show a grid of the photos in libraryPhotoPaths(), and a tapped photo is
// picked as pickImageFile picks it; the camera source is a stand-in that takes pictures only
// through the Driver; a source that is not available says so. Main thread.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/dispatch/MulticastDelegate.h"
#include "platform/ui/UIViewController.h"

namespace ui {

class UIButton;
class UIImage;
class UIImagePickerController;
class UINavigationBar;
class UIView;

enum UIImagePickerControllerSourceType {
    UIImagePickerControllerSourceTypePhotoLibrary,
    UIImagePickerControllerSourceTypeCamera,
    UIImagePickerControllerSourceTypeSavedPhotosAlbum,
};

enum UIImagePickerControllerCameraDevice { UIImagePickerControllerCameraDeviceRear, UIImagePickerControllerCameraDeviceFront };

inline constexpr const char* UIImagePickerControllerMediaType = "UIImagePickerControllerMediaType";
inline constexpr const char* UIImagePickerControllerOriginalImage = "UIImagePickerControllerOriginalImage";
inline constexpr const char* UIImagePickerControllerEditedImage = "UIImagePickerControllerEditedImage";
inline constexpr const char* UIImagePickerControllerCropRect = "UIImagePickerControllerCropRect";
inline constexpr const char* UIImagePickerControllerMediaURL = "UIImagePickerControllerMediaURL";
inline constexpr const char* UIImagePickerControllerReferenceURL = "UIImagePickerControllerReferenceURL";
inline constexpr const char* kUTTypeImage = "public.image";
inline constexpr const char* kUTTypeMovie = "public.movie";

// The info dictionary: texts (media type, addresses), images and the crop rect by key.
class UIImagePickerInfo {
public:
    using Entry = std::variant<std::string, std::shared_ptr<UIImage>, CGRect>;
    void set(std::string key, Entry value) { entries_.insert_or_assign(std::move(key), std::move(value)); }
    bool contains(const std::string& key) const { return entries_.count(key) != 0; }
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::shared_ptr<UIImage> imageForKey(const std::string& key) const;
    std::optional<CGRect> rectForKey(const std::string& key) const;

private:
    std::map<std::string, Entry> entries_;
};

class UIImagePickerControllerDelegate : public platform::DelegateBase {
public:
    // Name legacyFinishEvent in respondsTo to get the legacy call.
    static constexpr std::string_view legacyFinishEvent = "imagePickerController:didFinishPickingImage:editingInfo:";
    using Picker = std::shared_ptr<UIImagePickerController>;
    // Default: dismisses the picker.
    virtual void imagePickerControllerDidFinishPickingMediaWithInfo(const Picker& picker, const UIImagePickerInfo& info);
    virtual void imagePickerControllerDidFinishPickingImageEditingInfo(const Picker&, const std::shared_ptr<UIImage>&,
                                                                       const UIImagePickerInfo&) {}
    // Default: dismisses the picker.
    virtual void imagePickerControllerDidCancel(const Picker& picker);
};

class UIImagePickerController : public UIViewController {
public:
    static std::shared_ptr<UIImagePickerController> init();

    static bool isSourceTypeAvailable(UIImagePickerControllerSourceType type);
    static bool isCameraDeviceAvailable(UIImagePickerControllerCameraDevice device);
    // Tests: every source and both cameras exist until set otherwise.
    static void setSourceTypeAvailable(UIImagePickerControllerSourceType type, bool available);
    static void setCameraDeviceAvailable(UIImagePickerControllerCameraDevice device, bool available);
    static void resetAvailability();

    UIImagePickerControllerSourceType sourceType() const { return sourceType_; }
    void setSourceType(UIImagePickerControllerSourceType type);
    UIImagePickerControllerCameraDevice cameraDevice() const { return cameraDevice_; }
    void setCameraDevice(UIImagePickerControllerCameraDevice device);
    bool allowsEditing() const { return allowsEditing_; }
    void setAllowsEditing(bool allows) { allowsEditing_ = allows; }
    const std::vector<std::string>& mediaTypes() const { return mediaTypes_; }
    void setMediaTypes(std::vector<std::string> types) { mediaTypes_ = std::move(types); }
    std::shared_ptr<UIImagePickerControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UIImagePickerControllerDelegate>& delegate) { delegate_ = delegate; }

    // A user's acts (the Driver). Each returns false (recorded) when the picker cannot do it:
    // a file that is no picture, an address the album does not hold, a library asset picked
    // from the camera, a movie the media types leave out.
    bool pickImageFile(const std::string& path);
    bool pickAsset(const std::string& referenceURL);
    bool pickMovie(const std::string& path);
    void cancel();

    // The photos the library and album sources show: PNG and JPEG files by name in the app
    // bundle's "Photos" folder, then in "Pictures" under the home root when that folder exists.
    static std::vector<std::string> libraryPhotoPaths();
    // The paths of the photos on screen, in grid order (tile i has tag i).
    const std::vector<std::string>& shownPhotoPaths() const { return shownPaths_; }

    void viewDidLoad() override;
    // The screen follows the source and the folders each time it is shown.
    void viewWillAppear(bool animated) override;

private:
    bool finish(const std::shared_ptr<UIImage>& image, const std::string& referenceURL);
    void showContent();
    void photoTapped(const std::shared_ptr<UIButton>& tile);

    std::shared_ptr<UINavigationBar> bar_;
    std::shared_ptr<UIView> content_;
    std::vector<std::string> shownPaths_;

    UIImagePickerControllerSourceType sourceType_ = UIImagePickerControllerSourceTypePhotoLibrary;
    UIImagePickerControllerCameraDevice cameraDevice_ = UIImagePickerControllerCameraDeviceRear;
    bool allowsEditing_ = false;
    std::vector<std::string> mediaTypes_{kUTTypeImage};
    std::weak_ptr<UIImagePickerControllerDelegate> delegate_;
};

}  // namespace ui
